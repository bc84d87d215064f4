#pragma once

// Helpers of the tar reader tests: an archive in memory behind the reader's I/O operations,
// a walk that collects every entry with its data, and a builder of header records.

#include "microtar.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tar_test {

// A byte buffer seen through mtar_ops_t. Seeking past the end is allowed, reading past it fails,
// as with a file. Every seek is checked to go to 0 or forward, as compressed archives can only
// seek that way.
struct MemoryArchive {
    std::vector<uint8_t> bytes;
    uint32_t position = 0;
    uint64_t bytes_read = 0;
    int closes = 0;
    int close_result = MTAR_OK;
    bool backward_seek = false;
};

const mtar_ops_t& memory_ops();

struct Entry {
    mtar_header_t header;
    std::vector<uint8_t> data;
};

// How much of each entry's data a walk reads: all of it in pieces of chunk bytes, only the
// first chunk bytes, or none.
enum class DataRead { All, First, None };

struct Walk {
    int result;
    std::vector<Entry> entries;
};

// Walks a whole archive with mtar_foreach. The reader must keep to mtar_read_data's contract
// (counts within the request, 0 only at the end of the data); breaches are test failures.
Walk walk(mtar_t* tar, DataRead data_read = DataRead::All, uint32_t chunk = 700);

// The same over an archive in memory; the reader is closed afterwards.
Walk walk(
    const std::vector<uint8_t>& archive, DataRead data_read = DataRead::All, uint32_t chunk = 700);

using Record = std::array<uint8_t, MTAR_RECORD_SIZE>;

// A ustar header record with the given fields and a correct checksum. Other numeric fields are
// zero, the owner root.
Record ustar_record(const std::string& name, uint32_t size, char type = '0');

// Overwrites a field with raw bytes (padded with NULs up to width); the checksum is not fixed.
void set_field(Record& record, size_t offset, size_t width, const std::string& bytes);

// Writes the unsigned checksum into the record (six octal digits, NUL, space).
void fix_checksum(Record& record);

// Appends a header and its data padded to whole records.
void append_entry(
    std::vector<uint8_t>& archive, const Record& header, const std::vector<uint8_t>& data);

// Appends the end of the archive: two zero records.
void append_end(std::vector<uint8_t>& archive);

} // namespace tar_test
