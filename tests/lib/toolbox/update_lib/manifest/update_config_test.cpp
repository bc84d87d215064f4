// Finding and checking an update package on a card: the pointer file, the manifest's version,
// target and stage CRC-32, the paths made absolute, and the exact log lines of every outcome.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include <kova/core/log.h>
#include <toolbox/update_lib/manifest/update_config.h>

#include <models/sdcard/sd_card.h>

#include "support/manifest_card_board.h"

using namespace storage_test;
using toolbox_test::CardBoard;
using toolbox_test::LogCapture;
using toolbox_test::put_file_with_dirs;

namespace {

const std::string kStage = "updater stage image bytes";

std::string hex8(uint32_t value) {
    char text[9];
    snprintf(text, sizeof text, "%08X", value);
    return text;
}

uint32_t stage_crc() {
    return static_cast<uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef*>(kStage.data()), static_cast<uInt>(kStage.size())));
}

// A manifest for this board naming stage.bin with its CRC. `first_members` go before the usual
// ones: the reader takes the first of duplicate keys, so a member given there overrides.
std::string manifest(const std::string& first_members = "") {
    return "{" + first_members +
           "\"version\": 1, \"target\": 7, \"updater_stage\": \"stage.bin\", " +
           "\"updater_stage_crc32\": " + std::to_string(stage_crc()) +
           ", \"updater_dfu\": \"firmware.dfu\", \"update_name\": \"test\"}";
}

constexpr const char* kFolder = "/ext/update/pkg";
constexpr const char* kManifestPath = "/ext/update/pkg/update.json";
constexpr const char* kStagePath = "/ext/update/pkg/stage.bin";

struct Case {
    const char* name;
    const char* pointer;       // content of the pointer file; nullptr: no pointer file
    std::string manifest_text; // put at kManifestPath unless `no_manifest`
    bool no_manifest;
    bool no_stage;
    bool pointer_ok;
    UpdateConfigValidation result; // when the pointer was read
    std::string log;               // messages under "Updater", one per line
};

struct Outcome {
    bool pointer_ok = false;
    std::string path;
    UpdateConfigValidation result = UpdateConfigValidationUnspecifiedError;
    std::string log;
    std::string dfu_path;
};

const std::string kStageLine = std::string("Updater stage from manifest: ") + kStagePath + "\n";

std::vector<Case> cases() {
    return {
        {"good",
         kManifestPath,
         manifest(),
         false,
         false,
         true,
         UpdateConfigValidationOK,
         kStageLine},
        {"no pointer file",
         nullptr,
         manifest(),
         false,
         false,
         false,
         UpdateConfigValidationUnspecifiedError,
         "Ptr open failed: /ext/.sys_update.txt, Err: file/dir not exist\n"},
        {"empty pointer file",
         "",
         manifest(),
         false,
         false,
         false,
         UpdateConfigValidationUnspecifiedError,
         "Ptr read failed: OK, Bytes: 0\n"},
        {"pointer ends in a line break",
         "/ext/update/pkg/update.json\n",
         manifest(),
         false,
         false,
         true,
         UpdateConfigValidationManifestPathInvalid,
         "Failed to open manifest '/ext/update/pkg/update.json\n'\n"},
        {"pointer to a missing manifest",
         "/ext/update/pkg/other.json",
         manifest(),
         false,
         false,
         true,
         UpdateConfigValidationManifestPathInvalid,
         "Failed to open manifest '/ext/update/pkg/other.json'\n"},
        {"zero-length manifest",
         kManifestPath,
         "",
         false,
         false,
         true,
         UpdateConfigValidationManifestInvalid,
         "Failed to read manifest '/ext/update/pkg/update.json'\n"},
        {"manifest not JSON",
         kManifestPath,
         "version=1\nstage=stage.bin\n",
         false,
         false,
         true,
         UpdateConfigValidationManifestInvalid,
         "Failed to read manifest '/ext/update/pkg/update.json'\n"},
        {"manifest cut short",
         kManifestPath,
         manifest().substr(0, 40),
         false,
         false,
         true,
         UpdateConfigValidationManifestInvalid,
         "Failed to read manifest '/ext/update/pkg/update.json'\n"},
        {"manifest is an array",
         kManifestPath,
         "[" + manifest() + "]",
         false,
         false,
         true,
         UpdateConfigValidationManifestInvalid,
         "Failed to read manifest '/ext/update/pkg/update.json'\n"},
        {"manifest nested too deep",
         kManifestPath,
         manifest("\"x\": [[[[[[[[[[]]]]]]]]]], "),
         false,
         false,
         true,
         UpdateConfigValidationManifestInvalid,
         "Failed to read manifest '/ext/update/pkg/update.json'\n"},
        {"oversized manifest",
         kManifestPath,
         manifest("\"pad\": \"" + std::string(UPDATER_MANIFEST_MAX_SIZE, ' ') + "\", "),
         false,
         false,
         true,
         UpdateConfigValidationManifestInvalid,
         "Failed to read manifest '/ext/update/pkg/update.json'\n"},
        {"version 2",
         kManifestPath,
         manifest("\"version\": 2, "),
         false,
         false,
         true,
         UpdateConfigValidationOutdatedManifestVersion,
         kStageLine + "Manifest version mismatch: expected 1, got 2\n"},
        {"no version",
         kManifestPath,
         "{\"target\": 7, \"updater_stage\": \"stage.bin\", \"updater_stage_crc32\": " +
             std::to_string(stage_crc()) + "}",
         false,
         false,
         true,
         UpdateConfigValidationOutdatedManifestVersion,
         kStageLine + "Manifest version mismatch: expected 1, got 0\n"},
        {"version as a string",
         kManifestPath,
         manifest("\"version\": \"1\", "),
         false,
         false,
         true,
         UpdateConfigValidationOutdatedManifestVersion,
         kStageLine + "Manifest version mismatch: expected 1, got 0\n"},
        {"huge version",
         kManifestPath,
         manifest("\"version\": 4294967297, "),
         false,
         false,
         true,
         UpdateConfigValidationOutdatedManifestVersion,
         kStageLine + "Manifest version mismatch: expected 1, got 4294967295\n"},
        {"other target",
         kManifestPath,
         manifest("\"target\": 8, "),
         false,
         false,
         true,
         UpdateConfigValidationTargetMismatch,
         kStageLine + "Target mismatch: manifest for '8', device is '7'\n"},
        {"no target",
         kManifestPath,
         "{\"version\": 1, \"updater_stage\": \"stage.bin\"}",
         false,
         false,
         true,
         UpdateConfigValidationTargetMismatch,
         kStageLine + "Target mismatch: manifest for '0', device is '7'\n"},
        {"huge target",
         kManifestPath,
         manifest("\"target\": 1e15, "),
         false,
         false,
         true,
         UpdateConfigValidationTargetMismatch,
         kStageLine + "Target mismatch: manifest for '255', device is '7'\n"},
        {"target 263 keeps its low byte",
         kManifestPath,
         manifest("\"target\": 263, "),
         false,
         false,
         true,
         UpdateConfigValidationOK,
         kStageLine},
        {"no stage",
         kManifestPath,
         "{\"version\": 1, \"target\": 7, \"updater_dfu\": \"firmware.dfu\"}",
         false,
         false,
         true,
         UpdateConfigValidationStageMissing,
         "Updater stage from manifest: \nStage path is empty in manifest\n"},
        {"stage as a number",
         kManifestPath,
         manifest("\"updater_stage\": 12, "),
         false,
         false,
         true,
         UpdateConfigValidationStageMissing,
         "Updater stage from manifest: \nStage path is empty in manifest\n"},
        {"stage file missing",
         kManifestPath,
         manifest(),
         false,
         true,
         true,
         UpdateConfigValidationStageMissing,
         kStageLine + "Failed to open stage file " + kStagePath + "\n"},
        {"wrong CRC",
         kManifestPath,
         manifest("\"updater_stage_crc32\": 48879, "),
         false,
         false,
         true,
         UpdateConfigValidationStageIntegrityError,
         kStageLine + "Stage " + kStagePath + " CRC mismatch: expected 0000BEEF, got " +
             hex8(stage_crc()) + "\n"},
        {"CRC as a string",
         kManifestPath,
         manifest("\"updater_stage_crc32\": \"" + std::to_string(stage_crc()) + "\", "),
         false,
         false,
         true,
         UpdateConfigValidationStageIntegrityError,
         kStageLine + "Stage " + kStagePath + " CRC mismatch: expected 00000000, got " +
             hex8(stage_crc()) + "\n"},
        {"negative CRC",
         kManifestPath,
         manifest("\"updater_stage_crc32\": -1, "),
         false,
         false,
         true,
         UpdateConfigValidationStageIntegrityError,
         kStageLine + "Stage " + kStagePath + " CRC mismatch: expected 00000000, got " +
             hex8(stage_crc()) + "\n"},
        // Stage names the card resolves to stage.bin name that file: its CRC is what is checked,
        // so the package is good (the FAT volumes drop trailing dots and spaces, read "\" as
        // "/" and compare names without regard to case).
        {"stage name with a trailing dot",
         kManifestPath,
         manifest("\"updater_stage\": \"stage.bin.\", "),
         false,
         false,
         true,
         UpdateConfigValidationOK,
         std::string("Updater stage from manifest: ") + kStagePath + ".\n"},
        {"stage name in capitals with dots and a space",
         kManifestPath,
         manifest("\"updater_stage\": \"STAGE.BIN. .\", "),
         false,
         false,
         true,
         UpdateConfigValidationOK,
         std::string("Updater stage from manifest: ") + kFolder + "/STAGE.BIN. .\n"},
        {"stage name with a trailing backslash",
         kManifestPath,
         manifest("\"updater_stage\": \"stage.bin\\\\\", "),
         false,
         false,
         true,
         UpdateConfigValidationOK,
         std::string("Updater stage from manifest: ") + kStagePath + "\\\n"},
        {"stage name with a trailing dot naming another file",
         kManifestPath,
         manifest("\"updater_stage\": \"stage.bin.x.\", "),
         false,
         false,
         true,
         UpdateConfigValidationStageMissing,
         std::string("Updater stage from manifest: ") + kStagePath +
             ".x.\nFailed to open stage file " + kStagePath + ".x.\n"},
    };
}

class UpdateConfigTest : public CardBoard {
  protected:
    // Runs every case on one board, each from a clean package folder.
    std::vector<Outcome> run_cases(const std::vector<Case>& table) {
        std::vector<Outcome> outcomes;
        run([&](Storage* storage) {
            LogCapture capture;
            for (const Case& c : table) {
                storage_common_remove(storage, UPDATE_CONFIG_POINTER_FILE_PATH);
                storage_common_remove(storage, kManifestPath);
                storage_common_remove(storage, kStagePath);
                if (c.pointer)
                    put_file_with_dirs(storage, UPDATE_CONFIG_POINTER_FILE_PATH, c.pointer);
                if (!c.no_manifest)
                    put_file_with_dirs(storage, kManifestPath, c.manifest_text);
                if (!c.no_stage)
                    put_file_with_dirs(storage, kStagePath, kStage);
                capture.clear();

                Outcome outcome;
                KovaString* path = kova_string_alloc();
                outcome.pointer_ok = update_config_read_pointer_file(storage, path);
                outcome.path = kova_string_get_cstr(path);
                if (outcome.pointer_ok) {
                    UpdateConfig* config = update_config_alloc();
                    outcome.result = update_config_load(config, kova_string_get_cstr(path));
                    outcome.dfu_path = kova_string_get_cstr(updater_manifest_get_path(
                        update_config_get_manifest(config), UpdateManifestPathDfu));
                    update_config_free(config);
                }
                kova_string_free(path);
                outcome.log = capture.messages("Updater");
                outcomes.push_back(outcome);
            }
        });
        return outcomes;
    }
};

TEST_F(UpdateConfigTest, EachOutcomeWithItsLogLines) {
    std::vector<Case> table = cases();
    std::vector<Outcome> outcomes = run_cases(table);
    ASSERT_EQ(outcomes.size(), table.size());
    for (size_t i = 0; i < table.size(); i++) {
        const Case& c = table[i];
        const Outcome& o = outcomes[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(o.pointer_ok, c.pointer_ok);
        if (c.pointer_ok) {
            EXPECT_EQ(o.path, c.pointer);
            EXPECT_EQ(o.result, c.result);
        } else {
            EXPECT_EQ(o.path, "");
        }
        EXPECT_EQ(o.log, c.log);
    }
}

TEST_F(UpdateConfigTest, PathsAreRelativeToTheManifestFolder) {
    std::vector<Case> table = {
        {"plain",
         kManifestPath,
         manifest(),
         false,
         false,
         true,
         UpdateConfigValidationOK,
         kStageLine},
        {"slashes and blanks",
         kManifestPath,
         manifest("\"updater_dfu\": \"/firmware.dfu/\", \"updater_stage\": \" /stage.bin\\n\", "),
         false,
         false,
         true,
         UpdateConfigValidationOK,
         kStageLine},
    };
    std::vector<Outcome> outcomes = run_cases(table);
    ASSERT_EQ(outcomes.size(), 2u);
    for (const Outcome& o : outcomes) {
        EXPECT_EQ(o.result, UpdateConfigValidationOK) << o.log;
        EXPECT_EQ(o.dfu_path, std::string(kFolder) + "/firmware.dfu");
    }
}

TEST_F(UpdateConfigTest, TheManifestIsKeptWhenALaterCheckFails) {
    std::string dfu, resources, name;
    uint32_t version = 0;
    UpdateConfigValidation result = UpdateConfigValidationOK;
    run([&](Storage* storage) {
        put_file_with_dirs(
            storage,
            kManifestPath,
            manifest("\"version\": 2, \"updater_resources\": \"res.tar\", "));
        UpdateConfig* config = update_config_alloc();
        result = update_config_load(config, kManifestPath);
        UpdateManifest* m = update_config_get_manifest(config);
        dfu = kova_string_get_cstr(updater_manifest_get_path(m, UpdateManifestPathDfu));
        resources = kova_string_get_cstr(updater_manifest_get_path(m, UpdateManifestPathResources));
        name = kova_string_get_cstr(updater_manifest_get_update_name(m));
        version = updater_manifest_get_version(m);
        update_config_free(config);
    });
    EXPECT_EQ(result, UpdateConfigValidationOutdatedManifestVersion);
    EXPECT_EQ(version, 2u);
    EXPECT_EQ(dfu, "/ext/update/pkg/firmware.dfu");
    EXPECT_EQ(resources, "/ext/update/pkg/res.tar");
    EXPECT_EQ(name, "test");
}

TEST_F(UpdateConfigTest, AnEmptyStageFileMatchesCrcZero) {
    UpdateConfigValidation result = UpdateConfigValidationUnspecifiedError;
    run([&](Storage* storage) {
        put_file_with_dirs(
            storage,
            kManifestPath,
            "{\"version\": 1, \"target\": 7, \"updater_stage\": \"stage.bin\", "
            "\"updater_stage_crc32\": 0}");
        put_file_with_dirs(storage, kStagePath, "");
        UpdateConfig* config = update_config_alloc();
        result = update_config_load(config, kManifestPath);
        update_config_free(config);
    });
    EXPECT_EQ(result, UpdateConfigValidationOK);
}

// A stage file the card fails to read never passes its check, whatever CRC the manifest gives:
// not the CRC of nothing (0), nor that of the part read before the failure, nor the real one.
TEST_F(UpdateConfigTest, AStageThatCannotBeReadFailsWhateverItsDeclaredCrc) {
    std::string stage;
    for (int i = 0; stage.size() < 4096; i++)
        stage += "stage block text " + std::to_string(i) + "\n";
    stage.resize(4096);
    const uint32_t whole = static_cast<uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef*>(stage.data()), static_cast<uInt>(stage.size())));
    const uint32_t first_half =
        static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(stage.data()), 2048));
    struct Failing {
        const char* what;
        size_t failing_offset; // the block of the stage that the card fails to read
        uint32_t declared;
    };
    const Failing cases[] = {
        {"first block, CRC of nothing", 0, 0},
        {"first block, real CRC", 0, whole},
        {"fifth block, CRC of what came", 2048, first_half},
        {"fifth block, real CRC", 2048, whole},
    };
    std::vector<UpdateConfigValidation> results;
    std::vector<std::string> logs;
    run([&](Storage* storage) {
        put_file_with_dirs(storage, kStagePath, stage);
        for (const Failing& c : cases) {
            put_file_with_dirs(
                storage,
                kManifestPath,
                "{\"version\": 1, \"target\": 7, \"updater_stage\": \"stage.bin\", "
                "\"updater_stage_crc32\": " +
                    std::to_string(c.declared) + "}");
            const int64_t block = find_block(stage.substr(c.failing_offset, 512));
            ASSERT_GE(block, 0);
            sd->fail_read(static_cast<uint64_t>(block));
            LogCapture capture;
            UpdateConfig* config = update_config_alloc();
            results.push_back(update_config_load(config, kManifestPath));
            update_config_free(config);
            logs.push_back(capture.messages("Updater"));
            sd->clear_faults();
        }
    });
    ASSERT_EQ(results.size(), std::size(cases));
    for (size_t i = 0; i < results.size(); i++) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(results[i], UpdateConfigValidationStageIntegrityError) << logs[i];
        EXPECT_NE(
            logs[i].find(std::string("Failed to read stage file ") + kStagePath), std::string::npos)
            << logs[i];
    }
}

TEST_F(UpdateConfigTest, DebugLinesNameThePointerAndThePathRead) {
    std::string log;
    run([&](Storage* storage) {
        kova_log_set_level(KovaLogLevelDebug);
        put_file_with_dirs(storage, UPDATE_CONFIG_POINTER_FILE_PATH, kManifestPath);
        LogCapture capture;
        KovaString* path = kova_string_alloc();
        update_config_read_pointer_file(storage, path);
        kova_string_free(path);
        log = capture.messages("Updater");
    });
    EXPECT_EQ(
        log,
        std::string("Reading ptr: /ext/.sys_update.txt\n") +
            "Update path read: '/ext/update/pkg/update.json'\n");
}

TEST_F(UpdateConfigTest, APointerOfMoreThan255BytesIsCut) {
    std::string path;
    run([&](Storage* storage) {
        put_file_with_dirs(storage, UPDATE_CONFIG_POINTER_FILE_PATH, std::string(300, 'p'));
        KovaString* out = kova_string_alloc_set_str("stale");
        update_config_read_pointer_file(storage, out);
        path = kova_string_get_cstr(out);
        kova_string_free(out);
    });
    EXPECT_EQ(path, std::string(255, 'p'));
}

TEST_F(UpdateConfigTest, ANullPathStopsTheSystem) {
    board.expect_halt(test::Halt::Crash);
    sim::RunResult result = board.run([] {
        start_storage();
        update_config_load(update_config_alloc(), nullptr);
    });
    EXPECT_EQ(result, sim::RunResult::Halted);
    EXPECT_NE(board.log().find("kova_check failed"), std::string::npos) << board.log();
}

} // namespace
