// The FAT/exFAT layer over a drive made from the input (sparse_disk.h): both volumes are
// mounted, every folder walked, every entry described, every file opened and read; then files
// are written, a folder made, a file removed and one cut short, the label set, and everything
// walked again. Whatever the damage, the layer must answer with result codes and keep its
// promises: no request outside the drive, short reads only at the end of a file, counts within
// the request, names terminated, listed entries found again by their names.

#include "sparse_disk.h"

#include <ff.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

[[noreturn]] void broken(const std::string& what) {
    fprintf(stderr, "FAT layer promise broken: %s\n", what.c_str());
    abort();
}

// Bounds per input, so that a volume claiming huge files or folders stays quick.
constexpr int max_depth = 8;
constexpr UINT max_read_per_file = 64 * 1024;

// FUZZ_LOG=1: print what each volume mounted as and held (to check seeds).
const bool verbose = getenv("FUZZ_LOG") && getenv("FUZZ_LOG")[0] == '1';

struct Budget {
    int entries = 1500;
    size_t read_bytes = 2u << 20;
};

struct Entry {
    std::string path;
    bool is_dir;
    FSIZE_t size;
};

void check_info(const FILINFO& info) {
    if (!memchr(info.fname, 0, sizeof info.fname) || !memchr(info.altname, 0, sizeof info.altname))
        broken("unterminated name in FILINFO");
}

// Reads from the start in pieces of `piece` bytes until the end of the file or `limit` bytes.
// Returns 1 at the end of the file, 0 at the limit or out of budget, -1 on an error.
int read_from_start(FIL* f, UINT piece, size_t limit, std::vector<uint8_t>& out, Budget& budget) {
    static uint8_t buf[4096];
    out.clear();
    if (f_lseek(f, 0) != FR_OK)
        return -1;
    while (out.size() < limit && budget.read_bytes >= piece) {
        UINT n = 0;
        FRESULT r = f_read(f, buf, piece, &n);
        if (n > piece)
            broken("f_read count beyond the request");
        budget.read_bytes -= n;
        out.insert(out.end(), buf, buf + n);
        if (r != FR_OK)
            return -1;
        if (n < piece) {
            if (f_tell(f) != f_size(f))
                broken("short f_read before the end of the file");
            return 1;
        }
    }
    return 0;
}

// Reads a file from the start in whole sectors and again in odd pieces (through the partial
// sector buffer), which must give the same bytes; then around its middle and past its end.
void read_file(FIL* f, Budget& budget) {
    std::vector<uint8_t> whole, again;
    int first = read_from_start(f, 4096, max_read_per_file, whole, budget);
    if (f_tell(f) > f_size(f))
        broken("position past the size after reading");
    int second = first < 0 ? -1 : read_from_start(f, 777, whole.size(), again, budget);
    if (second >= 0) {
        size_t common = std::min(whole.size(), again.size());
        if (common && memcmp(whole.data(), again.data(), common) != 0)
            broken("the same file read twice gave different bytes");
        if (first == 1 && second == 1 && whole.size() != again.size())
            broken("the same file read twice ended at different sizes");
    }
    static uint8_t buf[700];
    UINT n = 0;
    if (f_lseek(f, f_size(f) / 2) == FR_OK && f_read(f, buf, sizeof buf, &n) == FR_OK &&
        n > sizeof buf)
        broken("f_read count beyond the request");
    if (f_lseek(f, f_size(f) + 5000) == FR_OK && !(f->flag & FA_WRITE) && f_tell(f) != f_size(f))
        broken("a file open for reading seeked past its end");
}

// Lists one folder and everything below it.
void walk(const std::string& path, int depth, Budget& budget, std::vector<Entry>& found) {
    DIR d = {};
    if (depth > max_depth || f_opendir(&d, path.c_str()) != FR_OK)
        return;
    std::vector<Entry> entries;
    while (budget.entries > 0) {
        budget.entries--;
        FILINFO info;
        if (f_readdir(&d, &info) != FR_OK)
            break;
        check_info(info);
        if (!info.fname[0])
            break;
        entries.push_back({path + "/" + info.fname, (info.fattrib & AM_DIR) != 0, info.fsize});
    }
    f_closedir(&d);
    for (const Entry& e : entries) {
        FILINFO info;
        FRESULT r = f_stat(e.path.c_str(), &info);
        if (r == FR_NO_FILE || r == FR_NO_PATH || r == FR_INVALID_NAME)
            broken("listed entry not found by its name: " + e.path);
        if (r == FR_OK) {
            check_info(info);
        }
        found.push_back(e);
        if (e.is_dir) {
            walk(e.path, depth + 1, budget, found);
            continue;
        }
        FIL f = {};
        if (f_open(&f, e.path.c_str(), FA_READ) != FR_OK)
            continue;
        read_file(&f, budget);
        f_close(&f);
    }
}

void write_file(const std::string& path, size_t size) {
    static uint8_t pattern[9000];
    for (size_t i = 0; i < sizeof pattern; i++)
        pattern[i] = (uint8_t)(i * 131 + 7);
    FIL f = {};
    if (f_open(&f, path.c_str(), FA_WRITE | FA_READ | FA_CREATE_ALWAYS) != FR_OK)
        return;
    UINT n = 0;
    if (f_write(&f, pattern, (UINT)size, &n) == FR_OK && n > size)
        broken("f_write count beyond the request");
    if (f_lseek(&f, 0) == FR_OK) {
        Budget budget;
        read_file(&f, budget);
    }
    f_close(&f);
}

void change(const std::string& vol, const std::vector<Entry>& found) {
    write_file(vol + "/fuzz new file with a long name.bin", 9000);
    f_mkdir((vol + "/fuzz folder").c_str());
    write_file(vol + "/fuzz folder/small.txt", 300);
    int removed = 0, cut = 0;
    std::string gone; // the file removed
    for (const Entry& e : found) {
        if (!e.is_dir && removed == 0) {
            if (f_unlink(e.path.c_str()) == FR_OK)
                gone = e.path;
            removed++;
        } else if (!e.is_dir && cut == 0) {
            FIL f = {};
            if (f_open(&f, e.path.c_str(), FA_READ | FA_WRITE) == FR_OK) {
                f_lseek(&f, f_size(&f) / 3);
                f_truncate(&f);
                UINT n;
                f_write(&f, "tail", 4, &n);
                f_close(&f);
            }
            cut++;
        } else if (e.is_dir && removed < 2) {
            // Only an empty folder goes: what was listed inside must still be there after (a
            // damaged folder may hold two folders of one name, and the empty one may go).
            std::string inside = e.path + "/";
            auto child = std::find_if(found.begin(), found.end(), [&](const Entry& x) {
                return x.path != gone && x.path.compare(0, inside.size(), inside) == 0;
            });
            FRESULT r = f_unlink(e.path.c_str());
            FRESULT still = child == found.end() ? FR_OK : f_stat(child->path.c_str(), nullptr);
            if (r == FR_OK && (still == FR_NO_FILE || still == FR_NO_PATH))
                broken("a folder with entries was removed: " + e.path);
            removed++;
        }
    }
    f_setlabel((vol + "FUZZ").c_str());
}

void exercise(const char* vol, FATFS* fs) {
    FRESULT mounted = f_mount(fs, vol, 1);
    if (verbose)
        fprintf(stderr, "%s mount %d type %d\n", vol, mounted, fs->fs_type);
    if (mounted != FR_OK)
        return;
    std::string root = vol;
    char label[34];
    DWORD serial = 0, free_clusters = 0;
    FATFS* info = nullptr;
    if (f_getlabel(vol, label, &serial) == FR_OK && !memchr(label, 0, sizeof label))
        broken("unterminated label");
    f_getfree(vol, &free_clusters, &info);
    Budget budget;
    std::vector<Entry> found;
    walk(root, 0, budget, found);
    for (const Entry& e : found) {
        if (verbose)
            fprintf(
                stderr,
                "  %s%s %llu\n",
                e.path.c_str(),
                e.is_dir ? "/" : "",
                (unsigned long long)e.size);
    }
    change(root, found);
    Budget again;
    std::vector<Entry> after;
    walk(root, 0, again, after);
    if (f_getfree(vol, &free_clusters, &info) == FR_OK && free_clusters > info->n_fatent - 2)
        broken("more free clusters than the volume has");
}

} // namespace

extern "C" DWORD get_fattime(void) {
    return (44u << 25) | (5u << 21) | (17u << 16) | (12u << 11) | (34u << 5) | 28u;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FATFS volumes[2];
    sparse_disk::load(data, size);
    exercise("0:", &volumes[0]);
    exercise("1:", &volumes[1]);
    f_mount(nullptr, "0:", 0);
    f_mount(nullptr, "1:", 0);
    sparse_disk::unload();
    return 0;
}
