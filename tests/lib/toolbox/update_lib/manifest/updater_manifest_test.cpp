// Parsing manifests from memory: which keys are read, the wrong types, the number conversion,
// the length bound, and making the paths absolute.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <toolbox/update_lib/manifest/updater_manifest.h>

#include "firmware_harness.h"

namespace {

// Everything a manifest holds after parsing, as host values.
struct Fields {
    bool parsed = false;
    uint32_t version = 0;
    unsigned target = 0;
    uint32_t crc = 0;
    std::vector<std::string> paths; // in UpdateManifestPath order
    std::string name;

    bool operator==(const Fields&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Fields& f) {
    out << "{parsed " << f.parsed << ", version " << f.version << ", target " << f.target
        << ", crc " << std::hex << f.crc << std::dec << ", paths [";
    for (const std::string& p : f.paths)
        out << "\"" << p << "\" ";
    return out << "], name \"" << f.name << "\"}";
}

Fields read_fields(const UpdateManifest* manifest, bool parsed) {
    Fields f;
    f.parsed = parsed;
    f.version = updater_manifest_get_version(manifest);
    f.target = updater_manifest_get_target(manifest);
    f.crc = updater_manifest_get_updater_stage_crc32(manifest);
    for (int which = UpdateManifestPathStage; which <= UpdateManifestPathDfu; which++) {
        f.paths.push_back(kova_string_get_cstr(
            updater_manifest_get_path(manifest, static_cast<UpdateManifestPath>(which))));
    }
    f.name = kova_string_get_cstr(updater_manifest_get_update_name(manifest));
    return f;
}

const std::vector<std::string> kNoPaths(5);

Fields numbers(bool parsed, uint32_t version, unsigned target, uint32_t crc) {
    return Fields{parsed, version, target, crc, kNoPaths, ""};
}

struct Case {
    std::string json;
    Fields expected;
};

// Parses every text in one board run, each into a manifest that already holds a full one, so
// that fields the text lacks must be cleared.
std::vector<Fields> parse_all(const std::vector<Case>& cases) {
    const std::string full =
        "{\"version\":1,\"target\":7,\"updater_stage\":\"s\",\"updater_stage_crc32\":5,"
        "\"updater_resources\":\"r\",\"updater_sil_fw\":\"a\",\"updater_sil_radio_fw\":\"b\","
        "\"updater_dfu\":\"d\",\"update_name\":\"n\"}";
    std::vector<Fields> results;
    test::Board board;
    sim::RunResult result = board.run([&] {
        UpdateManifest* manifest = updater_manifest_alloc();
        for (const Case& c : cases) {
            updater_manifest_init_from_memory(
                manifest, reinterpret_cast<const uint8_t*>(full.data()), full.size());
            // An exact-size copy, so that a read beyond the bound is a read beyond the block.
            std::vector<uint8_t> data(c.json.begin(), c.json.end());
            bool parsed = updater_manifest_init_from_memory(manifest, data.data(), data.size());
            results.push_back(read_fields(manifest, parsed));
        }
        updater_manifest_free(manifest);
    });
    EXPECT_EQ(result, sim::RunResult::Condition) << board.log();
    return results;
}

void expect_all(const std::vector<Case>& cases) {
    std::vector<Fields> results = parse_all(cases);
    ASSERT_EQ(results.size(), cases.size());
    for (size_t i = 0; i < cases.size(); i++) {
        EXPECT_EQ(results[i], cases[i].expected) << cases[i].json;
    }
}

TEST(UpdaterManifest, ReadsEveryKey) {
    expect_all({
        {"{\"version\":1,\"target\":7,\"updater_stage\":\"stage.bin\","
         "\"updater_stage_crc32\":3735928559,\"updater_resources\":\"res.tar\","
         "\"updater_sil_fw\":\"app.rps\",\"updater_sil_radio_fw\":\"radio.rps\","
         "\"updater_dfu\":\"fw.dfu\",\"update_name\":\"Spring\",\"unknown\":[1,{}]}",
         Fields{
             true,
             1,
             7,
             0xDEADBEEFu,
             {"stage.bin", "res.tar", "app.rps", "radio.rps", "fw.dfu"},
             "Spring"}},
        {"{}", numbers(true, 0, 0, 0)},
    });
}

TEST(UpdaterManifest, WrongTypesReadAsZeroOrEmpty) {
    expect_all({
        {"{\"version\":\"1\",\"target\":[7],\"updater_stage_crc32\":{},\"updater_stage\":5,"
         "\"updater_dfu\":null,\"update_name\":true}",
         numbers(true, 0, 0, 0)},
        {"{\"version\":true,\"updater_resources\":[\"r\"]}", numbers(true, 0, 0, 0)},
    });
}

TEST(UpdaterManifest, NumbersAreTruncatedAndSaturated) {
    expect_all({
        {"{\"version\":1.99}", numbers(true, 1, 0, 0)},
        {"{\"version\":-0.5}", numbers(true, 0, 0, 0)},
        {"{\"version\":-1}", numbers(true, 0, 0, 0)},
        {"{\"version\":-1e300}", numbers(true, 0, 0, 0)},
        {"{\"version\":4294967295}", numbers(true, 0xFFFFFFFFu, 0, 0)},
        // Beyond 32 bits a value does not wrap round to a small one such as 1.
        {"{\"version\":4294967297}", numbers(true, 0xFFFFFFFFu, 0, 0)},
        {"{\"version\":1e300}", numbers(true, 0xFFFFFFFFu, 0, 0)},
        {"{\"version\":1e999}", numbers(true, 0xFFFFFFFFu, 0, 0)},
        {"{\"updater_stage_crc32\":-1e999}", numbers(true, 0, 0, 0)},
        // The target keeps the low 8 bits of the 32-bit value.
        {"{\"target\":263}", numbers(true, 0, 7, 0)},
        {"{\"target\":255.9}", numbers(true, 0, 255, 0)},
        {"{\"target\":1e12}", numbers(true, 0, 255, 0)},
        {"{\"target\":-249}", numbers(true, 0, 0, 0)},
    });
}

TEST(UpdaterManifest, RejectsWhatIsNotAJsonObject) {
    expect_all({
        {"", numbers(false, 0, 0, 0)},
        {"not json", numbers(false, 0, 0, 0)},
        {"{\"version\":1,", numbers(false, 0, 0, 0)},
        {"{\"version\":1", numbers(false, 0, 0, 0)},
        {"{\"updater_stage\":\"unterminated}", numbers(false, 0, 0, 0)},
        {"[{\"version\":1}]", numbers(false, 0, 0, 0)},
        {"\"version\"", numbers(false, 0, 0, 0)},
        {"1", numbers(false, 0, 0, 0)},
        {"null", numbers(false, 0, 0, 0)},
        {std::string(3000, '['), numbers(false, 0, 0, 0)},
    });
}

TEST(UpdaterManifest, ParsesNoFurtherThanTheGivenSize) {
    std::vector<Fields> results;
    test::Board board;
    ASSERT_EQ(
        board.run([&] {
            const std::string text = "{\"version\":1}{\"version\":2}";
            UpdateManifest* manifest = updater_manifest_alloc();
            const uint8_t* data = reinterpret_cast<const uint8_t*>(text.data());
            // Cut inside the first object: not JSON.
            bool parsed = updater_manifest_init_from_memory(manifest, data, 12);
            results.push_back(read_fields(manifest, parsed));
            parsed = updater_manifest_init_from_memory(manifest, data, 13);
            results.push_back(read_fields(manifest, parsed));
            updater_manifest_free(manifest);
        }),
        sim::RunResult::Condition);
    EXPECT_EQ(results, (std::vector<Fields>{numbers(false, 0, 0, 0), numbers(true, 1, 0, 0)}));
}

TEST(UpdaterManifest, PrefixesOnlyThePathsPresent) {
    std::vector<std::string> paths;
    const KovaString* unknown = reinterpret_cast<const KovaString*>(1);
    test::Board board;
    ASSERT_EQ(
        board.run([&] {
            const std::string text =
                "{\"updater_stage\":\" stage.bin\\n\",\"updater_dfu\":\"/firmware.dfu/\","
                "\"updater_sil_fw\":\"sub/dir/app.rps\",\"update_name\":\"keep/me\"}";
            UpdateManifest* manifest = updater_manifest_alloc();
            updater_manifest_init_from_memory(
                manifest, reinterpret_cast<const uint8_t*>(text.data()), text.size());
            updater_manifest_prefix_paths(manifest, "/ext/update/pkg");
            for (int which = UpdateManifestPathStage; which <= UpdateManifestPathDfu; which++) {
                paths.push_back(kova_string_get_cstr(
                    updater_manifest_get_path(manifest, static_cast<UpdateManifestPath>(which))));
            }
            paths.push_back(kova_string_get_cstr(updater_manifest_get_update_name(manifest)));
            unknown = updater_manifest_get_path(manifest, static_cast<UpdateManifestPath>(5));
            updater_manifest_free(manifest);
        }),
        sim::RunResult::Condition);
    EXPECT_EQ(
        paths,
        (std::vector<std::string>{
            "/ext/update/pkg/stage.bin",
            "",
            "/ext/update/pkg/sub/dir/app.rps",
            "",
            "/ext/update/pkg/firmware.dfu",
            "keep/me"}));
    EXPECT_EQ(unknown, nullptr);
}

} // namespace
