#include "exfat_times.h"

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

// One 32-byte directory entry's place in the image.
struct Slot {
    uint64_t block;
    uint32_t offset;
};

struct Volume {
    sim::BlockStore* store;
    uint64_t start = 0; // the partition's first block
    uint64_t fat = 0;   // first block of the FAT, from the partition's start
    uint64_t heap = 0;  // first block of cluster 2, from the partition's start
    uint32_t cluster_blocks = 0;
    uint32_t root = 0;

    std::vector<uint8_t> block(uint64_t number) const {
        std::vector<uint8_t> data(kBlock);
        store->read(number, data.data());
        return data;
    }

    // The blocks of a chain: contiguous for `bytes`, or followed through the FAT.
    std::vector<uint64_t> chain(uint32_t cluster, bool contiguous, uint64_t bytes) const {
        std::vector<uint64_t> blocks;
        uint64_t cluster_bytes = (uint64_t)cluster_blocks * kBlock;
        for (uint64_t n = 0; cluster >= 2 && cluster < 0xFFFFFFF7u && n < (1u << 20); n++) {
            for (uint32_t b = 0; b < cluster_blocks; b++)
                blocks.push_back(start + heap + (uint64_t)(cluster - 2) * cluster_blocks + b);
            if (contiguous) {
                if ((n + 1) * cluster_bytes >= bytes)
                    break;
                cluster++;
            } else {
                std::vector<uint8_t> fat_block = block(start + fat + cluster / (kBlock / 4));
                cluster = le32(&fat_block[(cluster % (kBlock / 4)) * 4]);
            }
        }
        return blocks;
    }
};

// The volume a card path lies on: partition 1 is /bkp, partition 2 /ext.
bool open_volume(sim::BlockStore& store, const std::string& path, Volume* volume) {
    if (store.block_count() == 0)
        return false;
    std::vector<uint8_t> mbr(kBlock);
    store.read(0, mbr.data());
    int index = path.rfind("/bkp", 0) == 0 ? 0 : 1;
    volume->store = &store;
    volume->start = le32(&mbr[446 + 16 * index + 8]);
    if (mbr[510] != 0x55 || mbr[511] != 0xAA || volume->start >= store.block_count())
        return false;
    std::vector<uint8_t> boot = volume->block(volume->start);
    if (std::memcmp(&boot[3], "EXFAT   ", 8) != 0 || boot[108] != 9)
        return false;
    volume->fat = le32(&boot[80]);
    volume->heap = le32(&boot[88]);
    volume->root = le32(&boot[96]);
    volume->cluster_blocks = 1u << boot[109];
    return true;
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

// The slots of the entry set named `name` in the folder whose blocks are given, or empty.
std::vector<Slot> find_set(
    const Volume& volume,
    const std::vector<uint64_t>& folder,
    const std::u16string& name,
    std::vector<std::vector<uint8_t>>* entries) {
    std::vector<Slot> slots;
    for (uint64_t number : folder) {
        std::vector<uint8_t> data = volume.block(number);
        for (uint32_t offset = 0; offset < kBlock; offset += kEntry) {
            slots.push_back(Slot{number, offset});
            entries->emplace_back(data.begin() + offset, data.begin() + offset + kEntry);
        }
    }
    for (size_t i = 0; i < entries->size(); i++) {
        const std::vector<uint8_t>& file = (*entries)[i];
        if (file[0] == 0x00)
            break;
        size_t count = file[1];
        if (file[0] != 0x85 || count < 2 || i + count >= entries->size() ||
            (*entries)[i + 1][0] != 0xC0)
            continue;
        size_t length = (*entries)[i + 1][3];
        std::u16string found;
        for (size_t k = 2; k <= count && found.size() < length; k++) {
            const std::vector<uint8_t>& part = (*entries)[i + k];
            for (size_t c = 0; c < 15 && found.size() < length; c++)
                found += (char16_t)(part[2 + 2 * c] | part[3 + 2 * c] << 8);
        }
        if (ascii_equal_folded(found, name)) {
            std::vector<Slot> set(slots.begin() + i, slots.begin() + i + count + 1);
            std::vector<std::vector<uint8_t>> kept(
                entries->begin() + i, entries->begin() + i + count + 1);
            *entries = kept;
            return set;
        }
    }
    entries->clear();
    return {};
}

// The entry set of `path`, walking its folders from the root.
bool locate(
    sim::BlockStore& store,
    const std::string& path,
    Volume* volume,
    std::vector<Slot>* slots,
    std::vector<std::vector<uint8_t>>* entries) {
    if (path.size() <= 5 || !open_volume(store, path, volume))
        return false;
    std::vector<uint64_t> folder = volume->chain(volume->root, false, 0);
    size_t from = 5;
    for (;;) {
        size_t slash = path.find('/', from);
        std::string name =
            path.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
        entries->clear();
        *slots = find_set(*volume, folder, utf16_of(name), entries);
        if (slots->empty())
            return false;
        if (slash == std::string::npos)
            return true;
        const std::vector<uint8_t>& stream = (*entries)[1];
        folder = volume->chain(le32(&stream[20]), (stream[1] & 2) != 0, le64(&stream[24]));
        from = slash + 1;
    }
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

std::optional<std::time_t> exfat_get_mtime(sim::BlockStore& store, const std::string& path) {
    Volume volume;
    std::vector<Slot> slots;
    std::vector<std::vector<uint8_t>> entries;
    if (!locate(store, path, &volume, &slots, &entries))
        return std::nullopt;
    return unix_time(le32(&entries[0][12])) + entries[0][21] / 100;
}

bool exfat_set_mtime(sim::BlockStore& store, const std::string& path, std::time_t mtime) {
    Volume volume;
    std::vector<Slot> slots;
    std::vector<std::vector<uint8_t>> entries;
    if (!locate(store, path, &volume, &slots, &entries))
        return false;
    uint32_t stamp = dos_time(mtime);
    std::vector<uint8_t>& file = entries[0];
    for (int i = 0; i < 4; i++)
        file[12 + i] = (uint8_t)(stamp >> (8 * i));
    file[21] = (uint8_t)((mtime % 2) * 100); // the odd second, in 10 ms units
    // The set's checksum covers every byte of the set but its own two.
    uint16_t sum = 0;
    for (size_t e = 0; e < entries.size(); e++) {
        for (size_t b = 0; b < kEntry; b++) {
            if (e == 0 && (b == 2 || b == 3))
                continue;
            sum = (uint16_t)(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + entries[e][b]);
        }
    }
    file[2] = (uint8_t)sum;
    file[3] = (uint8_t)(sum >> 8);
    for (size_t e = 0; e < entries.size(); e++) {
        std::vector<uint8_t> data = volume.block(slots[e].block);
        std::memcpy(&data[slots[e].offset], entries[e].data(), kEntry);
        store.write(slots[e].block, data.data());
    }
    return true;
}

} // namespace vornish_card
