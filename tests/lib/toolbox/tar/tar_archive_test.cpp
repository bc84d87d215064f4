// The tar archive layer on a simulated card: opening in each mode, the walk and its end, the
// entry filter, names that would leave the destination, the open retries of a target file,
// progress, and damaged archives (which fail and keep what was extracted before).
#include <gtest/gtest.h>

#include <kova/core/log.h>
#include <toolbox/tar/tar_archive.h>

#include "storage_fixture.h"
#include "support/tar_support.h"

using namespace tar_test;

namespace {

struct Unpack {
    bool opened = false;
    bool result = false;
    uint64_t processed = 0, total = 0; // the read progress after the walk
};

// Opens /ext/<archive> in mode and unpacks it into /ext/out (made first).
Unpack unpack(
    Storage* storage,
    const char* archive_path,
    TarOpenMode mode = TarOpenModeRead,
    tar_unpack_file_cb callback = nullptr,
    void* context = nullptr) {
    Unpack u;
    storage_simply_mkdir(storage, "/ext/out");
    TarArchive* archive = tar_archive_alloc(storage);
    tar_archive_set_file_callback(archive, callback, context);
    u.opened = tar_archive_open(archive, archive_path, mode);
    if (u.opened) {
        u.result = tar_archive_unpack_to(archive, "/ext/out", nullptr);
        tar_archive_get_read_progress(archive, &u.processed, &u.total);
    }
    tar_archive_free(archive);
    return u;
}

// 11 bytes long, the number the "Extracting 11 bytes" log line below depends on. In an archive it
// takes one 512-byte record after its header.
const std::string kSmall = "small file\n";

TEST(TarArchive, EmptyArchiveSucceedsAndCreatesNothing) {
    CardBoard card;
    // Two 512-byte zero records, the end mark of a tar with no entry before it.
    card.put_ext("/a.tar", std::string(1024, '\0'));
    Unpack u;
    // The result is handed out through a captured variable, as the checks run after card.run has
    // returned. The other tests pass their results out the same way.
    card.run([&](Storage* storage) { u = unpack(storage, "/ext/a.tar"); });
    EXPECT_TRUE(u.opened);
    EXPECT_TRUE(u.result);
    EXPECT_EQ(card.ext_tree("out"), Tree{});
    // The "Restoring" line belongs to the start of the walk and not to an entry, so it is expected
    // even here.
    EXPECT_EQ(card.tar_log(), "Restoring '/ext/out'\n");
}

TEST(TarArchive, ExtractsFoldersAndFilesWithTheirLogLines) {
    CardBoard card;
    // 40000 bytes fill 78 records and 64 bytes of a 79th, so the walk has to step over 448 bytes
    // of padding to find the header of d/empty.
    const std::string big = pattern(40000, 1);
    // The type '\0' of top.txt is the old tar mark for a regular file and must be extracted like
    // one. d/empty has no data record at all, so the next header follows its own directly.
    card.put_ext(
        "/a.tar",
        ustar_archive({
            {.name = "d/", .type = '5'},
            {.name = "d/big.bin", .data = big},
            {.name = "d/empty", .data = ""},
            {.name = "top.txt", .type = '\0', .data = kSmall},
        }));
    Unpack u;
    card.run([&](Storage* storage) {
        // The "Extracting" lines need the debug level: the tests that leave the level alone
        // extract files as well and expect logs without these lines.
        kova_log_set_level(KovaLogLevelDebug);
        u = unpack(storage, "/ext/a.tar");
    });
    EXPECT_TRUE(u.result);
    EXPECT_EQ(
        card.ext_tree("out"),
        (Tree{
            {"d", "dir"},
            {"d/big.bin", "file:" + big},
            {"d/empty", "file:"},
            {"top.txt", "file:" + kSmall}}));
    // The folder d/ gets no line of its own; only the three files do, with the size from the
    // header, before padding.
    EXPECT_EQ(
        card.tar_log(),
        "Restoring '/ext/out'\n"
        "Extracting 40000 bytes to 'd/big.bin'\n"
        "Extracting 0 bytes to 'd/empty'\n"
        "Extracting 11 bytes to 'top.txt'\n");
}

TEST(TarArchive, CallbackRefusingEverythingSkipsEveryEntry) {
    CardBoard card;
    card.put_ext(
        "/a.tar",
        ustar_archive({{.name = "d/", .type = '5'}, {.name = "d/f.txt", .data = kSmall}}));
    std::vector<std::pair<std::string, bool>> seen;
    Unpack u;
    // The lambda captures nothing so that it converts to the plain function pointer the archive
    // takes; the vector reaches it through context. Naming seen inside decltype needs no capture,
    // as it is not evaluated.
    card.run([&](Storage* storage) {
        u = unpack(
            storage,
            "/ext/a.tar",
            TarOpenModeRead,
            [](const char* name, bool is_directory, void* context) {
                static_cast<decltype(seen)*>(context)->push_back({name, is_directory});
                return false;
            },
            &seen);
    });
    // Refusing an entry is not an error, so the walk still succeeds with every entry turned down.
    EXPECT_TRUE(u.result);
    // Names arrive as stored, with the folder's trailing slash. d/f.txt is still offered although
    // its folder was refused: a refused folder does not take its contents with it.
    EXPECT_EQ(seen, (decltype(seen){{"d/", true}, {"d/f.txt", false}}));
    EXPECT_EQ(card.ext_tree("out"), Tree{});
    EXPECT_EQ(
        card.tar_log(),
        "Restoring '/ext/out'\n"
        "filter: skipping entry \"d/\"\n"
        "filter: skipping entry \"d/f.txt\"\n");
}

// Every name is kept below the destination: a leading "/" and "." components are dropped,
// ".." anywhere and names that clean up to nothing are skipped; the root folder ("/", or "./" as
// `tar -C DIR .` writes it) is passed over without a word.
TEST(TarArchive, NamesStayBelowTheDestination) {
    CardBoard card;
    card.put_ext("/victim.txt", "keep");
    card.put_ext(
        "/a.tar",
        ustar_archive({
            {.name = "../victim.txt", .data = "overwritten"},
            {.name = "ok/", .type = '5'},
            {.name = "ok/../../victim.txt", .data = "overwritten"},
            {.name = "ok/..", .type = '5'},
            {.name = "ok\\..\\..\\victim.txt", .data = "overwritten"},
            {.name = "ok/a/../b.txt", .data = "x"},
            {.name = "/abs/", .type = '5'},
            {.name = "/abs/f.txt", .data = "absolute"},
            {.name = "./ok/./c.txt", .data = "dotted"},
            {.name = "", .data = "no name"},
            {.name = "/", .type = '5'},
            {.name = "./", .type = '5'},
            {.name = "././/.", .data = "dots"},
        }));
    Unpack u;
    std::string victim;
    card.run([&](Storage* storage) {
        u = unpack(storage, "/ext/a.tar");
        victim = storage_test::get_file(storage, "/ext/victim.txt");
    });
    EXPECT_TRUE(u.result);
    EXPECT_EQ(victim, "keep");
    EXPECT_EQ(
        card.ext_tree("out"),
        (Tree{
            {"ok", "dir"},
            {"abs", "dir"},
            {"abs/f.txt", "file:absolute"},
            {"ok/c.txt", "file:dotted"}}));
    EXPECT_EQ(
        card.tar_log(),
        "Restoring '/ext/out'\n"
        "filter: skipping entry \"../victim.txt\"\n"
        "filter: skipping entry \"ok/../../victim.txt\"\n"
        "filter: skipping entry \"ok/..\"\n"
        "filter: skipping entry \"ok\\..\\..\\victim.txt\"\n"
        "filter: skipping entry \"ok/a/../b.txt\"\n"
        "filter: skipping entry \"\"\n"
        "filter: skipping entry \"././/.\"\n");
}

TEST(TarArchive, UnsupportedTypesAreLeftOutAndTheWalkGoesOn) {
    CardBoard card;
    // The contig entry carries 11 bytes of data, so its record must be passed over as well;
    // otherwise the walk would take data for the header of after.txt.
    card.put_ext(
        "/a.tar",
        ustar_archive({
            {.name = "link", .type = '2'},
            {.name = "hard", .type = '1'},
            {.name = "chr", .type = '3'},
            {.name = "blk", .type = '4'},
            {.name = "fifo", .type = '6'},
            {.name = "contig", .type = '7', .data = kSmall},
            {.name = "after.txt", .data = kSmall},
        }));
    Unpack u;
    card.run([&](Storage* storage) { u = unpack(storage, "/ext/a.tar"); });
    // An unsupported type is only a warning and does not change the result.
    EXPECT_TRUE(u.result);
    EXPECT_EQ(card.ext_tree("out"), (Tree{{"after.txt", "file:" + kSmall}}));
    std::string expected = "Restoring '/ext/out'\n";
    for (const char* name : {"link", "hard", "chr", "blk", "fifo", "contig"})
        expected += std::string("not extracting unsupported type \"") + name + "\"\n";
    EXPECT_EQ(card.tar_log(), expected);
}

TEST(TarArchive, NameConverterRewritesFileNamesBelowTheDestination) {
    CardBoard card;
    card.put_ext(
        "/a.tar",
        ustar_archive({
            {.name = "d/", .type = '5'},
            {.name = "d/f.txt", .data = "f"},
            {.name = "d/g.txt", .data = "g"},
        }));
    bool result = false;
    // Written out instead of calling unpack(), which passes no name converter.
    card.run([&](Storage* storage) {
        storage_simply_mkdir(storage, "/ext/out");
        TarArchive* archive = tar_archive_alloc(storage);
        tar_archive_open(archive, "/ext/a.tar", TarOpenModeRead);
        // The converter changes the string in place. It is a plain function pointer without a
        // context argument, so the lambda cannot capture.
        result = tar_archive_unpack_to(archive, "/ext/out", [](KovaString* name) {
            // The rewritten name is held to the same rule as the stored one.
            if (kova_string_cmp_str(name, "d/g.txt") == 0)
                kova_string_set_str(name, "../../escaped.txt");
            else
                kova_string_cat_str(name, ".new");
        });
        tar_archive_free(archive);
    });
    EXPECT_TRUE(result);
    // The folder is still called d, which shows that the converter is applied to files only.
    // d/g.txt is missing because its new name contains "..", and that skip leaves the result true.
    EXPECT_EQ(card.ext_tree("out"), (Tree{{"d", "dir"}, {"d/f.txt.new", "file:f"}}));
    // The tree of out cannot show a file written above it, so the whole card is searched too.
    EXPECT_FALSE(card.ext_tree("").count("escaped.txt"));
}

// A target that cannot be opened (a folder has its name) is tried ten times, 25 ms apart, and
// then ends the walk; what came before stays.
TEST(TarArchive, TargetThatWillNotOpenIsRetriedTenTimes) {
    CardBoard card;
    card.put_ext(
        "/a.tar",
        ustar_archive({
            {.name = "first.txt", .data = kSmall},
            {.name = "x/", .type = '5'},
            {.name = "x", .data = "blocked"},
            {.name = "never.txt", .data = kSmall},
        }));
    Unpack u;
    card.run([&](Storage* storage) { u = unpack(storage, "/ext/a.tar"); });
    EXPECT_FALSE(u.result);
    EXPECT_EQ(card.ext_tree("out"), (Tree{{"first.txt", "file:" + kSmall}, {"x", "dir"}}));
    std::string expected = "Restoring '/ext/out'\n";
    for (int left = 9; left >= 0; left--)
        expected += "Failed to open '/ext/out/x', reties: " + std::to_string(left) + "\n";
    expected += "Failed to create '/ext/out/x': access denied\n";
    EXPECT_EQ(card.tar_log(), expected);
    // The ticks of the retry lines: each attempt follows the previous one's 25 ms wait and the
    // attempt's own work (the request to the storage thread, the path's walk: over a
    // millisecond).
    std::vector<unsigned long> ticks;
    const std::string& log = card.log();
    for (size_t at = 0; (at = log.find("Failed to open", at)) != std::string::npos; at++) {
        size_t line = log.rfind("\r\n", at);
        line = line == std::string::npos ? 0 : line + 2;
        ticks.push_back(std::stoul(log.substr(line)));
    }
    ASSERT_EQ(ticks.size(), 10u);
    for (size_t i = 1; i < ticks.size(); i++) {
        EXPECT_GE(ticks[i] - ticks[i - 1], 25u) << i;
        EXPECT_LE(ticks[i] - ticks[i - 1], 27u) << i;
    }
}

// An entry whose path is the open archive's own: the open of the target is refused at once
// (the walking thread holds that path itself), so the retries run out instead of the walk
// waiting for ever, and the archive is left as it was.
TEST(TarArchive, EntryNamedLikeTheOpenArchiveIsRetriedThenFails) {
    CardBoard card;
    // The copy is kept to compare the file on the card with it after the walk.
    std::string archive = ustar_archive({
        {.name = "first.txt", .data = kSmall},
        {.name = "a.tar", .data = "would overwrite the archive"},
    });
    card.put_ext("/a.tar", archive);
    // result starts as true, so the check for false passes only if the walk really ran and
    // reported a failure.
    bool opened = false, result = true;
    card.run([&](Storage* storage) {
        TarArchive* tar = tar_archive_alloc(storage);
        opened = tar_archive_open(tar, "/ext/a.tar", TarOpenModeRead);
        // The destination is /ext itself and not /ext/out, which is what makes the entry a.tar
        // resolve to the path of the open archive.
        if (opened)
            result = tar_archive_unpack_to(tar, "/ext", nullptr);
        tar_archive_free(tar);
    });
    EXPECT_TRUE(opened);
    EXPECT_FALSE(result);
    Tree tree = card.ext_tree("");
    EXPECT_EQ(tree["first.txt"], "file:" + kSmall);
    EXPECT_EQ(tree["a.tar"], "file:" + archive);
    // Finding the line with 0 tries left shows that the walk used up its retries and then gave up.
    EXPECT_NE(card.tar_log().find("Failed to open '/ext/a.tar', reties: 0\n"), std::string::npos)
        << card.tar_log();
}

TEST(TarArchive, OpenModes) {
    CardBoard card;
    card.put_ext("/a.tar", ustar_archive({{.name = "f.txt", .data = kSmall}}));
    // A plain tar under a container's name: the refusal has to come from the contents and not from
    // the path. The three bytes of short.hs end before a container header is complete.
    card.put_ext("/not.hs", ustar_archive({{.name = "f.txt", .data = kSmall}}));
    card.put_ext("/short.hs", "HSD");
    // Each flag and number starts at a value its check would reject, so a step that did not run
    // cannot pass unnoticed.
    bool x_opened = true, x_created = true, missing = true, not_hsds = true, short_hsds = true;
    bool w_opened = false, w_progress = true, closed_progress = true, r_progress = false;
    uint64_t w_size = 1, processed = 1, total = 0;
    card.run([&](Storage* storage) {
        TarArchive* archive = tar_archive_alloc(storage);
        // Asked before any open, when there is no file to report on, so the call must return
        // false.
        closed_progress = tar_archive_get_read_progress(archive, &processed, &total);
        // A mode outside the enum must be refused before the file is touched; the next line checks
        // that no empty x.tar was left behind.
        x_opened = tar_archive_open(archive, "/ext/x.tar", (TarOpenMode)'x');
        x_created = storage_file_exists(storage, "/ext/x.tar");
        missing = tar_archive_open(archive, "/ext/missing.tar", TarOpenModeRead);
        not_hsds = tar_archive_open(archive, "/ext/not.hs", TarOpenModeReadHeatshrink);
        short_hsds = tar_archive_open(archive, "/ext/short.hs", TarOpenModeReadHeatshrink);
        // After each refusal the archive can be opened again.
        r_progress = tar_archive_open(archive, "/ext/a.tar", TarOpenModeRead) &&
                     tar_archive_get_read_progress(archive, &processed, &total);
        tar_archive_free(archive);

        // The first archive is freed before this one opens the same path, since until then the
        // thread still holds a.tar for reading.
        archive = tar_archive_alloc(storage);
        w_opened = tar_archive_open(archive, "/ext/a.tar", TarOpenModeWrite);
        // Progress is for reading only and is refused in write mode. The null outputs leave
        // processed and total as the read case set them, for the checks below.
        w_progress = tar_archive_get_read_progress(archive, nullptr, nullptr);
        tar_archive_free(archive);
        FileInfo info{};
        storage_common_stat(storage, "/ext/a.tar", &info);
        w_size = info.size;
    });
    EXPECT_FALSE(closed_progress);
    EXPECT_FALSE(x_opened);
    EXPECT_FALSE(x_created);
    EXPECT_FALSE(missing);
    EXPECT_FALSE(not_hsds);
    EXPECT_FALSE(short_hsds);
    EXPECT_TRUE(r_progress);
    // Opening a plain archive reads none of it: the position is still 0 before the walk.
    EXPECT_EQ(processed, 0u);
    // 512 for the header, 512 for the 11 bytes with their padding and 1024 for the two end
    // records.
    EXPECT_EQ(total, 2048u);
    EXPECT_TRUE(w_opened);
    EXPECT_FALSE(w_progress);
    EXPECT_EQ(w_size, 0u); // created anew
}

// The callback sees the read position move through the file up to the last entry's header.
TEST(TarArchive, ProgressFollowsTheReadPosition) {
    for (bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "compressed" : "plain");
        CardBoard card;
        std::string tar = ustar_archive({
            {.name = "a.bin", .data = pattern(100000, 2)},
            {.name = "b.bin", .data = pattern(70000, 3)},
            {.name = "c.txt", .data = kSmall},
        });
        std::string stored = compressed ? hsds_container(tar, 11, 4) : tar;
        card.put_ext("/a.tar", stored);
        // The callback gets a single context pointer, so the archive to ask and the place for the
        // answers travel together in this struct.
        struct Seen {
            TarArchive* archive;
            std::vector<uint64_t> processed;
            uint64_t total = 0;
        } seen{};
        bool result = false;
        card.run([&](Storage* storage) {
            storage_simply_mkdir(storage, "/ext/out");
            // Stored in seen before the walk, because the callback reads the archive from there.
            seen.archive = tar_archive_alloc(storage);
            tar_archive_set_file_callback(
                seen.archive,
                [](const char*, bool, void* context) {
                    Seen* s = static_cast<Seen*>(context);
                    uint64_t processed = 0;
                    // At this moment the entry's header has been read and its data has not, which
                    // fixes the positions expected below.
                    tar_archive_get_read_progress(s->archive, &processed, &s->total);
                    s->processed.push_back(processed);
                    return true;
                },
                &seen);
            tar_archive_open(
                seen.archive,
                "/ext/a.tar",
                compressed ? TarOpenModeReadHeatshrink : TarOpenModeRead);
            result = tar_archive_unpack_to(seen.archive, "/ext/out", nullptr);
            tar_archive_free(seen.archive);
        });
        EXPECT_TRUE(result);
        // The total is the size of the stored file, for the container its compressed size and not
        // that of the tar inside it.
        EXPECT_EQ(seen.total, stored.size());
        ASSERT_EQ(seen.processed.size(), 3u);
        if (compressed) {
            // Compressed bytes are read ahead in 16 KiB pieces.
            EXPECT_GT(seen.processed[0], 0u);
            // Because of the read-ahead only bounds can be checked. The first two positions may be
            // equal, as one piece can hold more than one header, but by the third entry more must
            // have been read.
            EXPECT_LE(seen.processed[0], stored.size());
            EXPECT_LE(seen.processed[0], seen.processed[1]);
            EXPECT_LT(seen.processed[1], seen.processed[2]);
            EXPECT_LE(seen.processed[2], stored.size());
        } else {
            // 100000 bytes pad to 196 records, 100352 bytes, so the second header ends at 101376.
            // 70000 bytes pad to 70144, and 101376 + 70144 + 512 is 172032.
            EXPECT_EQ(seen.processed, (std::vector<uint64_t>{512, 512 + 100352 + 512, 172032}));
        }
    }
}

// Headers and small entries are read ahead a run of sectors at a time: an archive of many
// small files costs far fewer card reads than it has entries.
TEST(TarArchive, ManySmallEntriesTakeFewCardReads) {
    std::vector<Entry> entries;
    for (int i = 0; i < 60; i++)
        entries.push_back({.name = "f" + std::to_string(i), .data = pattern(300 + i * 13, i)});
    CardBoard card;
    card.put_ext("/a.tar", ustar_archive(entries));
    bool result = false;
    uint64_t reads = 0;
    card.run([&](Storage* storage) {
        storage_simply_mkdir(storage, "/ext/out");
        TarArchive* archive = tar_archive_alloc(storage);
        ASSERT_TRUE(tar_archive_open(archive, "/ext/a.tar", TarOpenModeRead));
        const uint64_t before = card.card_reads();
        result = tar_archive_unpack_to(archive, "/ext/out", nullptr);
        reads = card.card_reads() - before;
        tar_archive_free(archive);
    });
    EXPECT_TRUE(result);
    EXPECT_LT(reads, entries.size() / 2);
    Tree expected;
    for (const Entry& e : entries)
        expected[e.name] = "file:" + e.data;
    EXPECT_EQ(card.ext_tree("out"), expected);
}

// Larger entries are read ahead too, a storage request of whole sectors at a time: one
// multiple-block card command for each such request, however the entries fall.
TEST(TarArchive, AnArchiveIsReadInRequestsOfWholeSectors) {
    std::vector<Entry> entries;
    for (int i = 0; i < 8; i++)
        entries.push_back({.name = "f" + std::to_string(i), .data = pattern(90000 + i * 777, i)});
    const std::string tar = ustar_archive(entries);
    CardBoard card;
    card.put_ext("/a.tar", tar);
    bool result = false;
    uint64_t multiple = 0;
    card.run([&](Storage* storage) {
        storage_simply_mkdir(storage, "/ext/out");
        TarArchive* archive = tar_archive_alloc(storage);
        ASSERT_TRUE(tar_archive_open(archive, "/ext/a.tar", TarOpenModeRead));
        const uint64_t before = card.card_commands(18);
        result = tar_archive_unpack_to(archive, "/ext/out", nullptr);
        multiple = card.card_commands(18) - before;
        tar_archive_free(archive);
    });
    EXPECT_TRUE(result);
    const uint64_t request = 0xFFFF / 512 * 512;
    EXPECT_LE(multiple, (tar.size() + request - 1) / request);
    Tree expected;
    for (const Entry& e : entries)
        expected[e.name] = "file:" + e.data;
    EXPECT_EQ(card.ext_tree("out"), expected);
}

// Damaged archives: the walk fails (or, cut after the end record, succeeds), never hangs, and
// what was extracted before stays.
struct Damage {
    const char* what;
    size_t cut; // bytes of the good archive kept; 0: all
    bool result;
    // The files expected whole. A partly written one is removed before the comparison and is not
    // listed here.
    Tree tree;
};

class TarDamage : public testing::TestWithParam<Damage> {};

const std::string kFirst = pattern(1000, 4);
const std::string kSecond = pattern(5000, 5);

// first.bin: header 0, data 512..1512, padded to 1536; second.bin: header 1536, data 2048..7048,
// padded to 7168; end records 7168..8192.
std::string good_archive() {
    return ustar_archive(
        {{.name = "first.bin", .data = kFirst}, {.name = "second.bin", .data = kSecond}});
}

// Must stay below kFirst and kSecond: globals in one file are built in the order of their
// definitions, and these trees copy the two strings.
const Tree kBoth = {{"first.bin", "file:" + kFirst}, {"second.bin", "file:" + kSecond}};
const Tree kFirstOnly = {{"first.bin", "file:" + kFirst}};

TEST_P(TarDamage, FailsCleanly) {
    const Damage& d = GetParam();
    std::string archive = good_archive();
    if (d.cut)
        archive.resize(d.cut);
    CardBoard card;
    card.put_ext("/a.tar", archive);
    Unpack u;
    card.run([&](Storage* storage) { u = unpack(storage, "/ext/a.tar"); });
    // Even a single byte opens: a plain archive is not looked into before the walk, so all the
    // damage shows up in result.
    EXPECT_TRUE(u.opened);
    EXPECT_EQ(u.result, d.result);
    Tree tree = card.ext_tree("out");
    // A file cut in its data is left as far as it came (there is no clean-up of a partly
    // written file); only whole files are compared.
    for (const auto& [name, whole] : kBoth) {
        // A file is dropped only if what it holds is a true beginning of the good data, so wrong
        // bytes still fail the test. An empty file counts as a beginning, as after the cut at 512.
        // The loop runs over kBoth, so erasing from tree does not disturb it.
        if (tree.count(name) && tree[name] != whole && whole.starts_with(tree[name]))
            tree.erase(name);
    }
    EXPECT_EQ(tree, d.tree);
}

// The cuts fall on and between the record limits. At 1520 the data of first.bin, which ends at
// 1512, is complete, so the file is whole although the walk fails in the padding. At 7400 only 232
// bytes of an end record remain, which is not enough; at 7680 one full zero record is, and the
// walk succeeds without the second.
INSTANTIATE_TEST_SUITE_P(
    Truncated,
    TarDamage,
    testing::Values(
        Damage{"nothing", 1, false, {}},
        Damage{"in the first header", 300, false, {}},
        Damage{"after the first header", 512, false, {}},
        Damage{"in the first data", 900, false, {}},
        Damage{"in the first padding", 1520, false, kFirstOnly},
        Damage{"before the second header", 1536, false, kFirstOnly},
        Damage{"in the second header", 1800, false, kFirstOnly},
        Damage{"in the second data", 5000, false, kFirstOnly},
        Damage{"before the end records", 7168, false, kBoth},
        Damage{"in the first end record", 7400, false, kBoth},
        Damage{"after the first end record", 7680, true, kBoth}),
    [](const testing::TestParamInfo<Damage>& info) { return std::to_string(info.param.cut); });

TEST(TarArchive, BadChecksumEndsTheWalk) {
    CardBoard card;
    // Only the middle header is bad. third.bin is sound, and its absence shows that the walk does
    // not search for the next good header.
    card.put_ext(
        "/a.tar",
        ustar_archive({
            {.name = "first.bin", .data = kFirst},
            {.name = "second.bin", .data = kSecond, .bad_checksum = true},
            {.name = "third.bin", .data = kSmall},
        }));
    Unpack u;
    card.run([&](Storage* storage) { u = unpack(storage, "/ext/a.tar"); });
    EXPECT_FALSE(u.result);
    EXPECT_EQ(card.ext_tree("out"), kFirstOnly);
}

// A size that points past the end of the file fails the walk whether the entry is extracted
// or skipped by the filter.
TEST(TarArchive, SizePastTheEndFails) {
    for (bool skip : {false, true}) {
        SCOPED_TRACE(skip ? "skipped" : "extracted");
        std::string archive = ustar_archive({{.name = "first.bin", .data = kFirst}});
        archive.resize(1536);
        archive += ustar_entry({.name = "long.bin", .data = kSmall, .size = 1 << 20});
        archive += std::string(1024, '\0');
        CardBoard card;
        card.put_ext("/a.tar", archive);
        Unpack u;
        card.run([&](Storage* storage) {
            u = unpack(
                storage,
                "/ext/a.tar",
                TarOpenModeRead,
                [](const char* name, bool, void* context) {
                    return !(*static_cast<bool*>(context) && std::string(name) == "long.bin");
                },
                &skip);
        });
        EXPECT_FALSE(u.result);
        // A skipped entry is passed over by a seek past the end: the position stays the file's.
        EXPECT_EQ(u.total, archive.size());
        EXPECT_LE(u.processed, u.total);
        Tree tree = card.ext_tree("out");
        tree.erase("long.bin"); // partly written when extracted
        EXPECT_EQ(tree, kFirstOnly);
    }
}

// Endless zero records after the end: the walk stops at the first and reads no further.
TEST(TarArchive, StopsAtTheFirstZeroRecord) {
    CardBoard card;
    std::string archive = ustar_archive({{.name = "first.bin", .data = kFirst}});
    archive += std::string(8 << 20, '\0');
    card.put_ext("/a.tar", archive);
    bool result = false;
    uint64_t processed = 0;
    card.run([&](Storage* storage) {
        storage_simply_mkdir(storage, "/ext/out");
        TarArchive* a = tar_archive_alloc(storage);
        tar_archive_open(a, "/ext/a.tar", TarOpenModeRead);
        result = tar_archive_unpack_to(a, "/ext/out", nullptr);
        // Asked after the walk but before the free, while the archive is still open. The total is
        // not wanted, so its pointer is null.
        tar_archive_get_read_progress(a, &processed, nullptr);
        tar_archive_free(a);
    });
    EXPECT_TRUE(result);
    // 1536 is the header and padded data of first.bin, 512 the first zero record. Reading the
    // second one too would give 2560.
    EXPECT_EQ(processed, 1536u + 512u);
    EXPECT_EQ(card.ext_tree("out"), kFirstOnly);
}

// An entry larger than the free space: its write fails, the walk fails, earlier files stay.
TEST(TarArchive, EntryLargerThanTheCardFailsTheWrite) {
    CardBoard card(256 + 1 + 8, 12); // an external volume of 8 MiB
    const std::string big = pattern(12 << 20, 6);
    card.put_bkp(
        "/a.tar",
        ustar_archive({{.name = "first.bin", .data = kFirst}, {.name = "big.bin", .data = big}}));
    Unpack u;
    card.run([&](Storage* storage) {
        storage_simply_mkdir(storage, "/ext/out");
        TarArchive* archive = tar_archive_alloc(storage);
        u.opened = tar_archive_open(archive, "/bkp/a.tar", TarOpenModeRead);
        u.result = tar_archive_unpack_to(archive, "/ext/out", nullptr);
        tar_archive_free(archive);
    });
    EXPECT_TRUE(u.opened);
    EXPECT_FALSE(u.result);
    // The log names the file and the cause, not just the failed walk.
    EXPECT_EQ(
        card.tar_log(),
        "Restoring '/ext/out'\n"
        "Failed to write '/ext/out/big.bin': no space left\n");
    Tree tree = card.ext_tree("out");
    ASSERT_TRUE(tree.count("big.bin"));
    EXPECT_LT(tree["big.bin"].size(), big.size());
    tree.erase("big.bin");
    EXPECT_EQ(tree, kFirstOnly);
}

TEST(TarArchive, CompressedArchiveWithBadParametersFailsTheWalk) {
    CardBoard card;
    std::string container = hsds_container(ustar_archive({{.name = "f", .data = kSmall}}), 8, 4);
    // The open does not reject this value; the failure comes when the walk starts to decode,
    // before the first header is out, so nothing is created.
    container[5] = 16; // window beyond what the decoder takes
    card.put_ext("/a.hs", container);
    Unpack u;
    card.run(
        [&](Storage* storage) { u = unpack(storage, "/ext/a.hs", TarOpenModeReadHeatshrink); });
    EXPECT_TRUE(u.opened);
    EXPECT_FALSE(u.result);
    EXPECT_EQ(card.ext_tree("out"), Tree{});
}

} // namespace
