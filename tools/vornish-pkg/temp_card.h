#pragma once
// A card image that lives as long as the object: a sparse file in the temporary folder,
// partitioned and formatted by the firmware's storage service as the card tool does, and held
// under the card images' lock. It is removed again however the command ends short of SIGKILL.
#include <cstdint>
#include <memory>
#include <string>

#include "card_image.h"

namespace vornish_pkg {

class TempCard {
  public:
    // Room for at least `payload` bytes on /ext, and for every file's cluster rounding: a 32 GiB
    // card at least. PkgError when the image cannot be made;
    // PkgInterrupted on a signal meanwhile.
    explicit TempCard(uint64_t payload);
    ~TempCard();
    TempCard(const TempCard&) = delete;
    TempCard& operator=(const TempCard&) = delete;

    const host_tool::CardImage& image() const { return *image_; }

  private:
    std::string path_;
    std::unique_ptr<host_tool::CardImage> image_;
};

} // namespace vornish_pkg
