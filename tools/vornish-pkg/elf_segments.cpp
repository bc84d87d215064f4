// The loadable contents of an ELF file, read with libelf.
#include "firmware_input.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include <gelf.h>
#include <libelf.h>

#include "pkg_error.h"

namespace vornish_pkg {

namespace {

// Owns the descriptor and the libelf handle of one open file.
class ElfFile {
  public:
    // libelf requires the elf_version() call before elf_begin(). Once constructed, the object
    // holds an open descriptor and a handle known to be an ELF file, so callers need not check
    // get() for null.
    explicit ElfFile(const std::string& path) : path_(path) {
        if (elf_version(EV_CURRENT) == EV_NONE)
            throw PkgError(std::string("libelf cannot start: ") + elf_errmsg(-1));
        fd_ = open(path.c_str(), O_RDONLY);
        if (fd_ < 0)
            throw PkgError("cannot read ELF " + path);
        elf_ = elf_begin(fd_, ELF_C_READ, nullptr);
        if (!elf_ || elf_kind(elf_) != ELF_K_ELF) {
            // No destructor runs for a constructor that throws.
            std::string message = describe("not a readable ELF file");
            // Comes after describe(), which needs libelf's pending error before further libelf
            // calls are made.
            release();
            throw PkgError(message);
        }
    }
    ~ElfFile() { release(); }
    // A copy would end the same handle and close the same descriptor twice.
    ElfFile(const ElfFile&) = delete;
    ElfFile& operator=(const ElfFile&) = delete;

    [[noreturn]] void fail(const std::string& what) const { throw PkgError(describe(what)); }

    Elf* get() const { return elf_; }

  private:
    // elf_errno() clears the pending error as it returns it, so the code is fetched once and kept
    // for elf_errmsg(). With no error pending, the message ends after the given text.
    std::string describe(const std::string& what) const {
        int error = elf_errno();
        return "ELF " + path_ + ": " + what +
               (error ? std::string(" (") + elf_errmsg(error) + ")" : "");
    }
    // Ends the handle before closing the descriptor it reads through. Resetting both members makes
    // a second call harmless.
    void release() {
        if (elf_)
            elf_end(elf_);
        if (fd_ >= 0)
            close(fd_);
        elf_ = nullptr;
        fd_ = -1;
    }

    std::string path_;
    int fd_ = -1;
    Elf* elf_ = nullptr;
};

} // namespace

std::vector<FlashPiece> elf_load_segments(const std::string& path) {
    ElfFile file(path);
    size_t count = 0;
    if (elf_getphdrnum(file.get(), &count) != 0)
        file.fail("no program headers");
    size_t file_size = 0;
    // The bytes belong to the libelf handle and go away with `file`, which is why each segment is
    // copied into its piece below.
    const char* bytes = elf_rawfile(file.get(), &file_size);
    if (!bytes)
        file.fail("cannot map the file");

    std::vector<FlashPiece> pieces;
    for (size_t i = 0; i < count; i++) {
        // The GElf form holds both 32-bit and 64-bit program headers, so one loop serves either
        // class.
        GElf_Phdr header;
        if (!gelf_getphdr(file.get(), (int)i, &header))
            file.fail("program header " + std::to_string(i) + " is unreadable");
        // A segment with memory size but no file bytes, such as one holding just .bss, has nothing
        // to put in flash.
        if (header.p_type != PT_LOAD || header.p_filesz == 0)
            continue;
        // Compared by subtraction because offset plus size could wrap in 64 bits. In a 0x180-byte
        // file, offset 0x100 leaves 0x80 bytes, so a size of 0x90 fails.
        if (header.p_offset > file_size || header.p_filesz > file_size - header.p_offset)
            file.fail("segment " + std::to_string(i) + " lies past the end of the file");
        // Checked before the cast to uint32_t below, which would silently drop the upper bits.
        if (header.p_paddr > 0xFFFFFFFFull)
            file.fail("segment " + std::to_string(i) + " has an address beyond 32 bits");
        char origin[64];
        std::snprintf(origin, sizeof(origin), " segment %zu", i);
        const auto* start = reinterpret_cast<const uint8_t*>(bytes) + header.p_offset;
        pieces.push_back(FlashPiece{
            (uint32_t)header.p_paddr,
            std::vector<uint8_t>(start, start + header.p_filesz),
            path + origin});
    }
    if (pieces.empty())
        file.fail("no loadable segment with bytes in the file");
    return pieces;
}

} // namespace vornish_pkg
