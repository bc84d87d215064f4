/*
 * Puts a checked package on a card image and makes the device's update pointer name it. The image
 * is opened first and stays held while the package is verified on a temporary card of its own;
 * then a simulated board runs install_on_card against the real image. The order there matters:
 * drop a pointer to the old copy, remove that copy, copy the new folder, and write the pointer
 * last, so that it is written only after a complete copy.
 */
#include "package_install.h"

#include <cstdio>
#include <filesystem>

#include <toolbox/update_lib/manifest/update_config.h>

#include "card_board.h"
#include "card_commands.h"
#include "card_common.h"
#include "card_image.h"
#include "interrupt.h"
#include "package_verify.h"
#include "progress.h"
#include "package_folder.h"
#include "pkg_error.h"

namespace fs = std::filesystem;

namespace vornish_pkg {

namespace {

using host_tool::tool_fail;

// True only when the pointer file holds exactly this manifest path. A missing or unreadable file
// counts as not naming it, and a pointer to another package stays until write_pointer overwrites
// it.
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
    // Exactly the bytes of the path go out, with no closing zero; a short write counts as a
    // failure.
    ok = ok && storage_file_write(file, manifest.data(), manifest.size()) == manifest.size();
    // Taken before the close, so that the message can name the error of the open or the write.
    FS_Error error = storage_file_get_error(file);
    // The close stands first in the condition so that it runs even when the open or the write
    // failed.
    ok = storage_file_close(file) && ok;
    storage_file_free(file);
    if (!ok) {
        return tool_fail(
            std::string("cannot write ") + UPDATE_CONFIG_POINTER_FILE_PATH + ": " +
            storage_error_get_desc(error));
    }
    return 0;
}

int install_on_card(Storage* storage, const PackageFolder& package) {
    FS_Error mounted = FSE_OK;
    if (!vornish_card::card_is_folder(storage, "/ext", &mounted))
        return tool_fail(vornish_card::card_describe(mounted, "/ext"));
    FileInfo info;
    if (storage_common_stat(storage, package.card.c_str(), &info) == FSE_OK) {
        // Nothing may point at the old copy while it is replaced: a copy that fails half-way
        // must not leave the device an update to apply from a half package.
        if (pointer_names(storage, package.manifest) &&
            storage_common_remove(storage, UPDATE_CONFIG_POINTER_FILE_PATH) != FSE_OK)
            return tool_fail(std::string("cannot remove ") + UPDATE_CONFIG_POINTER_FILE_PATH);
        if (vornish_card::card_rm(storage, package.card, true) != 0)
            return tool_fail("cannot remove the earlier " + package.card);
        std::printf("replacing %s\n", package.card.c_str());
    }
    // The target is the parent folder. The package arrives below it under its own name, which
    // gives package.card, the path that the cleanup and the pointer rely on.
    int copied = vornish_card::card_put(
        storage, package.host.string(), "/ext/update", vornish_card::PutOptions{false, true});
    if (copied != 0) {
        // Whatever of the package reached the card goes again, so that no half package stays.
        FileInfo left{};
        if (storage_common_stat(storage, package.card.c_str(), &left) == FSE_OK)
            vornish_card::card_rm(storage, package.card, true);
        tool_fail("the package was not installed; nothing points at it");
        return copied;
    }
    if (int status = write_pointer(storage, package.manifest))
        return status;
    std::printf("%s -> %s\n", UPDATE_CONFIG_POINTER_FILE_PATH, package.manifest.c_str());
    return 0;
}

} // namespace

int install_package(
    const std::string& image, const std::string& dir, const InstallOptions& options) {
    bool show_log = options.show_log;
    // Held from here to the end: nobody else writes the card while the package is checked.
    host_tool::CardImage card(image, host_tool::CardImageAccess::ReadWrite);
    PackageFolder package = package_folder_of(dir);
    // A PkgError thrown by verify_package, for a package that cannot be checked at all, is not
    // caught here, so --force overrides only a failed check.
    if (verify_package(dir, show_log) != 0) {
        if (!options.force) {
            throw PkgError(
                "the package fails verify (above), so it is not installed; install --force puts "
                "it on the card anyway");
        }
        std::printf("installing anyway (--force)\n");
    }
    vornish_card::BoardRun run = vornish_card::run_on_card(
        card, [&](Storage* storage) { return install_on_card(storage, package); });
    if (show_log)
        std::fwrite(run.log.data(), 1, run.log.size(), stderr);
    // Tested before run.status, which counts only when the board ran to its end. The log is
    // printed here unless show_log has already done so.
    if (!run.finished) {
        if (!show_log)
            std::fwrite(run.log.data(), 1, run.log.size(), stderr);
        throw PkgError("the simulated board stopped before the package was installed");
    }
    // An interruption during the copy arrives as an ordinary status; it becomes the same exception
    // that verify_package throws for one.
    if (run.status == host_tool::kInterruptedStatus)
        throw PkgInterrupted();
    return run.status;
}

} // namespace vornish_pkg
