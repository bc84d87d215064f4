#include "package_build.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <sys/stat.h>
#include <zlib.h>

#include "dfuse_image.h"
#include "firmware_input.h"
#include "host_files.h"
#include "interrupt.h"
#include "pkg_error.h"
#include "resource_archive.h"
#include "update_manifest_json.h"

#include <toolbox/update_lib/dfu/dfu_file.h>

namespace fs = std::filesystem;

namespace vornish_pkg {

namespace {

// The folder being filled; removed unless it was moved into place.
class StagingFolder {
  public:
    // The folder is made beside the target so that move_to() can rename it within one filesystem.
    // mkdtemp() replaces the X characters in `pattern` itself, which afterwards holds the real
    // name.
    explicit StagingFolder(const fs::path& target) {
        std::string pattern =
            (target.parent_path() / ("." + target.filename().string() + ".partial-XXXXXX"))
                .string();
        if (!mkdtemp(pattern.data())) {
            throw PkgError(
                "cannot make a folder next to '" + target.string() + "': " + std::strerror(errno));
        }
        path_ = pattern;
        // mkdtemp makes the folder private; the package gets what the user's umask gives.
        mode_t mask = umask(0);
        // The umask can be read only by setting it, so the old value is put back at once. A mask
        // of 022 gives the folder mode 0755.
        umask(mask);
        chmod(path_.c_str(), 0777 & ~mask);
    }
    // Uses the error_code form because it may run while another exception is unwinding. An empty
    // path means the folder has been moved and is no longer this object's to delete.
    ~StagingFolder() {
        std::error_code ec;
        if (!path_.empty())
            fs::remove_all(path_, ec);
    }
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;

    const fs::path& path() const { return path_; }

    // Clearing the path hands the folder over, so the destructor leaves it alone. If the rename
    // fails, the path stays set and the folder is still removed.
    void move_to(const fs::path& target) {
        std::error_code ec;
        fs::rename(path_, target, ec);
        if (ec)
            throw PkgError("cannot move the package to '" + target.string() + "': " + ec.message());
        path_.clear();
    }

  private:
    fs::path path_;
};

fs::path package_folder(const std::string& out_dir) {
    fs::path folder = fs::absolute(out_dir).lexically_normal();
    // A trailing slash leaves an empty last component: "out/pkg/" becomes "out/pkg", so that the
    // folder has a name to use for the staging folder and as the default update name.
    if (!folder.has_filename())
        folder = folder.parent_path();
    if (folder.filename().empty() || folder == folder.root_path())
        throw PkgError("'" + out_dir + "' cannot be a package folder");
    std::error_code ec;
    // The link itself is examined, not what it points to, so a symbolic link is refused even if it
    // leads to an empty folder.
    if (fs::exists(fs::symlink_status(folder, ec))) {
        if (!fs::is_directory(fs::symlink_status(folder)))
            throw PkgError("'" + out_dir + "' exists and is not a folder");
        if (!fs::is_empty(folder))
            throw PkgError("'" + out_dir + "' exists and is not empty; choose a new folder");
    }
    // Missing parent folders are made, as `mkdir -p` would.
    fs::create_directories(folder.parent_path(), ec);
    if (ec || !fs::is_directory(folder.parent_path()))
        throw PkgError("cannot make the folder '" + folder.parent_path().string() + "'");
    return folder;
}

// zlib's value is used as it is, unlike the DFU suffix checksum, which stores its complement.
uint32_t crc32_of_file(const fs::path& path) {
    std::vector<uint8_t> data = read_host_file(path, "--stage");
    return (uint32_t)crc32(0, data.data(), (uInt)data.size());
}

// Called after each file is put in the package, which also makes it the point where an
// interruption is noticed.
void report(const fs::path& file, const std::string& detail) {
    if (host_tool::interrupt_requested())
        throw PkgInterrupted(); // the staging folder goes with the exception
    std::printf(
        "  %-14s %10ju bytes  %s\n",
        file.filename().c_str(),
        (uintmax_t)fs::file_size(file),
        detail.c_str());
}

std::string hex32(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08X", value);
    return text;
}

void copy_input(const std::string& source, const fs::path& target, const std::string& detail) {
    std::error_code ec;
    fs::copy_file(source, target, ec);
    if (ec)
        throw PkgError("cannot copy " + source + " into the package: " + ec.message());
    report(target, detail);
}

// Firmware the device would not write as given, found by the device's own placement rule on
// the flash of the part: an element outside the flash is skipped, one partly outside or beyond
// the pages a page number reaches makes it refuse the whole file.
void check_placement(const std::vector<DfuElement>& elements) {
    const DfuFlashArea flash = {kFlashBase, kFlashBase + kFlashSize, kFlashPageSize};
    std::string refused;
    for (const DfuElement& element : elements) {
        const uint32_t size = (uint32_t)element.data.size();
        const bool admitted = dfu_file_flash_admits(&flash, element.address) &&
                              dfu_file_flash_admits(&flash, element.address + size);
        bool skip = false;
        DfuFileFault fault = dfu_file_place_element(&flash, element.address, size, admitted, &skip);
        if (fault != DfuFileFaultNone || skip) {
            refused += "\n  " + hex32(element.address) + ", " + std::to_string(size) + " bytes: " +
                       (skip ? std::string("outside the flash, which the device skips")
                             : std::string(dfu_file_fault_text(fault)) +
                                   ", so the device refuses the whole file");
        }
    }
    if (!refused.empty()) {
        throw PkgError(
            "--dfu: firmware the device does not write (its flash is " + hex32(kFlashBase) +
            " to " + hex32(kFlashBase + kFlashSize) + ", pages 0 to 255 reachable):" + refused +
            "\n(--force writes such a package anyway, for testing the device's checks)");
    }
}

// Pieces of all the inputs are placed together, so overlaps between different files are caught and
// files that share a flash page end up in one element. The order of the arguments doesn't affect
// the addresses.
std::vector<DfuElement> read_dfu_elements(const std::vector<std::string>& inputs) {
    std::vector<FlashPiece> pieces;
    for (const std::string& input : inputs) {
        std::vector<FlashPiece> more = read_firmware_input(input);
        pieces.insert(pieces.end(), more.begin(), more.end());
    }
    return dfuse_place_pieces(pieces);
}

void write_dfu(const std::vector<DfuElement>& elements, const fs::path& target) {
    write_host_file(target, dfuse_image(elements));
    report(target, std::to_string(elements.size()) + " element(s)");
    for (const DfuElement& element : elements) {
        std::printf(
            "      element at %s, %zu bytes\n",
            hex32(element.address).c_str(),
            element.data.size());
    }
}

} // namespace

void build_package(const BuildOptions& options) {
    if (options.stage.empty())
        throw PkgError("build needs --stage UPDATER.bin");
    if (options.target < 0 || options.target > 255)
        throw PkgError("--target must be 0 to 255 (the device compares 8 bits)");
    require_input_file(options.stage, "--stage");
    if (!options.radio.empty())
        require_input_file(options.radio, "--radio");
    if (!options.app.empty())
        require_input_file(options.app, "--app");
    if (!options.resources.empty() && !fs::is_directory(options.resources))
        throw PkgError("--resources: '" + options.resources + "' is not a folder");
    if (options.dfu.empty() && options.radio.empty() && options.app.empty() &&
        options.resources.empty()) {
        throw PkgError(
            "the package would update nothing: give at least one of --dfu, --radio, --app, "
            "--resources");
    }

    // Every input is read and placed before anything is written.
    std::vector<DfuElement> elements = read_dfu_elements(options.dfu);
    if (!options.allow_outside_flash)
        check_placement(elements);
    fs::path folder = package_folder(options.out_dir);
    StagingFolder staging(folder);
    const fs::path& dir = staging.path();
    std::printf("package %s\n", folder.c_str());

    UpdateManifestFields fields;
    fields.target = (uint8_t)options.target;
    fields.name = options.name.value_or(folder.filename().string());
    fields.stage = kStageFile;
    fields.stage_crc32 = crc32_of_file(options.stage);
    copy_input(options.stage, dir / kStageFile, "CRC-32 " + hex32(fields.stage_crc32));
    if (!options.dfu.empty()) {
        write_dfu(elements, dir / kDfuFile);
        fields.dfu = kDfuFile;
    }
    if (!options.radio.empty()) {
        copy_input(options.radio, dir / kRadioFile, "from " + options.radio);
        fields.radio_fw = kRadioFile;
    }
    if (!options.app.empty()) {
        copy_input(options.app, dir / kAppFile, "from " + options.app);
        fields.app_fw = kAppFile;
    }
    if (!options.resources.empty()) {
        write_resource_archive(options.resources, dir / kResourcesFile);
        report(dir / kResourcesFile, "from " + options.resources);
        fields.resources = kResourcesFile;
    }
    std::string json = update_manifest_json(fields);
    write_host_file(dir / kManifestFile, std::vector<uint8_t>(json.begin(), json.end()));
    report(dir / kManifestFile, "target " + std::to_string(options.target));

    std::error_code ec;
    if (fs::exists(folder, ec))
        fs::remove(folder, ec); // the empty folder the user made
    staging.move_to(folder);
}

} // namespace vornish_pkg
