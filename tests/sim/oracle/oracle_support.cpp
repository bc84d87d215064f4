#include "oracle_support.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace oracle {

namespace {

const std::string kMtools = "MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8 ";

std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string at(const std::string& image, const Partition& p) {
    return quote(image + "@@" + std::to_string(p.start * kSector));
}

uint32_t name_hash(const std::string& path) {
    uint32_t h = 2166136261u;
    for (unsigned char c : path)
        h = (h ^ c) * 16777619u;
    return h;
}

} // namespace

Tree test_tree(uint32_t cluster_bytes, uint64_t big_bytes) {
    Tree t;
    std::string deep = "deep";
    t.dirs.insert(deep);
    for (int level = 1; level <= 8; level++) {
        deep += "/level " + std::to_string(level);
        t.dirs.insert(deep);
    }
    const std::string long_dir = "A Folder With A Long Name, Mixed Case And Spaces";
    t.dirs.insert(long_dir);
    std::string long_file(200, 'x');
    for (size_t i = 0; i < long_file.size(); i++)
        long_file[i] = "abcdefghijKLMNOPQRST0123456789 _-"[i % 33];
    t.files["empty.bin"] = 0;
    t.files["one byte.txt"] = 1;
    t.files["cluster.bin"] = cluster_bytes;
    t.files["clusters.bin"] = 37ull * cluster_bytes + 5;
    t.files[deep + "/leaf.dat"] = 1000;
    t.files[long_dir + "/" + long_file + ".data"] = 513;
    t.files["big.bin"] = big_bytes;
    return t;
}

uint8_t content(const std::string& path, uint64_t offset) {
    return (uint8_t)(name_hash(path) + offset * 31 + (offset >> 9));
}

void fill(const std::string& path, uint64_t offset, uint8_t* out, size_t size) {
    uint32_t h = name_hash(path);
    for (size_t i = 0; i < size; i++) {
        uint64_t o = offset + i;
        out[i] = (uint8_t)(h + o * 31 + (o >> 9));
    }
}

std::vector<Partition> read_mbr(const std::string& image) {
    std::vector<uint8_t> mbr(512);
    FILE* f = std::fopen(image.c_str(), "rb");
    if (!f || std::fread(mbr.data(), 1, 512, f) != 512)
        throw std::runtime_error("read mbr");
    std::fclose(f);
    std::vector<Partition> parts;
    if (mbr[510] != 0x55 || mbr[511] != 0xAA)
        return parts;
    for (int i = 0; i < 4; i++) {
        const uint8_t* e = &mbr[446 + 16 * i];
        uint32_t start = e[8] | e[9] << 8 | e[10] << 16 | (uint32_t)e[11] << 24;
        uint32_t count = e[12] | e[13] << 8 | e[14] << 16 | (uint32_t)e[15] << 24;
        if (e[4] != 0)
            parts.push_back({e[4], start, count});
    }
    return parts;
}

void write_mbr(const std::string& image, const std::vector<Partition>& partitions) {
    std::vector<uint8_t> mbr(512, 0);
    for (size_t i = 0; i < partitions.size(); i++) {
        uint8_t* e = &mbr[446 + 16 * i];
        e[4] = partitions[i].type;
        for (int b = 0; b < 4; b++) {
            e[8 + b] = (uint8_t)(partitions[i].start >> (8 * b));
            e[12 + b] = (uint8_t)(partitions[i].sectors >> (8 * b));
        }
    }
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    int fd = ::open(image.c_str(), O_WRONLY);
    if (fd < 0 || ::pwrite(fd, mbr.data(), 512, 0) != 512)
        throw std::runtime_error("write mbr");
    ::close(fd);
}

int run(const std::string& command, std::string* output) {
    std::string text;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return -1;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        text.append(buffer, n);
    int status = pclose(pipe);
    if (output)
        *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string extract(const std::string& image, const Partition& p, const std::string& name) {
    std::string command = "dd if=" + quote(image) + " of=" + quote(name) +
                          " bs=512 skip=" + std::to_string(p.start) +
                          " count=" + std::to_string(p.sectors) + " conv=sparse status=none";
    if (run(command) != 0)
        throw std::runtime_error("dd " + name);
    return name;
}

void mkfs_fat(const std::string& image, const Partition& p, int fat_bits) {
    std::string part = image + ".mkfs";
    std::string command = "rm -f " + quote(part) + " && truncate -s " +
                          std::to_string(p.sectors * kSector) + " " + quote(part) +
                          " && mkfs.fat -F " + std::to_string(fat_bits) + " -n ORACLE " +
                          quote(part) + " && dd if=" + quote(part) + " of=" + quote(image) +
                          " bs=512 seek=" + std::to_string(p.start) +
                          " conv=notrunc,sparse status=none && rm -f " + quote(part);
    std::string output;
    if (run(command, &output) != 0)
        throw std::runtime_error("mkfs.fat: " + output);
}

std::set<std::string> mtools_list(const std::string& image, const Partition& p) {
    std::string output;
    if (run(kMtools + "mdir -/ -b -i " + at(image, p) + " ::", &output) != 0)
        throw std::runtime_error("mdir: " + output);
    std::set<std::string> names;
    size_t begin = 0;
    while (begin < output.size()) {
        size_t end = output.find('\n', begin);
        if (end == std::string::npos)
            end = output.size();
        std::string line = output.substr(begin, end - begin);
        if (line.rfind("::", 0) == 0)
            names.insert(line.substr(2));
        begin = end + 1;
    }
    return names;
}

std::vector<uint8_t>
mtools_get(const std::string& image, const Partition& p, const std::string& path) {
    TempFile out("mtools_get");
    std::string output;
    if (run(kMtools + "mcopy -n -i " + at(image, p) + " " + quote("::/" + path) + " " +
                quote(out.path()),
            &output) != 0)
        throw std::runtime_error("mcopy " + path + ": " + output);
    std::vector<uint8_t> data;
    FILE* f = std::fopen(out.path().c_str(), "rb");
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0)
        data.insert(data.end(), buffer, buffer + n);
    std::fclose(f);
    return data;
}

void mtools_put(const std::string& image, const Partition& p, const Tree& tree) {
    for (const std::string& dir : tree.dirs) { // a set: parents come before their children
        std::string output;
        if (run(kMtools + "mmd -i " + at(image, p) + " " + quote("::/" + dir), &output) != 0)
            throw std::runtime_error("mmd " + dir + ": " + output);
    }
    for (const auto& [path, size] : tree.files) {
        TempFile host("mtools_put");
        FILE* f = std::fopen(host.path().c_str(), "wb");
        std::vector<uint8_t> chunk(1 << 20);
        for (uint64_t at = 0; at < size; at += chunk.size()) {
            size_t n = (size_t)std::min<uint64_t>(chunk.size(), size - at);
            fill(path, at, chunk.data(), n);
            std::fwrite(chunk.data(), 1, n, f);
        }
        std::fclose(f);
        std::string output;
        if (run(kMtools + "mcopy -i " + at(image, p) + " " + quote(host.path()) + " " +
                    quote("::/" + path),
                &output) != 0)
            throw std::runtime_error("mcopy " + path + ": " + output);
    }
}

std::set<std::string> listing(const Tree& tree) {
    std::set<std::string> names;
    for (const std::string& dir : tree.dirs)
        names.insert("/" + dir + "/");
    for (const auto& file : tree.files)
        names.insert("/" + file.first);
    return names;
}

TempFile::TempFile(const std::string& stem) {
    char name[64];
    std::snprintf(name, sizeof(name), "/tmp/%s_XXXXXX", stem.c_str());
    int fd = mkstemp(name);
    if (fd < 0)
        throw std::runtime_error("temp file");
    ::close(fd);
    path_ = name;
}

TempFile::~TempFile() {
    std::remove(path_.c_str());
}

// ---- On the board ----------------------------------------------------------------------------

FRESULT write_tree(const std::string& volume, const Tree& tree) {
    for (const std::string& dir : tree.dirs) {
        FRESULT r = f_mkdir((volume + dir).c_str());
        if (r != FR_OK)
            return r;
    }
    // Odd sizes: partial sectors through the layer's buffer, whole runs straight to the card,
    // from buffers at every alignment.
    std::vector<uint8_t> chunk(7919 + 3);
    for (const auto& [path, size] : tree.files) {
        FIL file{};
        FRESULT r = f_open(&file, (volume + path).c_str(), FA_WRITE | FA_CREATE_ALWAYS);
        if (r != FR_OK)
            return r;
        for (uint64_t at = 0, n = 0; at < size; at += n) {
            n = std::min<uint64_t>(7919, size - at);
            uint8_t* data = chunk.data() + (at % 4);
            fill(path, at, data, (size_t)n);
            UINT written = 0;
            r = f_write(&file, data, (UINT)n, &written);
            if (r != FR_OK || written != n) {
                f_close(&file);
                return r != FR_OK ? r : FR_DENIED;
            }
        }
        r = f_close(&file);
        if (r != FR_OK)
            return r;
    }
    return FR_OK;
}

namespace {

FRESULT
list(const std::string& volume, const std::string& dir, std::map<std::string, int64_t>& found) {
    DIR d{};
    FRESULT r = f_opendir(&d, (volume + dir).c_str());
    if (r != FR_OK)
        return r;
    auto entry = std::make_unique<FILINFO>();
    for (;;) {
        r = f_readdir(&d, entry.get());
        if (r != FR_OK || entry->fname[0] == '\0')
            break;
        std::string path = (dir.empty() ? "" : dir + "/") + entry->fname;
        if (entry->fattrib & AM_DIR) {
            found[path] = -1;
            r = list(volume, path, found);
            if (r != FR_OK)
                break;
        } else {
            found[path] = (int64_t)entry->fsize;
        }
    }
    f_closedir(&d);
    return r;
}

} // namespace

FRESULT check_tree(const std::string& volume, const Tree& expected, std::string& problem) {
    std::map<std::string, int64_t> found;
    FRESULT r = list(volume, "", found);
    if (r != FR_OK)
        return r;
    std::map<std::string, int64_t> want;
    for (const std::string& dir : expected.dirs)
        want[dir] = -1;
    for (const auto& [path, size] : expected.files)
        want[path] = (int64_t)size;
    if (found != want) {
        problem = "the listing differs";
        return FR_OK;
    }
    std::vector<uint8_t> chunk(6007 + 3), expect(6007);
    for (const auto& [path, size] : expected.files) {
        FIL file{};
        r = f_open(&file, (volume + path).c_str(), FA_READ);
        if (r != FR_OK)
            return r;
        for (uint64_t at = 0; at <= size; at += 6007) {
            uint8_t* data = chunk.data() + (at % 3);
            UINT got = 0;
            r = f_read(&file, data, 6007, &got);
            uint64_t want_bytes = std::min<uint64_t>(6007, size - at);
            fill(path, at, expect.data(), (size_t)want_bytes);
            if (r != FR_OK || got != want_bytes || std::memcmp(data, expect.data(), got) != 0) {
                problem = "content of " + path + " differs at " + std::to_string(at);
                f_close(&file);
                return r;
            }
        }
        f_close(&file);
    }
    return FR_OK;
}

} // namespace oracle
