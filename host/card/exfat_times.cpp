#include "exfat_times.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace vornish_card {

namespace {

constexpr uint32_t kBlock = sim::kSdBlockSize;
constexpr size_t kEntry = 32;

uint32_t le32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
}
uint64_t le64(const uint8_t* p) {
    return le32(p) | (uint64_t)le32(p + 4) << 32;
}

bool ascii_equal_folded(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++) {
        char16_t x = a[i] >= u'a' && a[i] <= u'z' ? a[i] - 32 : a[i];
        char16_t y = b[i] >= u'a' && b[i] <= u'z' ? b[i] - 32 : b[i];
        if (x != y)
            return false;
    }
    return true;
}

std::u16string utf16_of(const std::string& text) {
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        unsigned char lead = (unsigned char)text[i];
        size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : 4;
        char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
        for (size_t k = 1; k < length && i + k < text.size(); k++)
            cp = cp << 6 | ((unsigned char)text[i + k] & 0x3F);
        i += length;
        if (cp > 0xFFFF) {
            cp -= 0x10000;
            out += (char16_t)(0xD800 + (cp >> 10));
            out += (char16_t)(0xDC00 + (cp & 0x3FF));
        } else {
            out += (char16_t)cp;
        }
    }
    return out;
}

// The first entry of the set named `name` among the folder's entries, and its secondary count;
// false when the folder has none.
bool find_set(
    const std::vector<uint8_t>& data, const std::u16string& name, size_t* first, size_t* count) {
    size_t entries = data.size() / kEntry;
    auto entry = [&](size_t i) { return &data[i * kEntry]; };
    for (size_t i = 0; i < entries; i++) {
        const uint8_t* file = entry(i);
        if (file[0] == 0x00)
            break;
        size_t secondaries = file[1];
        if (file[0] != 0x85 || secondaries < 2 || i + secondaries >= entries ||
            entry(i + 1)[0] != 0xC0)
            continue;
        size_t length = entry(i + 1)[3];
        std::u16string found;
        for (size_t k = 2; k <= secondaries && found.size() < length; k++) {
            const uint8_t* part = entry(i + k);
            for (size_t c = 0; c < 15 && found.size() < length; c++)
                found += (char16_t)(part[2 + 2 * c] | part[3 + 2 * c] << 8);
        }
        if (ascii_equal_folded(found, name)) {
            *first = i;
            *count = secondaries;
            return true;
        }
    }
    return false;
}

uint32_t dos_time(std::time_t time) {
    std::tm utc{};
    gmtime_r(&time, &utc);
    if (utc.tm_year < 80)
        return 0x00210000; // 1980-01-01, the earliest the format holds
    return (uint32_t)(utc.tm_year - 80) << 25 | (uint32_t)(utc.tm_mon + 1) << 21 |
           (uint32_t)utc.tm_mday << 16 | (uint32_t)utc.tm_hour << 11 | (uint32_t)utc.tm_min << 5 |
           (uint32_t)utc.tm_sec / 2;
}

std::time_t unix_time(uint32_t dos) {
    std::tm utc{};
    utc.tm_year = (int)(dos >> 25) + 80;
    utc.tm_mon = (int)((dos >> 21) & 15) - 1;
    utc.tm_mday = (int)((dos >> 16) & 31);
    utc.tm_hour = (int)((dos >> 11) & 31);
    utc.tm_min = (int)((dos >> 5) & 63);
    utc.tm_sec = (int)(dos & 31) * 2;
    return timegm(&utc);
}

} // namespace

// The volume a card path lies on: partition 1 is /bkp, partition 2 /ext.
bool ExfatTimes::open_volume(int index) {
    if (index == volume_index_)
        return volume_.exfat;
    flush();
    folders_.clear();
    volume_index_ = index;
    volume_ = Volume{};
    if (store_.block_count() == 0)
        return false;
    uint8_t mbr[kBlock];
    store_.read(0, mbr);
    volume_.start = le32(&mbr[446 + 16 * index + 8]);
    if (mbr[510] != 0x55 || mbr[511] != 0xAA || volume_.start >= store_.block_count())
        return false;
    uint8_t boot[kBlock];
    store_.read(volume_.start, boot);
    if (std::memcmp(&boot[3], "EXFAT   ", 8) != 0 || boot[108] != 9)
        return false;
    volume_.fat = le32(&boot[80]);
    volume_.heap = le32(&boot[88]);
    volume_.root = le32(&boot[96]);
    volume_.cluster_blocks = 1u << boot[109];
    volume_.exfat = true;
    return true;
}

// The blocks of a folder's chain: contiguous for `bytes`, or followed through the FAT.
ExfatTimes::Folder
ExfatTimes::read_folder(std::string name, uint32_t cluster, bool contiguous, uint64_t bytes) {
    Folder folder;
    folder.name = std::move(name);
    uint64_t cluster_bytes = (uint64_t)volume_.cluster_blocks * kBlock;
    uint64_t first_block = volume_.start + volume_.heap;
    for (uint64_t n = 0; cluster >= 2 && cluster < 0xFFFFFFF7u && n < (1u << 20); n++) {
        for (uint32_t b = 0; b < volume_.cluster_blocks; b++)
            folder.blocks.push_back(
                first_block + (uint64_t)(cluster - 2) * volume_.cluster_blocks + b);
        if (contiguous) {
            if ((n + 1) * cluster_bytes >= bytes)
                break;
            cluster++;
        } else {
            uint8_t fat_block[kBlock];
            store_.read(volume_.start + volume_.fat + cluster / (kBlock / 4), fat_block);
            cluster = le32(&fat_block[(cluster % (kBlock / 4)) * 4]);
        }
    }
    folder.data.resize(folder.blocks.size() * kBlock);
    folder.dirty.assign(folder.blocks.size(), false);
    for (size_t b = 0; b < folder.blocks.size(); b++)
        store_.read(folder.blocks[b], &folder.data[b * kBlock]);
    return folder;
}

void ExfatTimes::drop_folders_from(size_t level) {
    for (size_t f = level; f < folders_.size(); f++) {
        Folder& folder = folders_[f];
        for (size_t b = 0; b < folder.blocks.size(); b++) {
            if (folder.dirty[b])
                store_.write(folder.blocks[b], &folder.data[b * kBlock]);
        }
    }
    folders_.resize(std::min(level, folders_.size()));
}

void ExfatTimes::flush() {
    for (Folder& folder : folders_) {
        for (size_t b = 0; b < folder.blocks.size(); b++) {
            if (folder.dirty[b])
                store_.write(folder.blocks[b], &folder.data[b * kBlock]);
            folder.dirty[b] = false;
        }
    }
    store_.flush();
}

// The entry set of `path`, its folders walked from the root or taken from the last walk.
bool ExfatTimes::locate(const std::string& path, EntrySet* set) {
    if (path.size() <= 5 || !open_volume(path.rfind("/bkp", 0) == 0 ? 0 : 1))
        return false;
    if (folders_.empty())
        folders_.push_back(read_folder("", volume_.root, false, 0));
    size_t from = 5;
    for (size_t level = 0;; level++) {
        size_t slash = path.find('/', from);
        std::string name =
            path.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
        Folder* folder = &folders_[level];
        if (!find_set(folder->data, utf16_of(name), &set->first, &set->count))
            return false;
        set->folder = folder;
        if (slash == std::string::npos)
            return true;
        if (level + 1 >= folders_.size() || folders_[level + 1].name != name) {
            const uint8_t* stream = set->entry(1);
            uint32_t cluster = le32(&stream[20]);
            bool contiguous = (stream[1] & 2) != 0;
            uint64_t bytes = le64(&stream[24]);
            // What the folders dropped hold goes to the store before any folder is read again.
            drop_folders_from(level + 1);
            folders_.push_back(read_folder(name, cluster, contiguous, bytes));
        }
        from = slash + 1;
    }
}

std::optional<std::time_t> ExfatTimes::get(const std::string& path) {
    EntrySet set;
    if (!locate(path, &set))
        return std::nullopt;
    const uint8_t* file = set.entry(0);
    return unix_time(le32(&file[12])) + file[21] / 100;
}

bool ExfatTimes::set(const std::string& path, std::time_t mtime) {
    EntrySet set;
    if (!locate(path, &set))
        return false;
    uint32_t stamp = dos_time(mtime);
    uint8_t* file = set.entry(0);
    for (int i = 0; i < 4; i++)
        file[12 + i] = (uint8_t)(stamp >> (8 * i));
    file[21] = (uint8_t)((mtime % 2) * 100); // the odd second, in 10 ms units
    // The set's checksum covers every byte of the set but its own two.
    uint16_t sum = 0;
    for (size_t e = 0; e <= set.count; e++) {
        const uint8_t* entry = set.entry(e);
        for (size_t b = 0; b < kEntry; b++) {
            if (e == 0 && (b == 2 || b == 3))
                continue;
            sum = (uint16_t)(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + entry[b]);
        }
    }
    file[2] = (uint8_t)sum;
    file[3] = (uint8_t)(sum >> 8);
    set.folder->dirty[set.first * kEntry / kBlock] = true;
    return true;
}

} // namespace vornish_card
