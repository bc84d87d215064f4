#pragma once
// `vornish-pkg build`: a package folder from the release's images and resources.
#include <optional>
#include <string>
#include <vector>

namespace vornish_pkg {

// The names of the files inside a package folder.
inline constexpr const char* kManifestFile = "update.json";
inline constexpr const char* kStageFile = "updater.bin";
inline constexpr const char* kDfuFile = "firmware.dfu";
inline constexpr const char* kRadioFile = "radio_fw.rps";
inline constexpr const char* kAppFile = "app_fw.rps";
inline constexpr const char* kResourcesFile = "resources.tar";

struct BuildOptions {
    std::string out_dir;
    std::string stage;
    std::vector<std::string> dfu; // each FILE@ADDRESS or an ELF file
    std::string radio;
    std::string app;
    std::string resources;
    int target;
    std::optional<std::string> name;  // default: the package folder's name
    bool allow_outside_flash = false; // else firmware the device would not write is refused
};

// Writes the package into out_dir, which must not exist or be empty. Everything is built in a
// sibling folder first and moved into place at the end, so a failure leaves no half package.
// Reports each file on standard output; PkgError on any failure.
void build_package(const BuildOptions& options);

} // namespace vornish_pkg
