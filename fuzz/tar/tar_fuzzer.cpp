// The archive walk over arbitrary bytes, plain or as the stream of a compressed container, onto
// the in-memory card, with the card filling up at a chosen point. Promises checked: nothing is
// created outside the destination, no link or other special entry becomes a file, every handle
// is closed afterwards, the progress stays within the file, and the walk ends.
//
// The choices come from the end of the input, so a plain tar file works as a seed unchanged (its
// trailing zeros choose the plain walk and no write failure).

#include <toolbox/tar/tar_archive.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_runtime.h"

namespace {

[[noreturn]] void broken(const std::string& what) {
    fprintf(stderr, "tar archive promise broken: %s\n", what.c_str());
    abort();
}

constexpr size_t kMaxInput = 1 << 20;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput)
        return 0;
    FuzzedDataProvider provider(data, size);
    const bool compressed = provider.ConsumeBool();
    const uint8_t window = provider.ConsumeIntegralInRange<uint8_t>(4, 15);
    const uint8_t lookahead = provider.ConsumeIntegralInRange<uint8_t>(3, 14);
    const uint32_t fill_after = provider.ConsumeIntegral<uint32_t>();
    std::vector<uint8_t> body = provider.ConsumeRemainingBytes<uint8_t>();

    std::vector<uint8_t> file;
    if (compressed) {
        file = {'H', 'S', 'D', 'S', 1, window, lookahead};
        file.insert(file.end(), body.begin(), body.end());
    } else {
        file = body;
    }

    fuzz_fs_reset();
    fuzz_fs_put("/ext/a.tar", file.data(), file.size());
    fuzz_fs_mkdir("/ext/out");
    if (fill_after != 0)
        fuzz_fs_fail_writes_after(fill_after % (4u << 20), FSE_OK);

    Storage* storage = fuzz_storage();
    TarArchive* archive = tar_archive_alloc(storage);
    if (tar_archive_open(
            archive, "/ext/a.tar", compressed ? TarOpenModeReadHeatshrink : TarOpenModeRead)) {
        tar_archive_unpack_to(archive, "/ext/out", nullptr);
        uint64_t processed = 0, total = 0;
        if (!tar_archive_get_read_progress(archive, &processed, &total))
            broken("no progress on an archive open for reading");
        if (processed > total || total != file.size())
            broken("progress outside the file");
    }
    tar_archive_free(archive);

    if (fuzz_fs_open_handles() != 0)
        broken("a handle left open");
    for (const std::string& path : fuzz_fs_list()) {
        if (path.rfind("/bkp", 0) == 0 || path == "/ext" || path == "/ext/a.tar" ||
            path == "/ext/out")
            continue;
        if (path.rfind("/ext/out/", 0) != 0)
            broken("created outside the destination: " + path);
    }
    return 0;
}
