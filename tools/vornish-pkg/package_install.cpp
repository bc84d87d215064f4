#include "package_install.h"

#include <cstdio>
#include <filesystem>

#include <toolbox/update_lib/manifest/update_config.h>

#include "card_board.h"
#include "card_commands.h"
#include "package_folder.h"
#include "pkg_error.h"

namespace fs = std::filesystem;

namespace vornish_pkg {

namespace {

int fail(const std::string& message) {
    std::fprintf(stderr, "vornish-pkg: %s\n", message.c_str());
    return 1;
}

bool pointer_names(Storage* storage, const std::string& manifest) {
    if (!storage_file_exists(storage, UPDATE_CONFIG_POINTER_FILE_PATH))
        return false;
    KovaString* current = kova_string_alloc();
    bool same = update_config_read_pointer_file(storage, current) &&
                manifest == kova_string_get_cstr(current);
    kova_string_free(current);
    return same;
}

int write_pointer(Storage* storage, const std::string& manifest) {
    File* file = storage_file_alloc(storage);
    bool ok =
        storage_file_open(file, UPDATE_CONFIG_POINTER_FILE_PATH, FSAM_WRITE, FSOM_CREATE_ALWAYS);
    ok = ok && storage_file_write(file, manifest.data(), manifest.size()) == manifest.size();
    FS_Error error = storage_file_get_error(file);
    ok = storage_file_close(file) && ok;
    storage_file_free(file);
    if (!ok) {
        return fail(
            std::string("cannot write ") + UPDATE_CONFIG_POINTER_FILE_PATH + ": " +
            storage_error_get_desc(error));
    }
    return 0;
}

int install_on_card(Storage* storage, const PackageFolder& package) {
    FileInfo info;
    if (storage_common_stat(storage, package.card.c_str(), &info) == FSE_OK) {
        // Nothing may point at the old copy while it is replaced: a copy that fails half-way
        // must not leave the device an update to apply from a half package.
        if (pointer_names(storage, package.manifest) &&
            storage_common_remove(storage, UPDATE_CONFIG_POINTER_FILE_PATH) != FSE_OK)
            return fail(std::string("cannot remove ") + UPDATE_CONFIG_POINTER_FILE_PATH);
        if (vornish_card::card_rm(storage, package.card, true) != 0)
            return fail("cannot remove the earlier " + package.card);
        std::printf("replacing %s\n", package.card.c_str());
    }
    if (vornish_card::card_put(storage, package.host.string(), "/ext/update") != 0) {
        vornish_card::card_rm(storage, package.card, true);
        return fail("the package was not installed; nothing points at it");
    }
    if (int status = write_pointer(storage, package.manifest))
        return status;
    std::printf("%s -> %s\n", UPDATE_CONFIG_POINTER_FILE_PATH, package.manifest.c_str());
    return 0;
}

} // namespace

int install_package(const std::string& image, const std::string& dir, bool show_log) {
    if (!fs::is_regular_file(image)) {
        throw PkgError(
            "no card image at '" + image + "' (make one with: vornish-card create " + image +
            " --size 1G)");
    }
    PackageFolder package = package_folder_of(dir);
    vornish_card::BoardRun run = vornish_card::run_on_card(
        image, [&](Storage* storage) { return install_on_card(storage, package); });
    if (show_log)
        std::fwrite(run.log.data(), 1, run.log.size(), stderr);
    if (!run.finished) {
        if (!show_log)
            std::fwrite(run.log.data(), 1, run.log.size(), stderr);
        throw PkgError("the simulated board stopped before the package was installed");
    }
    return run.status;
}

} // namespace vornish_pkg
