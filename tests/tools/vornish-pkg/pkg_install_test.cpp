// `vornish-pkg install`: the package on a card image, found by the firmware through the pointer
// file as the device finds it.
#include <gtest/gtest.h>

#include <services/storage/storage.h>
#include <toolbox/update_lib/manifest/update_config.h>

#include "card_board.h"
#include "pkg_test_support.h"

namespace fs = std::filesystem;
using namespace pkg_test;

namespace {

class PkgInstall : public ScratchTest {
  protected:
    // The size matters to the tests: 400M takes the full package with room to spare, while 300M is
    // small enough to be filled.
    fs::path make_card(const std::string& size) {
        fs::path image = dir() / "card.img";
        Result result =
            run(quote(VORNISH_CARD_EXE) + " create " + quote(image) + " --size " + size);
        EXPECT_EQ(result.status, 0) << result.out;
        return image;
    }
};

// What the firmware makes of the card's pointer file and the manifest it names.
struct DeviceView {
    // The starting values are those of a failed lookup, so a body that never runs, or stops early,
    // cannot look like a found package.
    bool pointer_read = false;
    std::string manifest_path;
    uint64_t pointer_size = 0;
    UpdateConfigValidation load = UpdateConfigValidationUnspecifiedError;
    std::string dfu_path;
    bool stale_file_present = false;
    std::string log;
};

// Mounts nothing on the host: the card is read by firmware code inside run_on_card, and the
// results are copied into the view. Whatever the firmware allocates is freed before the body
// returns, so the view must hold its own strings.
DeviceView look_as_device(const fs::path& image) {
    DeviceView view;
    vornish_card::BoardRun run = vornish_card::run_on_card(image.string(), [&](Storage* storage) {
        KovaString* path = kova_string_alloc();
        view.pointer_read = update_config_read_pointer_file(storage, path);
        // Copies the text into a std::string, since the firmware string is freed on the next line.
        view.manifest_path = kova_string_get_cstr(path);
        kova_string_free(path);
        FileInfo info;
        if (storage_common_stat(storage, UPDATE_CONFIG_POINTER_FILE_PATH, &info) == FSE_OK)
            view.pointer_size = info.size;
        // Without a pointer there is no manifest to load, and load then keeps its error value.
        if (view.pointer_read) {
            UpdateConfig* config = update_config_alloc();
            view.load = update_config_load(config, view.manifest_path.c_str());
            // The path belongs to the manifest inside config, so it is copied before config is
            // freed.
            view.dfu_path = kova_string_get_cstr(updater_manifest_get_path(
                update_config_get_manifest(config), UpdateManifestPathDfu));
            update_config_free(config);
        }
        // The folder name is fixed, so this field tells something only for a package called rel.
        view.stale_file_present = storage_file_exists(storage, "/ext/update/rel/stale.bin");
        return 0;
    });
    EXPECT_TRUE(run.finished) << run.log;
    view.log = run.log;
    return view;
}

TEST_F(PkgInstall, DeviceFindsTheManifestThroughThePointerFile) {
    fs::path package = build_full_package("rel");
    fs::path image = make_card("400M");
    Result result = pkg("install " + quote(image) + " " + quote(package));
    ASSERT_EQ(result.status, 0) << result.out;

    DeviceView view = look_as_device(image);
    EXPECT_TRUE(view.pointer_read) << view.log;
    EXPECT_EQ(view.manifest_path, "/ext/update/rel/update.json");
    // The path is 27 characters long, so the pointer file must be 27 bytes; a newline at the end
    // would make it 28.
    EXPECT_EQ(view.pointer_size, view.manifest_path.size()) << "no line end after the path";
    EXPECT_EQ(view.load, UpdateConfigValidationOK) << view.log;
    EXPECT_EQ(view.dfu_path, "/ext/update/rel/firmware.dfu");

    // The copy is byte for byte the package.
    fs::create_directories(dir() / "back");
    Result get =
        run(quote(VORNISH_CARD_EXE) + " get " + quote(image) + " /ext/update/rel " +
            quote(dir() / "back"));
    ASSERT_EQ(get.status, 0) << get.out;
    // diff -r also reports files and folders found on one side only, so the empty file and the
    // empty folder of the package must have made the trip too.
    Result diff = run("diff -r " + quote(package) + " " + quote(dir() / "back/rel"));
    EXPECT_EQ(diff.status, 0) << diff.out;
}

TEST_F(PkgInstall, ReinstallReplacesTheEarlierCopy) {
    fs::path package = build_full_package("rel");
    fs::path image = make_card("400M");
    ASSERT_EQ(pkg("install " + quote(image) + " " + quote(package)).status, 0);
    // This file is not part of the package, so copying the package over the old folder would leave
    // it there. It disappears only if the earlier copy is removed.
    write_file(dir() / "stale.bin", random_bytes(10, 1));
    ASSERT_EQ(
        run(quote(VORNISH_CARD_EXE) + " put " + quote(image) + " " + quote(dir() / "stale.bin") +
            " /ext/update/rel")
            .status,
        0);
    Result again = pkg("install " + quote(image) + " " + quote(package));
    ASSERT_EQ(again.status, 0) << again.out;
    EXPECT_NE(again.out.find("replacing /ext/update/rel"), std::string::npos) << again.out;
    DeviceView view = look_as_device(image);
    EXPECT_FALSE(view.stale_file_present);
    EXPECT_EQ(view.load, UpdateConfigValidationOK) << view.log;
}

TEST_F(PkgInstall, FullCardFailsAndLeavesNoPointer) {
    write_file(dir() / "stage.bin", random_bytes(1000, 1));
    // /ext of a 300 MiB card holds about 42 MiB.
    write_file(dir() / "res/big1.bin", random_bytes(30 << 20, 2));
    // Either file fits into the 42 MiB alone but the two together, 60 MiB, do not. The install
    // thus runs out of space after part of the package has been written, which is the case to
    // clean up after.
    write_file(dir() / "res/big2.bin", random_bytes(30 << 20, 3));
    ASSERT_EQ(
        pkg("build " + quote(dir() / "rel") + " --stage " + quote(dir() / "stage.bin") +
            " --resources " + quote(dir() / "res"))
            .status,
        0);
    fs::path image = make_card("300M");
    Result result = pkg("install " + quote(image) + " " + quote(dir() / "rel"));
    EXPECT_EQ(result.status, 1) << result.out;
    EXPECT_NE(result.out.find("is full"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("nothing points at it"), std::string::npos) << result.out;
    DeviceView view = look_as_device(image);
    EXPECT_FALSE(view.pointer_read);
    // Holds when the pointer file is absent as well as when it is empty.
    EXPECT_EQ(view.pointer_size, 0u);
    Result listing = run(quote(VORNISH_CARD_EXE) + " ls " + quote(image) + " /ext/update");
    // The half-written folder has to be gone too, not just the pointer.
    EXPECT_EQ(listing.out.find("rel"), std::string::npos) << listing.out;
}

TEST_F(PkgInstall, RefusesWhatIsNotACardOrNotAPackage) {
    fs::path package = build_full_package("rel");
    Result no_card = pkg("install " + quote(dir() / "none.img") + " " + quote(package));
    EXPECT_EQ(no_card.status, 1);
    EXPECT_NE(no_card.out.find("no such card image"), std::string::npos) << no_card.out;
    fs::path image = make_card("300M");
    // The res folder exists, because build_full_package left its inputs in the scratch folder, but
    // it holds no manifest.
    Result no_package = pkg("install " + quote(image) + " " + quote(dir() / "res"));
    EXPECT_EQ(no_package.status, 1);
    EXPECT_NE(no_package.out.find("has no update.json"), std::string::npos) << no_package.out;
    std::string long_name(250, 'p');
    fs::create_directories(dir() / long_name);
    // Copies the contents of the sound package into the folder, so the 250-character name is the
    // one thing wrong with it.
    fs::copy(package, dir() / long_name, fs::copy_options::recursive);
    Result too_long = pkg("install " + quote(image) + " " + quote(dir() / long_name));
    EXPECT_EQ(too_long.status, 1);
    EXPECT_NE(too_long.out.find("name is too long"), std::string::npos) << too_long.out;
}

} // namespace
