// Walking a DfuSe image element by element: blocks of one flash page with their page numbers,
// progress, skipped and failed elements, and files whose structure does not match their size.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include "support/dfu_board.h"
#include "support/dfu_writer.h"

using namespace dfu_test;

namespace {

using Sizes = std::vector<std::pair<int, size_t>>;

struct Walk {
    int targets = -1;
    bool result = false;
    DfuFileFault fault = DfuFileFaultNone;
    Recording recording;
};

class DfuWalk : public DfuBoard {
  protected:
    // Puts the image on the card and walks it with the target count the header check gives.
    Walk walk(const Image& image, DfuAddressValidationCb address_cb = nullptr, int refuse = -1) {
        put("fw.dfu", make_dfuse(image).bytes);
        Walk walk;
        walk.recording.refuse_block = refuse;
        run_with_file("fw.dfu", [&](File* file) {
            walk.targets = dfu_file_validate_headers(file, &zel_dfu_params);
            DfuUpdateTask task = recording_task(&walk.recording, address_cb);
            walk.fault = dfu_file_walk_targets(&task, file, uint8_t(walk.targets));
            walk.result = walk.fault == DfuFileFaultNone;
        });
        return walk;
    }
};

std::vector<uint8_t> slice(const std::vector<uint8_t>& bytes, size_t from, size_t size) {
    return {bytes.begin() + long(from), bytes.begin() + long(from + size)};
}

TEST_F(DfuWalk, CutsAnElementIntoPagesWithItsProgress) {
    std::vector<uint8_t> data = pattern(10000, 1);
    Walk w = walk(one_target({Element{kFlashBase, data}}));
    ASSERT_EQ(w.targets, 1);
    EXPECT_TRUE(w.result);
    EXPECT_EQ(block_sizes(w.recording), (Sizes{{0, 8192}, {1, 1808}}));
    EXPECT_EQ(w.recording.progress, (std::vector<int>{0, 81, 100}));
    ASSERT_EQ(w.recording.blocks.size(), 2u);
    EXPECT_EQ(w.recording.blocks[0].data, slice(data, 0, 8192));
    EXPECT_EQ(w.recording.blocks[1].data, slice(data, 8192, 1808));
    EXPECT_EQ(messages(), "Processing update element at 0x08000000, size 10000\n");
}

// Element data lies at any offset in the file; it is still read in runs of whole sectors, four
// pages a storage request, a few card commands for each such run rather than a few a page or one
// a sector, and arrives whole, page by page.
TEST_F(DfuWalk, ReadsPagesInRunsOfSectorsAtAnyOffset) {
    std::vector<Element> elements;
    for (uint32_t i = 0; i < 4; i++)
        elements.push_back({kFlashBase + i * 5 * 8192, pattern(4 * 8192 + i, 10 + i)});
    put("fw.dfu", make_dfuse(one_target(elements)).bytes);
    Walk w;
    uint64_t reads = 0;
    run_with_file("fw.dfu", [&](File* file) {
        w.targets = dfu_file_validate_headers(file, &zel_dfu_params);
        DfuUpdateTask task = recording_task(&w.recording);
        const uint64_t before = card_reads();
        w.result = dfu_file_walk_targets(&task, file, uint8_t(w.targets)) == DfuFileFaultNone;
        reads = card_reads() - before;
    });
    ASSERT_TRUE(w.result);
    std::vector<Block> expected;
    for (uint32_t i = 0; i < 4; i++) {
        for (uint32_t at = 0; at < elements[i].data.size(); at += 8192) {
            const size_t size = std::min<size_t>(8192, elements[i].data.size() - at);
            expected.push_back({uint8_t(i * 5 + at / 8192), slice(elements[i].data, at, size)});
        }
    }
    EXPECT_EQ(w.recording.blocks, expected);
    size_t runs = 0;
    for (const Element& e : elements)
        runs += (e.data.size() + 4 * 8192 - 1) / (4 * 8192);
    EXPECT_LE(reads, 3 * runs + 4);
}

TEST_F(DfuWalk, TakesElementsInFileOrderAcrossTargets) {
    Image image;
    image.targets.push_back(Target{
        {Element{kFlashBase + 2 * kPage, pattern(100, 1)},
         Element{kFlashBase, pattern(kPage, 2)}}});
    image.targets.push_back(Target{{Element{kFlashBase + 8 * kPage, pattern(2 * kPage + 1, 3)}}});
    Walk w = walk(image);
    ASSERT_EQ(w.targets, 2);
    EXPECT_TRUE(w.result);
    EXPECT_EQ(
        block_sizes(w.recording), (Sizes{{2, 100}, {0, 8192}, {8, 8192}, {9, 8192}, {10, 1}}));
    EXPECT_EQ(w.recording.progress, (std::vector<int>{0, 100, 0, 100, 0, 49, 99, 100}));
    EXPECT_EQ(w.recording.blocks[4].data, (std::vector<uint8_t>{pattern(2 * kPage + 1, 3).back()}));
}

TEST_F(DfuWalk, AnEmptyElementIsDoneAtOnce) {
    Walk w =
        walk(one_target({Element{kFlashBase, {}}, Element{kFlashBase + kPage, pattern(5, 1)}}));
    EXPECT_TRUE(w.result);
    EXPECT_EQ(block_sizes(w.recording), (Sizes{{1, 5}}));
    EXPECT_EQ(w.recording.progress, (std::vector<int>{0, 0, 100}));
}

// Elements the page pass would stop at refuse the whole file before any block is handed over,
// wherever they stand in it: the elements in front of them are not written either.
struct BadPlace {
    const char* name;
    uint32_t address;
    uint32_t size;
    DfuAddressValidationCb (*address_cb)(); // NULL: none
    DfuFileFault fault;
};

constexpr uint32_t kFlashEnd = 0x08400000; // the 4 MB flash of the board

DfuAddressValidationCb device_rule() {
    return dfu_file_device_admits;
}

const BadPlace kBadPlaces[] = {
    {"not page-aligned", kFlashBase + 0x100, 100, nullptr, DfuFileFaultElementUnaligned},
    {"aligned to 4 KB only", kFlashBase + 0x1000, 100, nullptr, DfuFileFaultElementUnaligned},
    {"not page-aligned and outside the flash",
     0x20000100,
     100,
     device_rule,
     DfuFileFaultElementUnaligned},
    {"below the flash", kFlashBase - kPage, 100, nullptr, DfuFileFaultPageOutOfReach},
    {"at the end of the flash", kFlashEnd, 100, nullptr, DfuFileFaultPageOutOfReach},
    {"page 256, beyond what a page number holds",
     kFlashBase + 256 * kPage,
     100,
     nullptr,
     DfuFileFaultPageOutOfReach},
    {"page 256 under the device's rule",
     kFlashBase + 256 * kPage,
     100,
     device_rule,
     DfuFileFaultPageOutOfReach},
    {"from page 255 into 256",
     kFlashBase + 255 * kPage,
     2 * kPage,
     device_rule,
     DfuFileFaultPageOutOfReach},
    {"the last page of the flash",
     kFlashEnd - kPage,
     kPage,
     device_rule,
     DfuFileFaultPageOutOfReach},
    {"top of the address space", 0xFFFFE000, 100, nullptr, DfuFileFaultPageOutOfReach},
    {"crossing the end of the flash",
     kFlashEnd - kPage,
     kPage + 1,
     device_rule,
     DfuFileFaultPartlyOutside},
    {"crossing the start of the flash",
     kFlashBase - kPage,
     kPage + 1,
     device_rule,
     DfuFileFaultPartlyOutside},
    {"in the flash, its end refused by the callback",
     kFlashBase + 4 * kPage,
     kPage,
     [] { return refusing(kFlashBase + 5 * kPage); },
     DfuFileFaultPartlyOutside},
    {"in the flash, its start refused by the callback",
     kFlashBase + 4 * kPage,
     kPage + 7,
     [] { return refusing(kFlashBase + 4 * kPage); },
     DfuFileFaultPartlyOutside},
};

void PrintTo(const BadPlace& place, std::ostream* os) {
    *os << place.name;
}

class DfuBadPlace : public DfuWalk, public testing::WithParamInterface<BadPlace> {};

TEST_P(DfuBadPlace, RefusesTheFileBeforeAnyBlock) {
    const BadPlace& bad = GetParam();
    const Element good{kFlashBase, pattern(100, 2)};
    const Element wrong{bad.address, pattern(bad.size, 1)};
    const std::vector<std::vector<Element>> orders = {{wrong, good}, {good, wrong}};
    for (size_t i = 0; i < orders.size(); i++)
        put("f" + std::to_string(i) + ".dfu", make_dfuse(one_target(orders[i])).bytes);
    std::vector<Walk> walks(orders.size());
    run([&](Storage* storage) {
        for (size_t i = 0; i < orders.size(); i++) {
            File* file = open_for_reading(storage, ("/ext/f" + std::to_string(i) + ".dfu").c_str());
            DfuUpdateTask task =
                recording_task(&walks[i].recording, bad.address_cb ? bad.address_cb() : nullptr);
            walks[i].fault = dfu_file_walk_targets(&task, file, 1);
            storage_file_free(file);
        }
    });
    std::string expected;
    for (size_t i = 0; i < orders.size(); i++) {
        SCOPED_TRACE(i == 0 ? "the bad element first" : "the bad element second");
        EXPECT_EQ(walks[i].fault, bad.fault);
        EXPECT_EQ(block_sizes(walks[i].recording), Sizes{});
        EXPECT_EQ(walks[i].recording.progress, std::vector<int>{});
        char line[200];
        std::snprintf(
            line,
            sizeof(line),
            "Target 0: element %zu at 0x%08X, size %u: %s\n",
            i,
            (unsigned)bad.address,
            (unsigned)bad.size,
            dfu_file_fault_text(bad.fault));
        expected += line;
    }
    EXPECT_EQ(messages(), expected);
}

INSTANTIATE_TEST_SUITE_P(Places, DfuBadPlace, testing::ValuesIn(kBadPlaces), [](const auto& info) {
    std::string name = info.param.name;
    for (char& c : name)
        if (!isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
});

// Elements with no byte in the flash are passed over, each with its Warn line, and the elements
// around them are written: below the flash, ending at its start, starting at its end.
TEST_F(DfuWalk, SkipsElementsWhollyOutsideTheFlash) {
    std::vector<uint8_t> second = pattern(300, 2);
    Walk w = walk(
        one_target(
            {Element{kFlashBase, pattern(kPage, 1)},
             Element{0x20000000, pattern(300, 3)},
             Element{kFlashBase - kPage, pattern(kPage, 4)},
             Element{kFlashEnd, pattern(kPage, 5)},
             Element{kFlashBase + 2 * kPage, second}}),
        dfu_file_device_admits);
    EXPECT_TRUE(w.result);
    ASSERT_EQ(block_sizes(w.recording), (Sizes{{0, 8192}, {2, 300}}));
    EXPECT_EQ(w.recording.blocks[1].data, second);
    EXPECT_EQ(w.recording.progress, (std::vector<int>{0, 100, 0, 100, 0, 100, 0, 100, 0, 100}));
    EXPECT_EQ(
        messages(),
        "Processing update element at 0x08000000, size 8192\n"
        "Update task address callback failed for element at 0x20000000, size 300, skipping\n"
        "Update task address callback failed for element at 0x07FFE000, size 8192, skipping\n"
        "Update task address callback failed for element at 0x08400000, size 8192, skipping\n"
        "Processing update element at 0x08004000, size 300\n");
}

// A walk that would end in success with nothing written is refused: the caller would report a
// firmware update that never happened.
struct NothingToWrite {
    const char* name;
    std::function<Image()> image;
};

const NothingToWrite kNothingToWrite[] = {
    {"a target without elements", [] { return one_target({}); }},
    {"two targets without elements",
     [] {
         Image image = one_target({});
         image.targets.push_back(Target{});
         return image;
     }},
    {"only empty elements",
     [] {
         return one_target({Element{kFlashBase, {}}, Element{kFlashBase + kPage, {}}});
     }},
    {"only elements outside the flash",
     [] {
         return one_target(
             {Element{0x20000000, pattern(300, 1)}, Element{kFlashEnd, pattern(10, 2)}});
     }},
};

void PrintTo(const NothingToWrite& c, std::ostream* os) {
    *os << c.name;
}

class DfuNothingToWrite : public DfuWalk, public testing::WithParamInterface<NothingToWrite> {};

TEST_P(DfuNothingToWrite, IsRefused) {
    Walk w = walk(GetParam().image(), dfu_file_device_admits);
    EXPECT_FALSE(w.result);
    EXPECT_EQ(w.fault, DfuFileFaultNothingToWrite);
    EXPECT_EQ(block_sizes(w.recording), Sizes{});
    EXPECT_EQ(messages(), "Nothing to write: no element holds bytes for the flash\n");
}

INSTANTIATE_TEST_SUITE_P(
    Files, DfuNothingToWrite, testing::ValuesIn(kNothingToWrite), [](const auto& info) {
        std::string name = info.param.name;
        for (char& c : name)
            if (!isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

TEST_F(DfuWalk, ARefusedBlockEndsTheWalk) {
    Walk w = walk(
        one_target(
            {Element{kFlashBase, pattern(3 * kPage, 1)},
             Element{kFlashBase + 8 * kPage, pattern(10, 2)}}),
        nullptr,
        1);
    EXPECT_FALSE(w.result);
    EXPECT_EQ(block_sizes(w.recording), (Sizes{{0, 8192}}));
    EXPECT_EQ(w.recording.progress, (std::vector<int>{0, 33}));
    EXPECT_EQ(w.fault, DfuFileFaultPageRefused);
}

TEST_F(DfuWalk, WalksOnlyTheTargetsItIsGiven) {
    Image image;
    image.targets.push_back(Target{{Element{kFlashBase, pattern(10, 1)}}});
    image.targets.push_back(Target{{Element{kFlashBase + kPage, pattern(10, 2)}}});
    put("fw.dfu", make_dfuse(image).bytes);
    Recording recording;
    bool result = false;
    run_with_file("fw.dfu", [&](File* file) {
        DfuUpdateTask task = recording_task(&recording);
        result = dfu_file_process_targets(&task, file, 1);
    });
    EXPECT_TRUE(result);
    EXPECT_EQ(block_sizes(recording), (Sizes{{0, 10}}));
}

// Counts larger than what the file holds are found before anything is handed over, so the
// elements in front of the missing ones are not written either.
TEST_F(DfuWalk, MoreTargetsThanTheFileHoldsFail) {
    Image image = one_target({Element{kFlashBase, pattern(10, 1)}});
    image.declared_targets = 2;
    Walk w = walk(image);
    ASSERT_EQ(w.targets, 2);
    EXPECT_FALSE(w.result);
    EXPECT_EQ(block_sizes(w.recording), Sizes{});
    EXPECT_EQ(messages(), "Target 1: prefix cut short\n");
    EXPECT_EQ(w.fault, DfuFileFaultTargetCutShort);
}

TEST_F(DfuWalk, MoreElementsThanTheTargetHoldsFail) {
    Image image = one_target({Element{kFlashBase, pattern(10, 1)}});
    image.targets[0].declared_elements = 3;
    Walk w = walk(image);
    EXPECT_FALSE(w.result);
    EXPECT_EQ(block_sizes(w.recording), Sizes{});
    EXPECT_EQ(messages(), "Target 0: header of element 1 cut short\n");
    EXPECT_EQ(w.fault, DfuFileFaultElementCutShort);
}

// Files whose checksum and headers are right but that would be written other than they
// describe: refused by the walk before any block is handed over, with the reason logged.
struct Misdescribed {
    const char* name;
    std::function<Image()> image;
    const char* message;
    DfuFileFault fault;
};

const Misdescribed kMisdescribed[] = {
    {"an element leaving 225 bytes of its target in no element",
     [] {
         Image image = one_target({Element{kFlashBase, pattern(1000, 1)}});
         image.targets[0].elements[0].declared_size = 775;
         return image;
     },
     "Target 0: 225 bytes in no element\n",
     DfuFileFaultTargetNotFilled},
    {"a target size beyond its elements",
     [] {
         Image image = one_target({Element{kFlashBase, pattern(100, 1)}});
         image.targets[0].declared_size = 108 + 8;
         return image;
     },
     "Target 0: 8 bytes in no element\n",
     DfuFileFaultTargetNotFilled},
    {"an element beyond its target's size",
     [] {
         Image image = one_target(
             {Element{kFlashBase, pattern(100, 1)}, Element{kFlashBase + kPage, pattern(50, 2)}});
         image.targets[0].declared_size = 108;
         return image;
     },
     "Target 0: element 1 reaches past the target's size\n",
     DfuFileFaultElementPastTarget},
    {"a wrong target signature",
     [] {
         Image image = one_target({Element{kFlashBase, pattern(100, 1)}});
         image.targets[0].signature = "Tarjet";
         return image;
     },
     "Target 0: no target signature\n",
     DfuFileFaultTargetSignature},
    {"two elements at the same address",
     [] {
         return one_target(
             {Element{kFlashBase + kPage, pattern(100, 1)},
              Element{kFlashBase + kPage, pattern(100, 2)}});
     },
     "Target 0: element 1 at 0x08002000 shares a flash page with an earlier one\n",
     DfuFileFaultPageShared},
    {"an element starting in the last page of the one before",
     [] {
         return one_target(
             {Element{kFlashBase, pattern(kPage + 1, 1)},
              Element{kFlashBase + kPage, pattern(100, 2)}});
     },
     "Target 0: element 1 at 0x08002000 shares a flash page with an earlier one\n",
     DfuFileFaultPageShared},
    {"elements of two targets in one page",
     [] {
         Image image = one_target({Element{kFlashBase + 3 * kPage, pattern(10, 1)}});
         image.targets.push_back(Target{{Element{kFlashBase + 3 * kPage, pattern(10, 2)}}});
         return image;
     },
     "Target 1: element 0 at 0x08006000 shares a flash page with an earlier one\n",
     DfuFileFaultPageShared},
};

void PrintTo(const Misdescribed& c, std::ostream* os) {
    *os << c.name;
}

class DfuMisdescribed : public DfuWalk, public testing::WithParamInterface<Misdescribed> {};

TEST_P(DfuMisdescribed, IsRefusedBeforeAnythingIsHandedOver) {
    Image image = GetParam().image();
    Walk w = walk(image);
    ASSERT_EQ(w.targets, (int)image.targets.size());
    EXPECT_FALSE(w.result);
    EXPECT_EQ(block_sizes(w.recording), Sizes{});
    EXPECT_EQ(w.recording.progress, std::vector<int>{});
    EXPECT_EQ(messages(), GetParam().message);
    EXPECT_EQ(w.fault, GetParam().fault);
}

INSTANTIATE_TEST_SUITE_P(
    Files, DfuMisdescribed, testing::ValuesIn(kMisdescribed), [](const auto& info) {
        std::string name = info.param.name;
        for (char& c : name)
            if (!isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

// Elements may come in any order and leave gaps; only sharing a page is refused.
TEST_F(DfuWalk, ElementsInAnyOrderOnTheirOwnPagesAreWritten) {
    Walk w = walk(one_target(
        {Element{kFlashBase + 5 * kPage, pattern(kPage, 1)},
         Element{kFlashBase + 4 * kPage, pattern(kPage, 2)},
         Element{kFlashBase + 6 * kPage, pattern(1, 3)}}));
    EXPECT_TRUE(w.result);
    EXPECT_EQ(block_sizes(w.recording), (Sizes{{5, 8192}, {4, 8192}, {6, 1}}));
}

// An element said to be longer than the data behind it would reach into the suffix (or past the
// file); nothing of it is handed over.
TEST_F(DfuWalk, AnElementPastTheEndOfTheImageFails) {
    const uint32_t extras[] = {1, 16, 17, 100000, 0xFFFFFE00u};
    Image image = one_target({Element{kFlashBase, pattern(100, 1)}});
    std::vector<bool> results;
    std::vector<size_t> blocks;
    for (uint32_t extra : extras) {
        image.targets[0].elements[0].declared_size = 100 + extra;
        put("e" + std::to_string(extra) + ".dfu", make_dfuse(image).bytes);
    }
    run([&](Storage* storage) {
        for (uint32_t extra : extras) {
            File* file =
                open_for_reading(storage, ("/ext/e" + std::to_string(extra) + ".dfu").c_str());
            Recording recording;
            DfuUpdateTask task = recording_task(&recording);
            results.push_back(
                dfu_file_validate_headers(file, &zel_dfu_params) == 1 &&
                dfu_file_process_targets(&task, file, 1));
            blocks.push_back(recording.blocks.size());
            storage_file_free(file);
        }
    });
    EXPECT_EQ(results, std::vector<bool>(5, false));
    EXPECT_EQ(blocks, std::vector<size_t>(5, 0));
}

// The image cut at each point of its structure and given a fresh, correct suffix: the file passes
// both checks, and the walk must still notice what is missing.
TEST_F(DfuWalk, AnImageCutAnywhereFailsTheWalk) {
    Image image = one_target(
        {Element{kFlashBase, pattern(kPage + 5, 1)},
         Element{kFlashBase + 4 * kPage, pattern(40, 2)}});
    const size_t target = 11, first = target + 274, data = first + 8;
    const size_t second = data + kPage + 5;
    const size_t cuts[] = {
        target,
        target + 1,
        target + 200,
        target + 258,
        target + 270,
        first,
        first + 4,
        data,
        data + 1,
        data + kPage,
        data + kPage + 4,
        second,
        second + 7,
        second + 8,
        second + 8 + 39};
    for (size_t cut : cuts) {
        image.cut = cut;
        put("c" + std::to_string(cut) + ".dfu", make_dfuse(image).bytes);
    }
    std::vector<std::pair<int, bool>> checks;
    std::vector<bool> walks;
    run([&](Storage* storage) {
        for (size_t cut : cuts) {
            File* file =
                open_for_reading(storage, ("/ext/c" + std::to_string(cut) + ".dfu").c_str());
            checks.emplace_back(
                dfu_file_validate_headers(file, &zel_dfu_params),
                dfu_file_validate_crc(file, nullptr, nullptr));
            Recording recording;
            DfuUpdateTask task = recording_task(&recording);
            walks.push_back(dfu_file_process_targets(&task, file, 1));
            storage_file_free(file);
        }
    });
    ASSERT_EQ(walks.size(), std::size(cuts));
    for (size_t i = 0; i < walks.size(); i++) {
        EXPECT_EQ(checks[i], std::make_pair(1, true)) << "cut at " << cuts[i];
        EXPECT_FALSE(walks[i]) << "cut at " << cuts[i];
    }
}

TEST_F(DfuWalk, AClosedFileFailsTheWalk) {
    bool result = true;
    run([&](Storage* storage) {
        File* file = storage_file_alloc(storage);
        Recording recording;
        DfuUpdateTask task = recording_task(&recording);
        result = dfu_file_process_targets(&task, file, 1);
        storage_file_free(file);
    });
    EXPECT_FALSE(result);
    EXPECT_EQ(messages(), "Cannot seek to the first target\n");
}

struct Misuse {
    const char* name;
    std::function<void(File*)> call;
};

const Misuse kMisuses[] = {
    {"null task", [](File* f) { dfu_file_process_targets(nullptr, f, 1); }},
    {"null page callback",
     [](File* f) {
         DfuUpdateTask task = {};
         dfu_file_process_targets(&task, f, 1);
     }},
    {"null element task",
     [](File* f) {
         DfuFileElementHeader header = {kFlashBase, 0};
         dfu_file_perform_task_for_update_pages(nullptr, f, &header);
     }},
    {"null element header",
     [](File* f) {
         Recording recording;
         DfuUpdateTask task = recording_task(&recording);
         dfu_file_perform_task_for_update_pages(&task, f, nullptr);
     }},
};

void PrintTo(const Misuse& misuse, std::ostream* os) {
    *os << misuse.name;
}

class DfuMisuse : public DfuBoard, public testing::WithParamInterface<Misuse> {};

TEST_P(DfuMisuse, StopsTheSystem) {
    put("fw.dfu", make_dfuse(one_target({Element{kFlashBase, pattern(10, 1)}})).bytes);
    board.expect_halt(test::Halt::Crash);
    board.run([&] {
        File* file = open_for_reading(storage_test::start_storage(), "/ext/fw.dfu");
        GetParam().call(file);
    });
    EXPECT_TRUE(crashed_with("kova_assert failed")) << board.log();
}

INSTANTIATE_TEST_SUITE_P(Calls, DfuMisuse, testing::ValuesIn(kMisuses), [](const auto& info) {
    std::string name = info.param.name;
    for (char& c : name)
        if (c == ' ')
            c = '_';
    return name;
});

} // namespace
