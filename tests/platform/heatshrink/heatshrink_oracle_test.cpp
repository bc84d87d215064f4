// heatshrink-ts, an independent decoder from npm run through node, judges what our encoder
// writes and the streams built by hand.

#include "heatshrink_encoder.h"
#include "hs_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace fs = std::filesystem;

namespace {

struct Job {
    std::vector<uint8_t> stream;
    int window_sz2;
    int lookahead_sz2;
    std::vector<uint8_t> expected;
    std::string label;
};

void write_file(const fs::path& path, const std::vector<uint8_t>& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(
        reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

std::vector<uint8_t> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

class HeatshrinkOracle : public testing::Test {
  protected:
    void SetUp() override {
        if (!fs::exists(fs::path(HS_TS_MODULES) / "heatshrink-ts" / "package.json")) {
            GTEST_FAIL() << "heatshrink-ts is not installed in " << HS_TS_MODULES
                         << " (the build installs it with npm; see the build log)";
        }
        char pattern[] = "/tmp/hs_oracle_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        if (!dir_.empty())
            fs::remove_all(dir_);
    }

    // Runs every job through heatshrink-ts in one node process and checks each output.
    void judge(const std::vector<Job>& jobs) {
        std::ostringstream list;
        list << "[";
        for (size_t i = 0; i < jobs.size(); i++) {
            const fs::path in = dir_ / (std::to_string(i) + ".hs");
            write_file(in, jobs[i].stream);
            list << (i ? "," : "") << "{\"input\":\"" << in.string() << "\",\"output\":\""
                 << (dir_ / (std::to_string(i) + ".out")).string()
                 << "\",\"window\":" << jobs[i].window_sz2
                 << ",\"lookahead\":" << jobs[i].lookahead_sz2 << "}";
        }
        list << "]";
        const fs::path job_file = dir_ / "jobs.json";
        std::ofstream(job_file) << list.str();

        const std::string command = quoted(HS_NODE) + " " + quoted(HS_DECODE_JS) + " " +
                                    quoted(HS_TS_MODULES) + " " + quoted(job_file);
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        for (size_t i = 0; i < jobs.size(); i++) {
            SCOPED_TRACE(jobs[i].label);
            EXPECT_EQ(read_file(dir_ / (std::to_string(i) + ".out")), jobs[i].expected);
        }
    }

    fs::path dir_;
};

TEST_F(HeatshrinkOracle, DecodesOurEncoderForEverySampleAndSize) {
    std::vector<Job> jobs;
    for (const auto& [window, lookahead] : hs_test::all_parameters()) {
        for (const hs_test::Sample& sample : hs_test::samples()) {
            jobs.push_back(
                {hs_encoder::encode(sample.data, window, lookahead),
                 window,
                 lookahead,
                 sample.data,
                 sample.name + " W" + std::to_string(window) + " L" + std::to_string(lookahead)});
        }
    }
    judge(jobs);
}

TEST_F(HeatshrinkOracle, AgreesWithTheStreamsBuiltByHand) {
    std::vector<Job> jobs;
    for (const hs_test::KnownStream& known : hs_test::known_streams()) {
        jobs.push_back(
            {known.stream,
             known.window_sz2,
             known.lookahead_sz2,
             std::vector<uint8_t>(known.expected.begin(), known.expected.end()),
             known.name});
    }
    judge(jobs);
}

} // namespace
