// `vornish-pkg verify`: a good package passes; each fault planted in one is reported with the
// firmware's own log line where the firmware logs one, and fails the run.
#include <gtest/gtest.h>

#include <functional>

#include "pkg_test_support.h"

namespace fs = std::filesystem;
using namespace pkg_test;

namespace {

class PkgVerify : public ScratchTest {};

TEST_F(PkgVerify, GoodPackagePasses) {
    fs::path package = build_full_package("good");
    Result result = pkg("verify " + quote(package));
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_NE(result.out.find("package OK"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("FAIL"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("Manifest lists 3 folder(s) and 3 file(s)"), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("3 page(s), 20000 bytes"), std::string::npos) << result.out;
}

// The package's archive made again the way people make one by hand, `tar -C DIR .` in GNU tar's
// own format, which starts with the root entry "./": the device unpacks it without a word.
TEST_F(PkgVerify, ArchiveMadeWithTarOfDotPasses) {
    fs::path package = build_full_package("dot");
    fs::path tree = package / "tree";
    fs::create_directories(tree);
    Result result =
        run("tar -x -f " + quote(package / "resources.tar") + " -C " + quote(tree) +
            " && tar -c -f " + quote(package / "resources.tar") + " -C " + quote(tree) + " .");
    ASSERT_EQ(result.status, 0) << result.out;
    fs::remove_all(tree);
    result = pkg("verify " + quote(package));
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_NE(result.out.find("package OK"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("Manifest lists 3 folder(s) and 3 file(s)"), std::string::npos)
        << result.out;
}

// Thousands of small files take a whole cluster each once unpacked, several times their bytes:
// verify's own card is never what they run out of (it refused 20,000 files of 10 KiB; 12,000
// of 6 KiB take 375 MiB in 32 KiB clusters where a card sized by the package held 378 less the
// package).
TEST_F(PkgVerify, ManySmallFilesFitVerifysCard) {
    const std::vector<uint8_t> content(6 * 1024, 0x5A);
    for (int n = 0; n < 12000; n++) {
        write_file(
            dir() / "small" / ("d" + std::to_string(n % 5)) / ("f" + std::to_string(n)), content);
    }
    write_file(dir() / "stage.bin", random_bytes(4096, 1));
    Result result =
        pkg("build " + quote(dir() / "pkg") + " --stage " + quote(dir() / "stage.bin") +
            " --resources " + quote(dir() / "small"));
    ASSERT_EQ(result.status, 0) << result.out;
    result = pkg("verify " + quote(dir() / "pkg"));
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_NE(result.out.find("Manifest lists 5 folder(s) and 12000 file(s)"), std::string::npos)
        << result.out;
}

// Rewrites one key of the package's manifest with Python, keeping the JSON valid.
void set_manifest_key(const fs::path& package, const std::string& key, const std::string& value) {
    Result result =
        run("python3 -c 'import json,sys\n"
            "p = sys.argv[1]; m = json.load(open(p)); m[sys.argv[2]] = json.loads(sys.argv[3])\n"
            "json.dump(m, open(p, \"w\"))' " +
            quote(package / "update.json") + " " + key + " '" + value + "'");
    ASSERT_EQ(result.status, 0) << result.out;
}

// An archive written by Python's tarfile from the package's own, with one change.
void rewrite_archive(const fs::path& package, const std::string& python_change) {
    Result result =
        run("python3 -c 'import tarfile,io,sys\n"
            "src = tarfile.open(sys.argv[1]); dst = tarfile.open(sys.argv[2], \"w\", "
            "format=tarfile.USTAR_FORMAT)\n"
            "def add(info, data=None): dst.addfile(info, io.BytesIO(data) if data is not None else "
            "None)\n"
            "for m in src.getmembers():\n"
            "    data = src.extractfile(m).read() if m.isfile() else None\n" +
            python_change + "dst.close()' " + quote(package / "resources.tar") + " " +
            quote(package / "resources.new"));
    ASSERT_EQ(result.status, 0) << result.out;
    fs::rename(package / "resources.new", package / "resources.tar");
}

// Changes the package's DfuSe file with Python (the bytes as `d`, a bytearray) and gives it the
// DFU checksum of its new contents, so that only the change itself is wrong.
void rewrite_dfuse(const fs::path& package, const std::string& python_change) {
    Result result =
        run("python3 -c 'import struct,sys,zlib\n"
            "p = sys.argv[1]; d = bytearray(open(p, \"rb\").read())\n" +
            python_change +
            "d[-4:] = struct.pack(\"<I\", ~zlib.crc32(bytes(d[:-4])) & 0xFFFFFFFF)\n"
            "open(p, \"wb\").write(d)' " +
            quote(package / "firmware.dfu"));
    ASSERT_EQ(result.status, 0) << result.out;
}

// The one element of the package's image (20000 bytes at the flash base) as two of 10000, the
// second starting in the first one's second page.
const char* const kSplitIntoSharedPage =
    "e = 11 + 274; addr, size = struct.unpack_from(\"<II\", d, e); data = d[e + 8:e + 8 + size]\n"
    "body = struct.pack(\"<II\", addr, 10000) + data[:10000] + "
    "struct.pack(\"<II\", addr + 0x2000, size - 10000) + data[10000:]\n"
    "target = d[11:e]; struct.pack_into(\"<II\", target, 266, len(body), 2)\n"
    "image = d[:11] + target + body; struct.pack_into(\"<I\", image, 6, len(image))\n"
    "d = image + d[-16:]\n";

void flip_byte(const fs::path& file, size_t offset) {
    std::vector<uint8_t> data = read_file(file);
    ASSERT_LT(offset, data.size());
    data[offset] ^= 0x40;
    write_file(file, data);
}

struct Fault {
    const char* name;
    std::function<void(const fs::path& package)> plant;
    std::vector<std::string> expected; // each must appear in the report
};

void PrintTo(const Fault& fault, std::ostream* os) {
    *os << fault.name;
}

class PkgVerifyFault : public ScratchTest, public testing::WithParamInterface<Fault> {};

TEST_P(PkgVerifyFault, IsReportedAndFailsTheRun) {
    fs::path package = build_full_package("faulty");
    GetParam().plant(package);
    Result result = pkg("verify " + quote(package));
    EXPECT_EQ(result.status, 1) << result.out;
    for (const std::string& text : GetParam().expected)
        EXPECT_NE(result.out.find(text), std::string::npos) << text << "\n" << result.out;
    EXPECT_NE(result.out.find("the device would not apply this package"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Planted,
    PkgVerifyFault,
    testing::Values(
        Fault{
            "wrong_stage_crc",
            [](const fs::path& p) { set_manifest_key(p, "updater_stage_crc32", "12345"); },
            {"FAIL manifest",
             "StageIntegrityError",
             "device: [E][Updater] Stage /ext/update/faulty/updater.bin CRC mismatch: expected "
             "00003039"}},
        Fault{
            "wrong_target",
            [](const fs::path& p) { set_manifest_key(p, "target", "3"); },
            {"TargetMismatch",
             "device: [E][Updater] Target mismatch: manifest for '3', device is '7'"}},
        Fault{
            "wrong_version",
            [](const fs::path& p) { set_manifest_key(p, "version", "2"); },
            {"OutdatedManifestVersion",
             "device: [E][Updater] Manifest version mismatch: expected 1, got 2"}},
        Fault{
            "manifest_not_json",
            [](const fs::path& p) { write_text(p / "update.json", "{\"version\": 1,"); },
            {"ManifestInvalid",
             "device: [E][Updater] Failed to read manifest '/ext/update/faulty/update.json'"}},
        Fault{
            "stage_missing",
            [](const fs::path& p) { fs::remove(p / "updater.bin"); },
            {"StageMissing",
             "device: [E][Updater] Failed to open stage file /ext/update/faulty/updater.bin"}},
        Fault{
            "corrupt_dfuse_byte",
            [](const fs::path& p) { flip_byte(p / "firmware.dfu", 11 + 274 + 8 + 5000); },
            {"FAIL firmware image", "DFU checksum does not match"}},
        Fault{
            "corrupt_dfuse_suffix",
            [](const fs::path& p) {
                fs::path dfu = p / "firmware.dfu";
                flip_byte(dfu, fs::file_size(dfu) - 3);
            },
            {"FAIL firmware image", "DFU checksum does not match"}},
        // Damage with a correct checksum: the device's own reason is in the report.
        Fault{
            "dfuse_suffix_signature",
            [](const fs::path& p) { rewrite_dfuse(p, "d[-8:-5] = b\"UFX\"\n"); },
            {"FAIL firmware image",
             "the device refuses its prefix or suffix: the suffix's signature is not \"UFD\""}},
        Fault{
            "dfuse_target_signature",
            [](const fs::path& p) { rewrite_dfuse(p, "d[11:17] = b\"Tarjet\"\n"); },
            {"the device's element walk refuses it, so the firmware is not written: a target "
             "prefix does not start with the signature \"Target\"",
             "device: [E][DfuFile] Target 0: no target signature"}},
        Fault{
            "dfuse_target_size_not_filled",
            [](const fs::path& p) {
                rewrite_dfuse(
                    p,
                    "struct.pack_into(\"<I\", d, 277, struct.unpack_from(\"<I\", d, 277)[0] + "
                    "225)\n");
            },
            {"element walk refuses it, so the firmware is not written: a target's elements do "
             "not fill its size (dwTargetSize)",
             "device: [E][DfuFile] Target 0: 225 bytes in no element"}},
        Fault{
            "dfuse_elements_share_a_page",
            [](const fs::path& p) { rewrite_dfuse(p, kSplitIntoSharedPage); },
            {"element walk refuses it, so the firmware is not written: two page-aligned "
             "elements share a flash page",
             "device: [E][DfuFile] Target 0: element 1 at 0x08002000 shares a flash page"}},
        Fault{
            "radio_image_missing",
            [](const fs::path& p) { fs::remove(p / "radio_fw.rps"); },
            {"updater_sil_radio_fw names /ext/update/faulty/radio_fw.rps, which is missing"}},
        Fault{
            "truncated_archive",
            [](const fs::path& p) { fs::resize_file(p / "resources.tar", 40 * 512 + 100); },
            {"FAIL resource archive", "unpacking fails on the device"}},
        Fault{
            "manifest_md5_wrong",
            [](const fs::path& p) {
                rewrite_archive(
                    p,
                    "    if m.name == \"Manifest\":\n"
                    "        i = data.index(b\"F:\") + 2\n"
                    "        data = data[:i] + (b\"1\" if data[i:i + 1] == b\"0\" else b\"0\") + "
                    "data[i + 1:]\n"
                    "    add(m, data)\n");
            },
            {"Manifest's MD5 of Readme.txt does not match"}},
        Fault{
            "manifest_without_version",
            [](const fs::path& p) {
                rewrite_archive(
                    p,
                    "    if m.name == \"Manifest\":\n"
                    "        data = data[data.index(b\"\\n\") + 1:]; m.size = len(data)\n"
                    "    add(m, data)\n");
            },
            {"Manifest does not start with its version line (V:1)"}},
        Fault{
            "manifest_line_too_long",
            [](const fs::path& p) {
                rewrite_archive(
                    p,
                    "    if m.name == \"Manifest\":\n"
                    "        data = data + b\"D:\" + b\"x\" * 1100 + b\"\\n\"; m.size = len(data)\n"
                    "    add(m, data)\n");
            },
            {"Manifest line 9 is 1102 bytes, over the device's 1024"}},
        Fault{
            "file_missing_from_manifest",
            [](const fs::path& p) {
                rewrite_archive(
                    p,
                    "    add(m, data)\n"
                    "extra = tarfile.TarInfo(\"fonts/extra.bin\"); extra.size = 3\n"
                    "add(extra, b\"abc\")\n");
            },
            {"the file fonts/extra.bin is not in Manifest"}},
        Fault{
            "symlink_in_archive",
            [](const fs::path& p) {
                rewrite_archive(
                    p,
                    "    add(m, data)\n"
                    "link = tarfile.TarInfo(\"fonts/link\"); link.type = tarfile.SYMTYPE; "
                    "link.linkname = \"/etc/passwd\"\n"
                    "add(link)\n");
            },
            {"device: [W][TarArch] not extracting unsupported type"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The build and verify judge firmware by the device's one placement rule: what the build
// refuses, verify (of the package written with --force) refuses with the device's own line.
TEST_F(PkgVerify, BuildAndVerifyRefuseWhatTheDeviceDoesNotWrite) {
    struct Case {
        const char* name;
        const char* at;
        size_t size;
        const char* build_says;
        const char* device_says;
    };
    const std::vector<Case> cases = {
        {"in RAM",
         "0x20000000",
         100,
         "0x20000000, 100 bytes: outside the flash, which the device skips",
         "[E][DfuFile] Nothing to write"},
        {"beyond page 255",
         "0x08300000",
         100,
         "0x08300000, 100 bytes: an element reaches outside",
         "[E][DfuFile] Target 0: element 0 at 0x08300000, size 100: an element reaches outside"},
        {"from page 255 into 256",
         "0x081FE000",
         8193,
         "0x081FE000, 8193 bytes: an element reaches",
         "[E][DfuFile] Target 0: element 0 at 0x081FE000, size 8193: an element reaches"},
        // Padded down to its page start, then crossing the flash's end or start.
        {"crossing the end of the flash",
         "0x083FFF00",
         0x200,
         "0x083FE000, 8448 bytes: an element lies partly outside the flash",
         "[E][DfuFile] Target 0: element 0 at 0x083FE000, size 8448: an element lies partly"},
        {"crossing the start of the flash",
         "0x07FFFF00",
         0x200,
         "0x07FFE000, 8448 bytes: an element lies partly outside the flash",
         "[E][DfuFile] Target 0: element 0 at 0x07FFE000, size 8448: an element lies partly"},
    };
    write_file(dir() / "stage.bin", random_bytes(100, 1));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir() / "fw.bin", random_bytes(c.size, 2));
        const std::string args = " --stage " + quote(dir() / "stage.bin") + " --dfu " +
                                 quote(dir() / "fw.bin") + "@" + c.at;
        Result refused = pkg("build " + quote(dir() / "refused") + args);
        EXPECT_EQ(refused.status, 1) << refused.out;
        EXPECT_NE(refused.out.find(c.build_says), std::string::npos) << refused.out;
        EXPECT_FALSE(fs::exists(dir() / "refused"));

        fs::remove_all(dir() / "forced");
        ASSERT_EQ(pkg("build " + quote(dir() / "forced") + args + " --force").status, 0);
        Result verify = pkg("verify " + quote(dir() / "forced"));
        EXPECT_EQ(verify.status, 1) << verify.out;
        EXPECT_NE(verify.out.find("FAIL firmware image"), std::string::npos) << verify.out;
        EXPECT_NE(verify.out.find("device: " + std::string(c.device_says)), std::string::npos)
            << verify.out;
    }
}

// An element outside the flash next to firmware inside it: the device writes the one and skips
// the other, which verify reports with the device's Warn line.
TEST_F(PkgVerify, ElementOutsideTheFlashIsReportedAsTheDeviceSkipsIt) {
    write_file(dir() / "stage.bin", random_bytes(100, 1));
    write_file(dir() / "fw.bin", random_bytes(100, 2));
    write_file(dir() / "ram.bin", random_bytes(100, 3));
    ASSERT_EQ(
        pkg("build " + quote(dir() / "pkg") + " --stage " + quote(dir() / "stage.bin") + " --dfu " +
            quote(dir() / "fw.bin") + "@0x08000000 --dfu " + quote(dir() / "ram.bin") +
            "@0x20000000 --force")
            .status,
        0);
    Result result = pkg("verify " + quote(dir() / "pkg"));
    EXPECT_EQ(result.status, 1) << result.out;
    EXPECT_NE(
        result.out.find("device: [W][DfuFile] Update task address callback failed for element at "
                        "0x20000000, size 100, skipping"),
        std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("1 page(s), 100 bytes for the flash"), std::string::npos)
        << result.out;
}

// The last page a page number reaches, and an element ending exactly at it: built and verified.
TEST_F(PkgVerify, FirmwareUpToPage255Passes) {
    write_file(dir() / "stage.bin", random_bytes(100, 1));
    write_file(dir() / "fw.bin", random_bytes(2 * 8192, 2));
    Result built =
        pkg("build " + quote(dir() / "pkg") + " --stage " + quote(dir() / "stage.bin") + " --dfu " +
            quote(dir() / "fw.bin") + "@0x081FC000");
    ASSERT_EQ(built.status, 0) << built.out;
    Result result = pkg("verify " + quote(dir() / "pkg"));
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_NE(result.out.find("2 page(s), 16384 bytes for the flash"), std::string::npos)
        << result.out;
}

// What a release engineer gets wrong and the device takes or only finds out on the chip: an
// empty updater stage is warned about (the run still passes); SiWx917 images that are empty,
// larger than their slot or plain text fail it.
TEST_F(PkgVerify, ReleaseSlipsInTheStageAndTheSiwx917Images) {
    constexpr size_t kSlot = 1800 * 1024;
    struct Case {
        const char* name;
        std::vector<uint8_t> stage, radio, app;
        int status;
        std::vector<std::string> expected;
    };
    const std::vector<uint8_t> text(700, 'x');
    const std::vector<Case> cases = {
        {"empty stage",
         {},
         random_bytes(3000, 2),
         random_bytes(4000, 3),
         0,
         {"WARN files named by the manifest",
          "! updater_stage names /ext/update/p/updater.bin, "
          "which is empty",
          "package OK"}},
        {"empty radio image",
         random_bytes(100, 1),
         {},
         random_bytes(4000, 3),
         1,
         {"FAIL SiWx917 radio image /ext/update/p/radio_fw.rps",
          "- it is empty: the chip would be sent no image"}},
        {"application image over its slot",
         random_bytes(100, 1),
         random_bytes(3000, 2),
         random_bytes(kSlot + 1, 3),
         1,
         {"FAIL SiWx917 application image /ext/update/p/app_fw.rps",
          "- it is 1843201 bytes, more than the chip's 1843200-byte slot for it"}},
        {"radio image of plain text",
         random_bytes(100, 1),
         text,
         random_bytes(4000, 3),
         1,
         {"FAIL SiWx917 radio image", "- it is plain text, not a firmware image"}},
        {"images that fill their slots",
         random_bytes(100, 1),
         random_bytes(kSlot, 2),
         random_bytes(kSlot, 3),
         0,
         {"ok   SiWx917 radio image", "1843200 bytes of the 1843200-byte slot", "package OK"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir() / "stage.bin", c.stage);
        write_file(dir() / "nwp.rps", c.radio);
        write_file(dir() / "app.rps", c.app);
        fs::remove_all(dir() / "p");
        Result built =
            pkg("build " + quote(dir() / "p") + " --stage " + quote(dir() / "stage.bin") +
                " --radio " + quote(dir() / "nwp.rps") + " --app " + quote(dir() / "app.rps"));
        ASSERT_EQ(built.status, 0) << built.out;
        Result result = pkg("verify " + quote(dir() / "p"));
        EXPECT_EQ(result.status, c.status) << result.out;
        for (const std::string& text : c.expected)
            EXPECT_NE(result.out.find(text), std::string::npos) << text << "\n" << result.out;
    }
}

TEST_F(PkgVerify, NotAPackage) {
    fs::create_directories(dir() / "empty");
    Result result = pkg("verify " + quote(dir() / "empty"));
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.out.find("has no update.json"), std::string::npos) << result.out;
}

} // namespace
