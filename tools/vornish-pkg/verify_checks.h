#pragma once
// The checks of `vornish-pkg verify`, run on the simulated board's "Card" thread through the
// firmware's own manifest, DfuSe and tar code. Each check announces itself in the firmware log
// (tag "VornishPkg", "check <n>") so that the lines the firmware logs meanwhile can be given to
// it afterwards.
#include <functional>
#include <string>
#include <vector>

#include <services/storage/storage.h>

namespace vornish_pkg {

struct VerifyCheck {
    std::string name;
    bool ok = true;
    std::vector<std::string> problems; // in the tool's words; the device's own lines come apart
    std::vector<std::string> notes;    // what was found, when it is fine
    // What the device takes without complaint but a release engineer most likely did not
    // mean; shown, without failing the run.
    std::vector<std::string> warnings;
};

class VerifyReport {
  public:
    // Called with a check's index once it is complete (when the next one begins, and from
    // finish()), so that it can be reported while the others run.
    void on_check_done(std::function<void(size_t)> done) { done_ = std::move(done); }
    // Starts a check and marks its start in the firmware log.
    VerifyCheck& begin(const std::string& name);
    // Completes the last check.
    void finish();
    // A problem of the current check.
    void problem(const std::string& text);
    void note(const std::string& text);
    void warn(const std::string& text);
    std::vector<VerifyCheck>& checks() { return checks_; }

  private:
    void complete_current();

    std::vector<VerifyCheck> checks_;
    size_t completed_ = 0;
    std::function<void(size_t)> done_;
};

inline constexpr const char* kVerifyLogTag = "VornishPkg";

// Everything the device does with the package at manifest_path on the card: the manifest
// load, the files it names, the DfuSe checks and walk, the archive unpacked into scratch (a
// folder that must not exist yet) and its resource manifest.
void verify_on_board(
    Storage* storage,
    const std::string& manifest_path,
    const std::string& scratch,
    VerifyReport* report);

// The DfuSe file at path: CRC, headers, and a walk with the update worker's address rule and a
// page callback that accepts every page.
// The card file at `path` opened for reading, or null after the report's problem that says why
// it could not be.
File* verify_open_file(Storage* storage, const std::string& path, VerifyReport* report);

void verify_dfu_on_board(Storage* storage, const std::string& path, VerifyReport* report);

// A SiWx917 image at path, for the network processor's slot (radio) or the application's:
// what can be known of it before the chip sees it (not empty, within the slot, not plain text).
void verify_coprocessor_image_on_board(
    Storage* storage, const std::string& path, bool radio, VerifyReport* report);

// The archive at path unpacked into scratch, then its "Manifest" against what was unpacked.
void verify_resources_on_board(
    Storage* storage, const std::string& path, const std::string& scratch, VerifyReport* report);

} // namespace vornish_pkg
