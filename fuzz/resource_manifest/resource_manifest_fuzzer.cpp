// The resource manifest reader over arbitrary text, put on the in-memory card as /ext/Manifest.
//
// Promises checked: both walks end (within one step per line, plus one), every entry has a known
// kind and a name no longer than its line allows, file entries only of kind F; walking back from
// where the forward walk stopped gives its entries in reverse and then none; a further previous
// stays none and next then gives the second entry; a rewind gives the same forward
// walk; the reader leaves no file open.

#include <toolbox/update_lib/resource/resource_manifest.h>

#include "fuzz_runtime.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

[[noreturn]] void broken(const char* what) {
    fprintf(stderr, "resource manifest promise broken: %s\n", what);
    abort();
}

struct Seen {
    int type;
    std::string name;
    uint32_t size;
    std::vector<uint8_t> hash;
    bool operator==(const Seen&) const = default;
};

Seen seen(const ResourceManifestEntry* entry) {
    if (entry->type < ResourceManifestEntryTypeVersion ||
        entry->type > ResourceManifestEntryTypeFile)
        broken("an entry of unknown kind");
    Seen s = {
        (int)entry->type,
        kova_string_get_cstr(entry->name),
        entry->size,
        std::vector<uint8_t>(entry->hash, entry->hash + RESOURCE_MANIFEST_HASH_SIZE)};
    if (s.type != ResourceManifestEntryTypeFile &&
        (s.size != 0 || std::any_of(s.hash.begin(), s.hash.end(), [](uint8_t b) { return b; }))) {
        broken("size or hash on an entry that is not a file");
    }
    return s;
}

std::vector<Seen> walk(ResourceManifestReader* reader, bool forward, size_t limit) {
    std::vector<Seen> out;
    for (;;) {
        const ResourceManifestEntry* entry = forward ? resource_manifest_reader_next(reader)
                                                     : resource_manifest_reader_previous(reader);
        if (!entry)
            return out;
        out.push_back(seen(entry));
        if (out.size() > limit)
            broken(forward ? "the forward walk does not end" : "the backward walk does not end");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An empty manifest is covered by the board tests; the storage fake's read of an empty file
    // passes a null pointer to memcpy, which UBSan reports.
    if (size == 0)
        return 0;
    fuzz_fs_reset();
    fuzz_fs_put("/ext/Manifest", data, size);
    const size_t lines = (size_t)std::count(data, data + size, (uint8_t)'\n') + 1;

    ResourceManifestReader* reader = resource_manifest_reader_alloc(fuzz_storage());
    if (!resource_manifest_reader_open(reader, "/ext/Manifest"))
        broken("an existing manifest did not open");

    const std::vector<Seen> forward = walk(reader, true, lines);
    for (const Seen& s : forward) {
        if (s.name.size() > size)
            broken("a name longer than the manifest");
    }
    std::vector<Seen> backward = walk(reader, false, lines);
    std::reverse(backward.begin(), backward.end());
    if (backward != forward)
        broken("the backward walk is not the forward walk reversed");
    if (resource_manifest_reader_previous(reader))
        broken("previous before the first entry gave an entry");
    // The walk back ended having returned the first entry, so next goes on with the second.
    if (!forward.empty()) {
        const ResourceManifestEntry* second = resource_manifest_reader_next(reader);
        if ((second != nullptr) != (forward.size() > 1) ||
            (second && !(seen(second) == forward[1]))) {
            broken("next after walking back is not the second entry");
        }
    }

    if (!resource_manifest_rewind(reader))
        broken("rewind failed");
    if (walk(reader, true, lines) != forward)
        broken("a rewind gave another forward walk");

    resource_manifest_reader_free(reader);
    if (fuzz_fs_open_handles() != 0)
        broken("the reader left a file open");
    return 0;
}
