#pragma once
// --plain: the log UART's bytes for a file or a pipe, without the colour sequences and with
// "\n" line ends. The bytes arrive in any pieces; a sequence or a line end split between two
// pieces is still recognised.
#include <string>

namespace vornish_sim {

class PlainLog {
  public:
    // The plain text of `size` more bytes.
    std::string feed(const char* data, size_t size);

  private:
    bool in_escape_ = false;
    bool after_cr_ = false;
};

} // namespace vornish_sim
