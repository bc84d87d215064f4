// The JSON integer settings helper on a card: reading with and without defaults, writing,
// keeping other keys, starting afresh from an empty or broken file, the one-shot forms and
// misuse. Written files are judged by Python's json module.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include <toolbox/json/json_config.h>

#include "support/manifest_card_board.h"

using namespace storage_test;
using toolbox_test::CardBoard;

namespace {

constexpr const char* kPath = "/ext/config.json";

// The root object of a JSON text as key=value lines, sorted, by Python's json module; or
// "invalid" when it does not parse as an object of numbers.
std::string judge(const std::string& text) {
    char name[] = "/tmp/json_config_XXXXXX";
    int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    std::string output;
    run_command(
        std::string("python3 -c \"import json,sys\n"
                    "try:\n d=json.load(open(sys.argv[1]))\n"
                    " print(','.join('%s=%r'%(k,d[k]) for k in sorted(d)))\n"
                    "except Exception: print('invalid')\" ") +
            name,
        &output);
    unlink(name);
    while (!output.empty() && output.back() == '\n')
        output.pop_back();
    return output;
}

class JsonConfigTest : public CardBoard {};

TEST_F(JsonConfigTest, AMissingKeyTakesTheDefaultAndIsWrittenBeside) {
    JsonConfigStatus status = JsonConfigStatusError;
    int32_t value = 0;
    std::string after;
    run([&](Storage* storage) {
        put_file(storage, kPath, "{\"x\": 5}");
        int32_t fallback = 7;
        status = json_config_read_single_int(kPath, "y", &value, &fallback);
        after = get_file(storage, kPath);
    });
    EXPECT_EQ(status, JsonConfigStatusMissing);
    EXPECT_EQ(value, 7);
    EXPECT_EQ(judge(after), "x=5,y=7");
}

TEST_F(JsonConfigTest, APresentKeyIsReadAndTheFileLeftAlone) {
    const std::string original = "{\"brightness\":42,\"other\":\"text\"}";
    JsonConfigStatus status = JsonConfigStatusError;
    int32_t value = 0;
    std::string after;
    run([&](Storage* storage) {
        put_file(storage, "/data/config.json", original);
        int32_t fallback = 255;
        status = json_config_read_single_int("/data/config.json", "brightness", &value, &fallback);
        after = get_file(storage, "/data/config.json");
    });
    EXPECT_EQ(status, JsonConfigStatusOk);
    EXPECT_EQ(value, 42);
    EXPECT_EQ(after, original);
}

TEST_F(JsonConfigTest, WithoutADefaultTheOutputIsUntouched) {
    JsonConfigStatus status = JsonConfigStatusOk;
    int32_t value = -99;
    std::string after;
    run([&](Storage* storage) {
        put_file(storage, kPath, "{\"x\": \"not a number\"}");
        status = json_config_read_single_int(kPath, "x", &value, nullptr);
        after = get_file(storage, kPath);
    });
    EXPECT_EQ(status, JsonConfigStatusMissing);
    EXPECT_EQ(value, -99);
    EXPECT_EQ(after, "{\"x\": \"not a number\"}");
}

// What the one-shot read makes of the stored text: its status, the value, and the file after.
struct ReadCase {
    const char* stored; // nullptr: no file
    JsonConfigStatus status;
    int32_t value;
    const char* judged_after;
};

class JsonConfigRead : public CardBoard, public testing::WithParamInterface<ReadCase> {};

TEST_P(JsonConfigRead, ReadsWithDefault3) {
    const ReadCase& c = GetParam();
    JsonConfigStatus status = JsonConfigStatusError;
    int32_t value = 0;
    std::string after;
    bool exists = false;
    run([&](Storage* storage) {
        if (c.stored)
            put_file(storage, kPath, c.stored);
        int32_t fallback = 3;
        status = json_config_read_single_int(kPath, "k", &value, &fallback);
        after = get_file(storage, kPath, &exists);
    });
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(value, c.value);
    EXPECT_TRUE(exists);
    EXPECT_EQ(judge(after), c.judged_after) << after;
}

INSTANTIATE_TEST_SUITE_P(
    Contents,
    JsonConfigRead,
    testing::Values(
        ReadCase{nullptr, JsonConfigStatusMissing, 3, "k=3"},
        ReadCase{"", JsonConfigStatusMissing, 3, "k=3"},
        ReadCase{"not json at all", JsonConfigStatusMissing, 3, "k=3"},
        ReadCase{"{\"k\": 1,", JsonConfigStatusMissing, 3, "k=3"},
        // A root that is not an object cannot hold the key: started afresh like broken text.
        ReadCase{"[1, 2]", JsonConfigStatusMissing, 3, "k=3"},
        ReadCase{"17", JsonConfigStatusMissing, 3, "k=3"},
        ReadCase{"{\"k\": -12}", JsonConfigStatusOk, -12, "k=-12"},
        ReadCase{"{\"k\": 3.9}", JsonConfigStatusOk, 3, "k=3.9"},
        ReadCase{"{\"k\": 2147483647}", JsonConfigStatusOk, 2147483647, "k=2147483647"},
        // Beyond int: saturated rather than undefined.
        ReadCase{"{\"k\": 1e20}", JsonConfigStatusOk, 2147483647, "k=1e+20"},
        ReadCase{"{\"k\": -1e20}", JsonConfigStatusOk, -2147483648, "k=-1e+20"},
        ReadCase{"{\"k\": null}", JsonConfigStatusMissing, 3, "k=3"},
        ReadCase{"{\"k\": \"5\", \"j\": 1}", JsonConfigStatusMissing, 3, "j=1,k=3"}));

TEST_F(JsonConfigTest, WriteReplacesTheValueAndKeepsOtherKeys) {
    JsonConfigStatus status = JsonConfigStatusError;
    std::string after;
    run([&](Storage* storage) {
        put_file(storage, kPath, "{\"a\": 1, \"brightness\": 10, \"b\": 2}");
        status = json_config_write_single_int(kPath, "brightness", 255);
        after = get_file(storage, kPath);
    });
    EXPECT_EQ(status, JsonConfigStatusOk);
    EXPECT_EQ(judge(after), "a=1,b=2,brightness=255");
}

TEST_F(JsonConfigTest, SteppedUseWritesOnceOnFree) {
    JsonConfigStatus open = JsonConfigStatusError, write = JsonConfigStatusError,
                     read = JsonConfigStatusError, freed = JsonConfigStatusError;
    int32_t value = 0;
    std::string before_free, after;
    run([&](Storage* storage) {
        put_file(storage, kPath, "{}");
        JsonConfig* config = json_config_alloc();
        open = json_config_open(config, kPath);
        write = json_config_write_int(config, "n", 9);
        read = json_config_read_int(config, "n", &value, nullptr);
        before_free = get_file(storage, kPath);
        freed = json_config_free(config);
        after = get_file(storage, kPath);
    });
    EXPECT_EQ(open, JsonConfigStatusOk);
    EXPECT_EQ(write, JsonConfigStatusOk);
    EXPECT_EQ(read, JsonConfigStatusOk);
    EXPECT_EQ(value, 9);
    EXPECT_EQ(before_free, "{}");
    EXPECT_EQ(freed, JsonConfigStatusOk);
    EXPECT_EQ(judge(after), "n=9");
}

TEST_F(JsonConfigTest, AnUnopenablePathIsAnErrorThatStillGivesTheDefault) {
    JsonConfigStatus read = JsonConfigStatusOk, write = JsonConfigStatusOk;
    int32_t value = 0;
    bool created = true;
    run([&](Storage* storage) {
        int32_t fallback = 255;
        read = json_config_read_single_int("/ext/no/such/dir.json", "k", &value, &fallback);
        write = json_config_write_single_int("/ext/no/such/dir.json", "k", 1);
        created = storage_file_exists(storage, "/ext/no/such/dir.json");
    });
    EXPECT_EQ(read, JsonConfigStatusError);
    EXPECT_EQ(value, 255);
    EXPECT_EQ(write, JsonConfigStatusError);
    EXPECT_FALSE(created);
}

// Files that may be valid JSON but that the helper will not parse: too large, or nested deeper
// than 8 levels. Both are errors, the file is kept byte for byte, and a read still gives the
// default.
class JsonConfigRefused : public CardBoard, public testing::WithParamInterface<std::string> {};

TEST_P(JsonConfigRefused, IsAnErrorAndKeptAsItIs) {
    const std::string& stored = GetParam();
    JsonConfigStatus write = JsonConfigStatusOk, read = JsonConfigStatusOk;
    int32_t value = 0;
    std::string after;
    run([&](Storage* storage) {
        put_file(storage, kPath, stored);
        write = json_config_write_single_int(kPath, "k", 2);
        int32_t fallback = 50;
        read = json_config_read_single_int(kPath, "k", &value, &fallback);
        after = get_file(storage, kPath);
    });
    EXPECT_EQ(write, JsonConfigStatusError);
    EXPECT_EQ(read, JsonConfigStatusError);
    EXPECT_EQ(value, 50);
    EXPECT_EQ(after, stored);
}

// The root with `levels` objects inside one another under "deep": levels + 1 levels in all.
std::string nested(int levels) {
    std::string text = "{\"k\": 1, \"deep\": ";
    for (int i = 0; i < levels; i++)
        text += "{\"a\": ";
    text += "0";
    for (int i = 0; i < levels; i++)
        text += "}";
    return text + "}";
}

INSTANTIATE_TEST_SUITE_P(
    Files,
    JsonConfigRefused,
    testing::Values("{\"k\": 1, \"pad\": \"" + std::string(20000, 'p') + "\"}", nested(9)),
    [](const testing::TestParamInfo<std::string>& info) {
        return info.index == 0 ? std::string("Above16KB") : std::string("TenLevels");
    });

// Eight levels in all is still read and written.
TEST_F(JsonConfigTest, EightLevelsAreReadAndKept) {
    JsonConfigStatus status = JsonConfigStatusError;
    std::string after;
    run([&](Storage* storage) {
        put_file(storage, kPath, nested(7));
        status = json_config_write_single_int(kPath, "k", 2);
        after = get_file(storage, kPath);
    });
    EXPECT_EQ(status, JsonConfigStatusOk);
    EXPECT_EQ(judge(after).substr(0, 11), "deep={'a': ") << after;
    EXPECT_NE(judge(after).find(",k=2"), std::string::npos) << after;
}

TEST_F(JsonConfigTest, OpeningTwiceStopsTheSystem) {
    board.expect_halt(test::Halt::Crash);
    sim::RunResult result = board.run([] {
        start_storage();
        JsonConfig* config = json_config_alloc();
        json_config_open(config, kPath);
        json_config_open(config, kPath);
    });
    EXPECT_EQ(result, sim::RunResult::Halted);
    EXPECT_NE(board.log().find("kova_assert failed"), std::string::npos) << board.log();
}

TEST_F(JsonConfigTest, ANullPathStopsTheSystem) {
    board.expect_halt(test::Halt::Crash);
    sim::RunResult result = board.run([] {
        start_storage();
        json_config_open(json_config_alloc(), nullptr);
    });
    EXPECT_EQ(result, sim::RunResult::Halted);
    EXPECT_NE(board.log().find("kova_assert failed"), std::string::npos) << board.log();
}

} // namespace
