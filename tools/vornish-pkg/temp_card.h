#pragma once
// A card image that lives as long as the object: a sparse file in the temporary folder,
// partitioned and formatted by the firmware's storage service as the card tool does.
#include <cstdint>
#include <string>

namespace vornish_pkg {

class TempCard {
  public:
    // Room for at least `payload` bytes on /ext. PkgError when the image cannot be made.
    explicit TempCard(uint64_t payload);
    ~TempCard();
    TempCard(const TempCard&) = delete;
    TempCard& operator=(const TempCard&) = delete;

    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

} // namespace vornish_pkg
