// Damaged and hostile archives end the walk with an error code, never with a crash, an endless
// walk or a false clean end; odd but valid header forms are read as their writers meant.

#include "microtar.h"
#include "tar_test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using tar_test::append_end;
using tar_test::append_entry;
using tar_test::DataRead;
using tar_test::fix_checksum;
using tar_test::Record;
using tar_test::set_field;
using tar_test::ustar_record;

constexpr size_t SizeField = 124;
constexpr size_t ModeField = 100;
constexpr size_t MtimeField = 136;
constexpr size_t ChecksumField = 148;

const std::vector<uint8_t> hello = {'h', 'e', 'l', 'l', 'o'};

std::vector<uint8_t> archive_of(const Record& record, const std::vector<uint8_t>& data = hello) {
    std::vector<uint8_t> archive;
    append_entry(archive, record, data);
    append_end(archive);
    return archive;
}

Record with_field(const std::string& name, size_t offset, size_t width, const std::string& bytes) {
    Record record = ustar_record(name, 5);
    set_field(record, offset, width, bytes);
    fix_checksum(record);
    return record;
}

struct HostileCase {
    const char* name;
    std::function<std::vector<uint8_t>()> archive;
    DataRead data_read;
    int result;
    size_t entries; // walked before the walk ended
};

void PrintTo(const HostileCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<HostileCase> hostile_cases() {
    return {
        {"bad_checksum",
         [] {
             Record record = ustar_record("a.txt", 5);
             record[0] = 'b';
             return archive_of(record);
         },
         DataRead::All,
         MTAR_ERR_CHECKSUM,
         0},
        {"bad_checksum_in_second_header",
         [] {
             std::vector<uint8_t> archive;
             append_entry(archive, ustar_record("a.txt", 5), hello);
             Record second = ustar_record("b.txt", 5);
             second[124 + 10] = '4';
             append_entry(archive, second, hello);
             append_end(archive);
             return archive;
         },
         DataRead::All,
         MTAR_ERR_CHECKSUM,
         1},
        {"checksum_not_octal",
         [] {
             Record record = ustar_record("a.txt", 5);
             set_field(record, ChecksumField, 8, "01x234");
             return archive_of(record);
         },
         DataRead::All,
         MTAR_ERR_CHECKSUM,
         0},
        {"checksum_blank",
         [] {
             Record record = ustar_record("a.txt", 5);
             set_field(record, ChecksumField, 8, "        ");
             return archive_of(record);
         },
         DataRead::All,
         MTAR_ERR_CHECKSUM,
         0},
        // Not the end record: the rest of the header is there.
        {"checksum_field_zeroed",
         [] {
             Record record = ustar_record("a.txt", 5);
             set_field(record, ChecksumField, 8, "");
             return archive_of(record);
         },
         DataRead::All,
         MTAR_ERR_CHECKSUM,
         0},
        // Bytes above 127 summed as signed chars, as some old writers did.
        {"signed_checksum",
         [] {
             Record record = ustar_record("caf\xc3\xa9.txt", 5);
             int sum = 0;
             for (size_t i = 0; i < record.size(); i++) {
                 const bool in_field = i >= ChecksumField && i < ChecksumField + 8;
                 sum += in_field ? ' ' : static_cast<int8_t>(record[i]);
             }
             char digits[8];
             snprintf(digits, sizeof(digits), "%06o", sum);
             set_field(record, ChecksumField, 8, digits);
             return archive_of(record);
         },
         DataRead::All,
         MTAR_ERR_CHECKSUM,
         0},
        {"size_not_octal",
         [] { return archive_of(with_field("a.txt", SizeField, 12, "00000000009")); },
         DataRead::All,
         MTAR_ERR_HEADER,
         0},
        {"size_base256",
         [] {
             return archive_of(with_field(
                 "a.txt", SizeField, 12, std::string("\x80\0\0\0\0\0\0\0\0\0\0\x05", 12)));
         },
         DataRead::All,
         MTAR_ERR_HEADER,
         0},
        {"digits_after_the_terminator",
         [] { return archive_of(with_field("a.txt", SizeField, 12, "0000005 123")); },
         DataRead::All,
         MTAR_ERR_HEADER,
         0},
        {"size_beyond_32_bits",
         [] { return archive_of(with_field("a.txt", SizeField, 12, "77777777777")); },
         DataRead::None,
         MTAR_ERR_HEADER,
         0},
        // The largest 32-bit size: its data would end past the 4 GiB reach of the positions.
        {"size_reaching_past_4GiB",
         [] { return archive_of(with_field("a.txt", SizeField, 12, "37777777777")); },
         DataRead::None,
         MTAR_ERR_HEADER,
         0},
        {"mode_not_octal",
         [] { return archive_of(with_field("a.txt", ModeField, 8, "0644 x")); },
         DataRead::All,
         MTAR_ERR_HEADER,
         0},
        {"mtime_not_octal",
         [] { return archive_of(with_field("a.txt", MtimeField, 12, "abc")); },
         DataRead::All,
         MTAR_ERR_HEADER,
         0},
        {"size_past_the_end_read",
         [] { return archive_of(ustar_record("big.bin", 100000), hello); },
         DataRead::All,
         MTAR_ERR_READ,
         0},
        {"size_past_the_end_skipped",
         [] { return archive_of(ustar_record("big.bin", 100000), hello); },
         DataRead::None,
         MTAR_ERR_READ,
         1},
        {"truncated_header",
         [] {
             const Record record = ustar_record("a.txt", 5);
             return std::vector<uint8_t>(record.begin(), record.begin() + 300);
         },
         DataRead::All,
         MTAR_ERR_READ,
         0},
        {"truncated_data",
         [] {
             std::vector<uint8_t> archive;
             append_entry(archive, ustar_record("a.bin", 1000), std::vector<uint8_t>(600, 7));
             archive.resize(512 + 600);
             return archive;
         },
         DataRead::All,
         MTAR_ERR_READ,
         0},
        {"no_end_record",
         [] {
             std::vector<uint8_t> archive;
             append_entry(archive, ustar_record("a.txt", 5), hello);
             return archive;
         },
         DataRead::All,
         MTAR_ERR_READ,
         1},
        {"empty_file", [] { return std::vector<uint8_t>(); }, DataRead::All, MTAR_ERR_READ, 0},
        {"only_the_end_record",
         [] {
             std::vector<uint8_t> archive;
             append_end(archive);
             return archive;
         },
         DataRead::All,
         MTAR_OK,
         0},
        {"lone_zero_record",
         [] { return std::vector<uint8_t>(512, 0); },
         DataRead::All,
         MTAR_OK,
         0},
        {"garbage_after_the_end",
         [] {
             std::vector<uint8_t> archive;
             append_entry(archive, ustar_record("a.txt", 5), hello);
             archive.resize(archive.size() + 512);
             archive.resize(archive.size() + 512, 0xa5);
             return archive;
         },
         DataRead::All,
         MTAR_OK,
         1},
    };
}

class MicrotarHostile : public testing::TestWithParam<HostileCase> {};

TEST_P(MicrotarHostile, EndsTheWalkAsExpected) {
    const HostileCase& c = GetParam();
    const tar_test::Walk result = tar_test::walk(c.archive(), c.data_read);
    EXPECT_EQ(result.result, c.result);
    EXPECT_EQ(result.entries.size(), c.entries);
}

INSTANTIATE_TEST_SUITE_P(
    Archives,
    MicrotarHostile,
    testing::ValuesIn(hostile_cases()),
    [](const testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

TEST(MicrotarHostile, EndlessZeroRecordsAreNotRead) {
    tar_test::MemoryArchive archive;
    append_entry(archive.bytes, ustar_record("a.txt", 5), hello);
    archive.bytes.resize(archive.bytes.size() + 10000 * 512);
    mtar_t tar;
    ASSERT_EQ(mtar_init(&tar, 'r', &tar_test::memory_ops(), &archive), MTAR_OK);
    const tar_test::Walk result = tar_test::walk(&tar);
    EXPECT_EQ(result.result, MTAR_OK);
    EXPECT_EQ(result.entries.size(), 1u);
    // Header, data and the first zero record.
    EXPECT_EQ(archive.bytes_read, 512u + 5u + 512u);
}

// Header forms that are odd but valid, and the names they carry.
struct FormCase {
    const char* name;
    std::function<Record()> record;
    std::string entry_name;
    uint32_t size;
    char type;
    uint32_t mode;
};

void PrintTo(const FormCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<FormCase> form_cases() {
    const std::string name100(100, 'n');
    const std::string prefix155(155, 'p');
    return {
        {"leading_spaces",
         [] { return with_field("a.txt", SizeField, 12, "       5 "); },
         "a.txt",
         5,
         '0',
         0644},
        {"digits_filling_the_field",
         [] { return with_field("a.txt", SizeField, 12, "000000000005"); },
         "a.txt",
         5,
         '0',
         0644},
        {"blank_mode", [] { return with_field("a.txt", ModeField, 8, ""); }, "a.txt", 5, '0', 0},
        {"empty_type_is_regular",
         [] {
             Record record = ustar_record("a.txt", 5, '\0');
             return record;
         },
         "a.txt",
         5,
         '0',
         0644},
        {"full_name_and_prefix_without_nul",
         [=] {
             Record record = ustar_record(name100, 5);
             set_field(record, 345, 155, prefix155);
             fix_checksum(record);
             return record;
         },
         prefix155 + "/" + name100,
         5,
         '0',
         0644},
        {"prefix_ending_in_slash",
         [] {
             Record record = ustar_record("file.txt", 5);
             set_field(record, 345, 155, "some/dir/");
             fix_checksum(record);
             return record;
         },
         "some/dir/file.txt",
         5,
         '0',
         0644},
        // The GNU form keeps other data where ustar has its prefix.
        {"gnu_magic_has_no_prefix",
         [] {
             Record record = ustar_record("file.txt", 5);
             set_field(record, 257, 8, std::string("ustar  \0", 8));
             set_field(record, 345, 155, "not/a/prefix");
             fix_checksum(record);
             return record;
         },
         "file.txt",
         5,
         '0',
         0644},
        {"pre_posix_header_has_no_prefix",
         [] {
             Record record = ustar_record("file.txt", 5);
             set_field(record, 257, 8, "");
             set_field(record, 345, 155, "not/a/prefix");
             fix_checksum(record);
             return record;
         },
         "file.txt",
         5,
         '0',
         0644},
        {"high_bytes_summed_unsigned",
         [] { return ustar_record("caf\xc3\xa9.txt", 5); },
         "caf\xc3\xa9.txt",
         5,
         '0',
         0644},
        {"symlink_with_full_linkname",
         [=] {
             Record record = ustar_record("link", 0, '2');
             set_field(record, 157, 100, name100);
             fix_checksum(record);
             return record;
         },
         "link",
         0,
         '2',
         0644},
    };
}

class MicrotarHeaderForm : public testing::TestWithParam<FormCase> {};

TEST_P(MicrotarHeaderForm, IsReadAsMeant) {
    const FormCase& c = GetParam();
    const std::vector<uint8_t> data(c.size, 'x');
    const tar_test::Walk result = tar_test::walk(archive_of(c.record(), data));
    EXPECT_EQ(result.result, MTAR_OK);
    ASSERT_EQ(result.entries.size(), 1u);
    const mtar_header_t& header = result.entries[0].header;
    EXPECT_EQ(std::string(header.name), c.entry_name);
    EXPECT_EQ(header.size, c.size);
    EXPECT_EQ(header.type, c.type);
    EXPECT_EQ(header.mode, c.mode);
    EXPECT_EQ(result.entries[0].data, data);
    if (c.type == '2') {
        EXPECT_EQ(std::string(header.linkname), std::string(100, 'n'));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Headers,
    MicrotarHeaderForm,
    testing::ValuesIn(form_cases()),
    [](const testing::TestParamInfo<FormCase>& info) { return std::string(info.param.name); });

} // namespace
