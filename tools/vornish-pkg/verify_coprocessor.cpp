// The SiWx917 images: what can be known of them before the chip's bootloader sees them. Their
// format (RPS) is the chip's own business; an empty file, one larger than the slot it is sent
// to, or a text file (a download's error page, a README packed by mistake) is a release
// engineer's slip that would only show on the device, as a failed install after the upload.
#include "verify_checks.h"

#include <cctype>

namespace vornish_pkg {

namespace {

// The chip's flash slot for each image: the SiWx917 documentation bounds a firmware file at
// about 1.8 MB, the size of the image region of its current memory map.
constexpr uint64_t kRadioSlotBytes = 1800 * 1024;
constexpr uint64_t kAppSlotBytes = 1800 * 1024;
// A firmware image's first bytes are a binary header; text all through them is no image.
constexpr size_t kTextProbeBytes = 512;

bool is_text(const uint8_t* data, size_t size) {
    for (size_t i = 0; i < size; i++) {
        if (!std::isprint(data[i]) && data[i] != '\n' && data[i] != '\r' && data[i] != '\t')
            return false;
    }
    return true;
}

} // namespace

void verify_coprocessor_image_on_board(
    Storage* storage, const std::string& path, bool radio, VerifyReport* report) {
    report->begin(
        std::string(radio ? "SiWx917 radio image " : "SiWx917 application image ") + path);
    File* file = verify_open_file(storage, path, report);
    if (!file)
        return;
    const uint64_t size = storage_file_size(file);
    const uint64_t slot = radio ? kRadioSlotBytes : kAppSlotBytes;
    uint8_t probe[kTextProbeBytes];
    const size_t probed = storage_file_read(file, probe, sizeof(probe));
    storage_file_free(file);
    if (size == 0) {
        report->problem("it is empty: the chip would be sent no image");
        return;
    }
    if (size > slot) {
        report->problem(
            "it is " + std::to_string(size) + " bytes, more than the chip's " +
            std::to_string(slot) + "-byte slot for it");
    }
    if (probed > 0 && is_text(probe, probed))
        report->problem("it is plain text, not a firmware image");
    if (size <= slot)
        report->note(std::to_string(size) + " bytes of the " + std::to_string(slot) + "-byte slot");
}

} // namespace vornish_pkg
