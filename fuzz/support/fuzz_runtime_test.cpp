// The fuzz runtime's own check: the storage fake answers as the service over the card does, so
// that fuzzers of storage users meet the results the board would give them. A table of cases per
// behaviour; any mismatch is printed and fails the test.

#include "fuzz_runtime.h"

#include <hal/flash/kova_hal_flash.h>
#include <kova/core/log.h>
#include <kova/core/record.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

int failures;

#define EXPECT(condition)                                                                          \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #condition);                        \
            failures++;                                                                            \
        }                                                                                          \
    } while (0)

Storage* storage() {
    return (Storage*)kova_record_open(RECORD_STORAGE);
}

std::string read_all(File* file) {
    char buf[256];
    size_t n = storage_file_read(file, buf, sizeof buf);
    return std::string(buf, n);
}

void open_modes() {
    struct Case {
        const char* path;
        FS_AccessMode access;
        FS_OpenMode mode;
        FS_Error error;
        const char* content_after; // nullptr: the file does not exist afterwards
    } cases[] = {
        {"/ext/a.txt", FSAM_READ, FSOM_OPEN_EXISTING, FSE_OK, "abc"},
        {"/ext/A.TXT", FSAM_READ, FSOM_OPEN_EXISTING, FSE_OK, "abc"},
        {"/ext/missing", FSAM_READ, FSOM_OPEN_EXISTING, FSE_NOT_EXIST, nullptr},
        {"/ext/new", FSAM_WRITE, FSOM_OPEN_ALWAYS, FSE_OK, ""},
        {"/ext/a.txt", FSAM_WRITE, FSOM_CREATE_NEW, FSE_EXIST, "abc"},
        {"/ext/a.txt", FSAM_WRITE, FSOM_CREATE_ALWAYS, FSE_OK, ""},
        {"/ext/dir", FSAM_READ, FSOM_OPEN_EXISTING, FSE_NOT_EXIST, nullptr},
        {"/ext/dir", FSAM_WRITE, FSOM_CREATE_NEW, FSE_EXIST, nullptr},
        {"/ext/dir", FSAM_WRITE, FSOM_OPEN_ALWAYS, FSE_DENIED, nullptr},
        {"/ext/nodir/x", FSAM_WRITE, FSOM_CREATE_ALWAYS, FSE_NOT_EXIST, nullptr},
        {"/ext/a*b", FSAM_WRITE, FSOM_CREATE_ALWAYS, FSE_INVALID_NAME, nullptr},
        {"/ext/..", FSAM_READ, FSOM_OPEN_EXISTING, FSE_INVALID_NAME, nullptr},
        {"/extra/a.txt", FSAM_READ, FSOM_OPEN_EXISTING, FSE_INVALID_NAME, nullptr},
        {"/bkp/b.txt", FSAM_READ, FSOM_OPEN_EXISTING, FSE_OK, "bkp"},
        {"/bkp/b.txt", FSAM_READ_WRITE, FSOM_OPEN_EXISTING, FSE_DENIED, "bkp"},
        {"/ext/a.txt.. ", FSAM_READ, FSOM_OPEN_EXISTING, FSE_OK, "abc"},
        {"/ext/dir\\in.txt", FSAM_READ, FSOM_OPEN_EXISTING, FSE_OK, "in"},
        {"/ext\\dir", FSAM_READ, FSOM_OPEN_EXISTING, FSE_INVALID_NAME, nullptr},
    };
    for (const Case& c : cases) {
        fuzz_fs_reset();
        fuzz_fs_put("/ext/a.txt", "abc", 3);
        fuzz_fs_put("/ext/dir/in.txt", "in", 2);
        fuzz_fs_put("/bkp/b.txt", "bkp", 3);
        File* file = storage_file_alloc(storage());
        bool ok = storage_file_open(file, c.path, c.access, c.mode);
        EXPECT(ok == (c.error == FSE_OK));
        EXPECT(storage_file_get_error(file) == c.error);
        EXPECT(storage_file_is_open(file));
        if (ok && (c.access & FSAM_READ))
            EXPECT(read_all(file) == (c.content_after ? c.content_after : "?"));
        storage_file_free(file);
        EXPECT(fuzz_fs_open_handles() == 0);
        std::string path = c.path;
        for (char& ch : path)
            ch = ch == '\\' ? '/' : ch;
        auto after = fuzz_fs_get(path.c_str());
        if (c.content_after && path != "/ext/dir")
            EXPECT(after && std::string(after->begin(), after->end()) == c.content_after);
    }
}

void failed_open_and_closed_handles() {
    fuzz_fs_reset();
    File* file = storage_file_alloc(storage());
    char buf[4];
    EXPECT(storage_file_read(file, buf, 4) == 0);
    EXPECT(storage_file_get_error(file) == FSE_INVALID_PARAMETER);
    EXPECT(!storage_file_open(file, "/ext/none", FSAM_READ, FSOM_OPEN_EXISTING));
    EXPECT(storage_file_tell(file) == 0 && storage_file_get_error(file) == FSE_OK);
    EXPECT(storage_file_eof(file));
    EXPECT(storage_file_read(file, buf, 4) == 0);
    EXPECT(storage_file_get_error(file) == FSE_INVALID_PARAMETER);
    EXPECT(fuzz_fs_open_handles() == 1);
    EXPECT(!storage_file_close(file));
    EXPECT(!storage_file_is_open(file) && fuzz_fs_open_handles() == 0);
    storage_file_free(file);
}

void transfers() {
    fuzz_fs_reset();
    fuzz_fs_put("/ext/f", "0123456789", 10);
    File* file = storage_file_alloc(storage());
    EXPECT(storage_file_open(file, "/ext/f", FSAM_READ, FSOM_OPEN_EXISTING));
    EXPECT(storage_file_seek(file, 100, true) && storage_file_tell(file) == 10);
    EXPECT(storage_file_write(file, "x", 1) == 0 && storage_file_get_error(file) == FSE_DENIED);
    EXPECT(!storage_file_truncate(file) && storage_file_get_error(file) == FSE_DENIED);
    storage_file_close(file);
    EXPECT(storage_file_open(file, "/ext/f", FSAM_READ_WRITE, FSOM_OPEN_APPEND));
    EXPECT(storage_file_tell(file) == 10);
    EXPECT(storage_file_write(file, "ab", 2) == 2);
    EXPECT(storage_file_seek(file, 3, false) && storage_file_size(file) == 15);
    EXPECT(storage_file_seek(file, 4, true) && storage_file_truncate(file));
    EXPECT(storage_file_size(file) == 4 && storage_file_eof(file));
    uint8_t big[64] = {};
    fuzz_fs_fail_writes_after(10, FSE_OK);
    EXPECT(storage_file_write(file, big, 20) == 10 && storage_file_get_error(file) == FSE_OK);
    fuzz_fs_fail_writes_after(5, FSE_INTERNAL);
    EXPECT(storage_file_write(file, big, 20) == 5 && storage_file_get_error(file) == FSE_INTERNAL);
    storage_file_free(file);
    auto data = fuzz_fs_get("/ext/f");
    EXPECT(data && data->size() == 19 && std::string(data->begin(), data->begin() + 4) == "0123");
}

void empty_files() {
    fuzz_fs_reset();
    fuzz_fs_put("/ext/empty", "", 0);
    File* file = storage_file_alloc(storage());
    char c;
    EXPECT(storage_file_open(file, "/ext/empty", FSAM_READ_WRITE, FSOM_OPEN_EXISTING));
    EXPECT(storage_file_read(file, &c, 1) == 0 && storage_file_get_error(file) == FSE_OK);
    EXPECT(storage_file_eof(file));
    EXPECT(storage_file_write(file, &c, 0) == 0 && storage_file_size(file) == 0);
    storage_file_close(file);
    EXPECT(storage_file_read(file, &c, 0) == 0 && storage_file_get_error(file) == FSE_OK);
    storage_file_free(file);
}

void folders_and_paths() {
    fuzz_fs_reset();
    fuzz_fs_put("/ext/Dir/Zeta.bin", "z", 1);
    fuzz_fs_put("/ext/Dir/alpha.txt", "aa", 2);
    fuzz_fs_mkdir("/ext/Dir/Sub");
    File* dir = storage_file_alloc(storage());
    EXPECT(storage_dir_open(dir, "/ext/dir"));
    std::string listing;
    FileInfo info;
    char name[5];
    while (storage_dir_read(dir, &info, name, sizeof name))
        listing += std::string(name) + (file_info_is_dir(&info) ? "/" : "") + ":" +
                   std::to_string(info.size) + " ";
    EXPECT(listing == "alph:2 Sub/:0 Zeta:1 ");
    EXPECT(storage_file_get_error(dir) == FSE_NOT_EXIST);
    EXPECT(storage_common_remove(storage(), "/ext/DIR") == FSE_ALREADY_OPEN);
    storage_dir_close(dir);
    EXPECT(!storage_dir_open(dir, "/ext/dir/alpha.txt"));
    EXPECT(storage_file_get_error(dir) == FSE_NOT_EXIST);
    storage_file_free(dir);

    struct Case {
        FS_Error (*call)(Storage*, const char*);
        const char* path;
        FS_Error error;
    } cases[] = {
        {storage_common_remove, "/ext/dir", FSE_DENIED},
        {storage_common_remove, "/ext/dir/sub", FSE_OK},
        {storage_common_remove, "/ext/dir/sub", FSE_NOT_EXIST},
        {storage_common_remove, "/ext", FSE_INVALID_NAME},
        {storage_common_remove, "/bkp/x", FSE_DENIED},
        {storage_common_mkdir, "/ext/dir", FSE_EXIST},
        {storage_common_mkdir, "/ext/dir/zeta.bin", FSE_EXIST},
        {storage_common_mkdir, "/ext/no/new", FSE_NOT_EXIST},
        {storage_common_mkdir, "/ext/new", FSE_OK},
        {storage_common_mkdir, "/bkp/new", FSE_DENIED},
        {storage_common_mkdir, "/ext/bad|name", FSE_INVALID_NAME},
    };
    for (const Case& c : cases)
        EXPECT(c.call(storage(), c.path) == c.error);
    EXPECT(storage_common_stat(storage(), "/ext", &info) == FSE_INVALID_NAME);
    EXPECT(storage_common_stat(storage(), "/ext/DIR/ZETA.BIN", &info) == FSE_OK && info.size == 1);
    EXPECT(storage_file_exists(storage(), "/ext/dir/zeta.bin"));
    EXPECT(!storage_file_exists(storage(), "/ext/dir"));
    EXPECT(storage_simply_mkdir(storage(), "/ext/dir"));
    KovaString* next = kova_string_alloc();
    storage_get_next_filename(storage(), "/ext/dir", "Zeta", ".bin", next, 255);
    EXPECT(strcmp(kova_string_get_cstr(next), "Zeta1") == 0);
    kova_string_free(next);
    fuzz_fs_put("/data/settings", "s", 1);
    EXPECT(fuzz_fs_get("/ext/apps_data/fuzz/settings").has_value());
}

void board_calls() {
    KOVA_LOG_E("Tag", "value %d of %s", 5, "x");
    EXPECT(!fuzz_log_lines().empty() && fuzz_log_lines().back() == "[E][Tag] value 5 of x");
    EXPECT(kova_hal_flash_get_page_number(0x08000000u) == 0);
    EXPECT(kova_hal_flash_get_page_number(0x083FFFFFu) == 511);
    EXPECT(kova_hal_flash_get_page_number(0x08400000u) == -1);
    EXPECT(kova_hal_flash_get_page_number(0x07FFFFFFu) == -1);
    EXPECT(strcmp(storage_error_get_desc(FSE_NOT_EXIST), "file/dir not exist") == 0);
}

} // namespace

int main() {
    open_modes();
    failed_open_and_closed_handles();
    transfers();
    empty_files();
    folders_and_paths();
    board_calls();
    if (failures)
        fprintf(stderr, "%d failures\n", failures);
    return failures ? 1 : 0;
}
