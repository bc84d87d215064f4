// The resource manifest reader on a card: the line rules, forward and backward walks, rewind.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <toolbox/update_lib/resource/resource_manifest.h>

#include "storage_fixture.h"

using namespace storage_test;

namespace {

// What one entry said, copied out of the reader.
struct Seen {
    int type;
    std::string name;
    uint32_t size;
    std::string hash;

    bool operator==(const Seen&) const = default;
};

void PrintTo(const Seen& s, std::ostream* os) {
    *os << "{" << s.type << ", \"" << s.name << "\", " << s.size << ", " << s.hash << "}";
}

constexpr int V = ResourceManifestEntryTypeVersion;
constexpr int T = ResourceManifestEntryTypeTimestamp;
constexpr int D = ResourceManifestEntryTypeDirectory;
constexpr int F = ResourceManifestEntryTypeFile;

const std::string kHash = "00112233445566778899aabbccddeeff";
const std::string kHashUpper = "0123456789ABCDEFFEDCBA9876543210";

Seen dir(const std::string& name) {
    return {D, name, 0, std::string(32, '0')};
}
Seen file(const std::string& name, uint32_t size, const std::string& hash = kHash) {
    std::string lower;
    for (char c : hash)
        lower.push_back((char)tolower((unsigned char)c));
    return {F, name, size, lower};
}

Seen seen(const ResourceManifestEntry* entry) {
    static const char* digits = "0123456789abcdef";
    std::string hash;
    for (uint8_t byte : entry->hash) {
        hash.push_back(digits[byte >> 4]);
        hash.push_back(digits[byte & 15]);
    }
    return {(int)entry->type, kova_string_get_cstr(entry->name), entry->size, hash};
}

// Walks are bounded so that a reader that never returns none fails instead of hanging.
constexpr int kWalkLimit = 10000;

std::vector<Seen> walk_forward(ResourceManifestReader* reader) {
    std::vector<Seen> out;
    while (const ResourceManifestEntry* entry = resource_manifest_reader_next(reader)) {
        out.push_back(seen(entry));
        if (out.size() > kWalkLimit)
            break;
    }
    return out;
}

std::vector<Seen> walk_backward(ResourceManifestReader* reader) {
    std::vector<Seen> out;
    while (const ResourceManifestEntry* entry = resource_manifest_reader_previous(reader)) {
        out.push_back(seen(entry));
        if (out.size() > kWalkLimit)
            break;
    }
    return out;
}

class ResourceManifest : public testing::Test {
  protected:
    void SetUp() override {
        layout_partitions(card);
        card.insert(board);
    }

    // Runs body on the board with the storage service and a reader.
    void run(const std::function<void(Storage*, ResourceManifestReader*)>& body) {
        ASSERT_EQ(
            board.run([&] {
                Storage* storage = start_storage();
                ResourceManifestReader* reader = resource_manifest_reader_alloc(storage);
                body(storage, reader);
                resource_manifest_reader_free(reader);
            }),
            sim::RunResult::Condition)
            << board.log();
    }

    CardImage card{512 * kMiB};
    test::Board board;
};

const std::string kManifest = "V:1\n"
                              "T:1700000000\n"
                              "D:dolphin\n"
                              "F:" +
                              kHash +
                              ":1234:dolphin/a.png\n"
                              "D:dolphin/sub\n"
                              "F:" +
                              kHashUpper +
                              ":0:dolphin/sub/b:c.bin\n"
                              "F:" +
                              kHash + ":4294967295:top.txt\n";

const std::vector<Seen> kEntries = {
    {V, "1", 0, std::string(32, '0')},
    {T, "1700000000", 0, std::string(32, '0')},
    dir("dolphin"),
    file("dolphin/a.png", 1234),
    dir("dolphin/sub"),
    file("dolphin/sub/b:c.bin", 0, kHashUpper),
    file("top.txt", 4294967295u),
};

TEST_F(ResourceManifest, ReadsEveryKind) {
    bool opened = false;
    std::vector<Seen> entries;
    run([&](Storage* storage, ResourceManifestReader* reader) {
        put_file(storage, "/ext/Manifest", kManifest);
        opened = resource_manifest_reader_open(reader, "/ext/Manifest");
        entries = walk_forward(reader);
    });
    EXPECT_TRUE(opened);
    EXPECT_EQ(entries, kEntries);
}

// Each manifest of the table and the entries a forward walk gives; a malformed size ends the
// reading there.
struct Lines {
    const char* name;
    std::string text;
    std::vector<Seen> entries;
};

const std::vector<Lines>& line_cases() {
    static const std::vector<Lines> cases = {
        {"crlf",
         "V:2\r\nD:a\r\nF:" + kHash + ":5:a/x\r\n",
         {{V, "2", 0, std::string(32, '0')}, dir("a"), file("a/x", 5)}},
        {"leading_and_trailing_blanks",
         "  \tD:a \t\n\t F:" + kHash + ":7:a/y  \r\n",
         {dir("a"), file("a/y", 7)}},
        {"carriage_return_inside", "D:a\rb\n", {dir("ab")}},
        {"empty_and_blank_lines", "\n\n   \n\t\r\nD:a\n\n\nD:b\n\n", {dir("a"), dir("b")}},
        {"unknown_kinds", "X:1\nv:1\nd:lower\n#comment\nD:a\n:D\n", {dir("a")}},
        {"hash_31_digits", "F:" + kHash.substr(1) + ":5:x\nD:a\n", {dir("a")}},
        {"hash_33_digits", "F:0" + kHash + ":5:x\nD:a\n", {dir("a")}},
        {"hash_not_hex", "F:" + kHash.substr(0, 31) + "g:5:x\nD:a\n", {dir("a")}},
        {"no_colon_at_all", "F:" + kHash + "\nD:a\n", {dir("a")}},
        {"size_leading_blanks", "F:" + kHash + ":  \t 42:x\n", {file("x", 42)}},
        {"size_then_text", "F:" + kHash + ":42abc:x\n", {file("x", 42)}},
        {"name_with_colons", "F:" + kHash + ":1:a:b::c:\n", {file("a:b::c:", 1)}},
        {"name_empty", "F:" + kHash + ":1:\nD:a\n", {file("", 1), dir("a")}},
        {"no_separator_after_size", "F:" + kHash + ":12\nD:a\n", {dir("a")}},
        {"size_missing_ends", "D:a\nF:" + kHash + "::x\nD:b\n", {dir("a")}},
        {"size_not_a_number_ends", "D:a\nF:" + kHash + ":x1:x\nD:b\n", {dir("a")}},
        {"size_negative_ends", "D:a\nF:" + kHash + ":-1:x\nD:b\n", {dir("a")}},
        {"size_overflow_ends", "D:a\nF:" + kHash + ":4294967296:x\nD:b\n", {dir("a")}},
        {"size_huge_ends", "D:a\nF:" + kHash + ":99999999999999999999999:x\nD:b\n", {dir("a")}},
        {"size_leading_zeros", "F:" + kHash + ":0000000000000000000012:x\n", {file("x", 12)}},
        {"separator_not_checked", "V=3.1\nD/a\n", {{V, "3.1", 0, std::string(32, '0')}, dir("a")}},
        {"kind_only", "D\nV\n", {dir(""), {V, "", 0, std::string(32, '0')}}},
        {"no_final_line_feed", "D:a\nD:b", {dir("a"), dir("b")}},
        {"overlong_line_passed_over", "D:" + std::string(3000, 'x') + "\nD:a\n", {dir("a")}},
        {"nul_in_line", std::string("D:a\0b\nD:c\n", 10), {dir("a"), dir("c")}},
    };
    return cases;
}

TEST_F(ResourceManifest, LineRules) {
    const auto& cases = line_cases();
    std::vector<std::vector<Seen>> forward(cases.size()), backward(cases.size());
    run([&](Storage* storage, ResourceManifestReader* reader) {
        for (size_t i = 0; i < cases.size(); i++) {
            // A file of its own each: the reader keeps the one before open.
            const std::string path = "/ext/Manifest" + std::to_string(i);
            put_file(storage, path.c_str(), cases[i].text);
            ASSERT_TRUE(resource_manifest_reader_open(reader, path.c_str()));
            forward[i] = walk_forward(reader);
            backward[i] = walk_backward(reader);
        }
    });
    for (size_t i = 0; i < cases.size(); i++) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(forward[i], cases[i].entries);
        // A malformed size ends the backward walk too, so only whole manifests are compared.
        if (std::string(cases[i].name).find("_ends") == std::string::npos) {
            std::vector<Seen> reversed(cases[i].entries.rbegin(), cases[i].entries.rend());
            EXPECT_EQ(backward[i], reversed);
        }
    }
}

// Walking back from the end gives the entries of the forward walk in reverse, then none; also
// across the stream's 1024-byte cache and with lines the format does not have in between.
TEST_F(ResourceManifest, BackwardWalkIsTheForwardWalkReversed) {
    std::string big;
    for (int i = 0; i < 300; i++) {
        big += "D:d" + std::to_string(i) + "\n";
        big += "F:" + kHash + ":" + std::to_string(i * 7919) + ":d" + std::to_string(i) + "/f\n";
    }
    // Lines of every length up to past the line bound, so that lines start and end on every
    // side of the card's sectors; some with carriage returns, one past the bound.
    std::string lengths;
    for (int i = 0; i < 90; i++) {
        const size_t name = (size_t)(i * 37 % 1100) + 1;
        lengths += "D:" + std::string(name, char('a' + i % 26)) + (i % 3 ? "\n" : "\r\n");
    }
    const std::vector<std::string> manifests = {
        kManifest,
        big,
        "\n\nV:1\n\nX:junk\n  \nD:a\nF:" + kHash.substr(2) + ":1:a/b\n\nD:c\n\n\n",
        "D:a\r\nD:b\r\n",
        "D:only\n",
        "D:only",
        "",
        "\n\n\n",
        lengths,
        "D:first\n" + std::string(5000, 'x') + "\nD:last\n",
        std::string(900, ' ') + "D:padded\r\n\r\n" + std::string(1500, '\n') + "D:end",
    };
    std::vector<std::vector<Seen>> forward(manifests.size()), backward(manifests.size());
    std::vector<bool> after_none(manifests.size());
    run([&](Storage* storage, ResourceManifestReader* reader) {
        for (size_t i = 0; i < manifests.size(); i++) {
            const std::string path = "/ext/Manifest" + std::to_string(i);
            put_file(storage, path.c_str(), manifests[i]);
            ASSERT_TRUE(resource_manifest_reader_open(reader, path.c_str()));
            forward[i] = walk_forward(reader);
            backward[i] = walk_backward(reader);
            // Having returned none, the reader stays before the first entry.
            after_none[i] = resource_manifest_reader_previous(reader) == nullptr;
        }
    });
    for (size_t i = 0; i < manifests.size(); i++) {
        SCOPED_TRACE(i);
        std::vector<Seen> reversed(forward[i].rbegin(), forward[i].rend());
        EXPECT_EQ(backward[i], reversed);
        EXPECT_TRUE(after_none[i]);
    }
    EXPECT_EQ(forward[0], kEntries);
    EXPECT_EQ(forward[1].size(), 600u);
    EXPECT_EQ(forward[9].size(), 2u);
    EXPECT_EQ(forward[10], (std::vector<Seen>{dir("padded"), dir("end")}));
    EXPECT_EQ(
        forward[2], (std::vector<Seen>{{V, "1", 0, std::string(32, '0')}, dir("a"), dir("c")}));
}

// Previous at the first entry gives none and leaves the reader where it was: the next entry is
// still the second one.
TEST_F(ResourceManifest, PreviousAtTheFirstEntryLeavesThePosition) {
    std::vector<Seen> got;
    bool at_start = false, at_first = false;
    run([&](Storage* storage, ResourceManifestReader* reader) {
        put_file(storage, "/ext/Manifest", "\n  \nV:1\nD:a\nD:b\n");
        ASSERT_TRUE(resource_manifest_reader_open(reader, "/ext/Manifest"));
        at_start = resource_manifest_reader_previous(reader) == nullptr;
        got.push_back(seen(resource_manifest_reader_next(reader)));
        at_first = resource_manifest_reader_previous(reader) == nullptr;
        got.push_back(seen(resource_manifest_reader_next(reader)));
    });
    EXPECT_TRUE(at_start);
    EXPECT_TRUE(at_first);
    EXPECT_EQ(got, (std::vector<Seen>{{V, "1", 0, std::string(32, '0')}, dir("a")}));
}

// Steps in both directions mixed: previous gives the entry before the one last returned, and next
// goes on after the entry previous returned.
TEST_F(ResourceManifest, MixedSteps) {
    std::vector<Seen> got;
    bool none_at_end = false;
    run([&](Storage* storage, ResourceManifestReader* reader) {
        put_file(storage, "/ext/Manifest", "D:a\nD:b\nD:c\nD:d\n");
        ASSERT_TRUE(resource_manifest_reader_open(reader, "/ext/Manifest"));
        auto next = [&] { got.push_back(seen(resource_manifest_reader_next(reader))); };
        auto previous = [&] { got.push_back(seen(resource_manifest_reader_previous(reader))); };
        next();     // a
        next();     // b
        next();     // c
        previous(); // b
        previous(); // a
        next();     // b
        next();     // c
        next();     // d, the last line: the reader now stands at the end of the file
        previous(); // d
        previous(); // c
        next();     // d
        none_at_end = resource_manifest_reader_next(reader) == nullptr;
    });
    const std::vector<std::string> names = {"a", "b", "c", "b", "a", "b", "c", "d", "d", "c", "d"};
    std::vector<Seen> expected;
    for (const auto& name : names)
        expected.push_back(dir(name));
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(none_at_end);
}

// Far from the end, with the backward steps' sectors read ahead of the forward reading: next
// still goes on right after the entry previous returned.
TEST_F(ResourceManifest, NextAfterAFarBackwardWalk) {
    std::string manifest;
    for (int i = 0; i < 400; i++)
        manifest += "D:folder" + std::to_string(i) + (i % 2 ? "\r\n" : "\n");
    std::vector<Seen> got;
    run([&](Storage* storage, ResourceManifestReader* reader) {
        put_file(storage, "/ext/Manifest", manifest);
        ASSERT_TRUE(resource_manifest_reader_open(reader, "/ext/Manifest"));
        walk_forward(reader);
        for (int i = 0; i < 300; i++)
            resource_manifest_reader_previous(reader); // folder399 .. folder100
        for (int i = 0; i < 3; i++)
            got.push_back(seen(resource_manifest_reader_next(reader)));
        got.push_back(seen(resource_manifest_reader_previous(reader)));
        got.push_back(seen(resource_manifest_reader_previous(reader)));
    });
    EXPECT_EQ(
        got,
        (std::vector<Seen>{
            dir("folder101"),
            dir("folder102"),
            dir("folder103"),
            dir("folder102"),
            dir("folder101")}));
}

TEST_F(ResourceManifest, RewindStartsOver) {
    std::vector<Seen> first, again, after_back;
    bool rewound = false;
    run([&](Storage* storage, ResourceManifestReader* reader) {
        put_file(storage, "/ext/Manifest", kManifest);
        ASSERT_TRUE(resource_manifest_reader_open(reader, "/ext/Manifest"));
        first = walk_forward(reader);
        rewound = resource_manifest_rewind(reader);
        // Nothing lies before the start.
        EXPECT_EQ(resource_manifest_reader_previous(reader), nullptr);
        again = walk_forward(reader);
        walk_backward(reader);
        resource_manifest_rewind(reader);
        after_back = walk_forward(reader);
    });
    EXPECT_TRUE(rewound);
    EXPECT_EQ(first, kEntries);
    EXPECT_EQ(again, kEntries);
    EXPECT_EQ(after_back, kEntries);
}

// The entry is cleared by a step that finds nothing, and is the reader's own record.
TEST_F(ResourceManifest, EntryIsClearedAtTheEnd) {
    Seen last{}, cleared{};
    bool same_record = false;
    run([&](Storage* storage, ResourceManifestReader* reader) {
        put_file(storage, "/ext/Manifest", "F:" + kHash + ":99:x\n");
        ASSERT_TRUE(resource_manifest_reader_open(reader, "/ext/Manifest"));
        ResourceManifestEntry* entry = resource_manifest_reader_next(reader);
        last = seen(entry);
        same_record = resource_manifest_reader_previous(reader) == entry;
        resource_manifest_reader_next(reader);
        EXPECT_EQ(resource_manifest_reader_next(reader), nullptr);
        cleared = seen(entry);
    });
    EXPECT_EQ(last, file("x", 99));
    EXPECT_TRUE(same_record);
    EXPECT_EQ(cleared, (Seen{ResourceManifestEntryTypeUnknown, "", 0, std::string(32, '0')}));
}

TEST_F(ResourceManifest, OpenNeedsAnExistingFile) {
    bool missing = true, created = true, reopened = false;
    std::vector<Seen> entries;
    bool none_after_failed_open = false;
    run([&](Storage* storage, ResourceManifestReader* reader) {
        missing = resource_manifest_reader_open(reader, "/ext/Manifest");
        none_after_failed_open = resource_manifest_reader_next(reader) == nullptr &&
                                 resource_manifest_reader_previous(reader) == nullptr;
        // Opening for reading creates nothing.
        created = storage_common_stat(storage, "/ext/Manifest", nullptr) == FSE_OK;
        put_file(storage, "/ext/Other", "D:x\n");
        reopened = resource_manifest_reader_open(reader, "/ext/Other");
        entries = walk_forward(reader);
    });
    EXPECT_FALSE(missing);
    EXPECT_TRUE(none_after_failed_open);
    EXPECT_FALSE(created);
    EXPECT_TRUE(reopened);
    EXPECT_EQ(entries, (std::vector<Seen>{dir("x")}));
}

} // namespace
