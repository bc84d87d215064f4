// The manifest reader: a buffered file stream read line by line, forwards and backwards.
#include "resource_manifest.h"
#include "resource_manifest_line.h"

#include <kova/core/check.h>
#include <toolbox/stream/buffered_file_stream.h>

#include <stdlib.h>

struct ResourceManifestReader {
    Storage* storage;
    Stream* stream;
    KovaString* line;
    ResourceManifestEntry entry;
    bool opened; // the stream's file handle counts as open (even after a failed open)
    // Where the backward step starts: the start of the line of the entry last returned, or the
    // size of the file once the reading has reached its end. Previous returns the nearest entry
    // whose line starts before it.
    size_t backward_from;
};

static ResourceManifestReader* reader_checked(ResourceManifestReader* reader) {
    kova_check(reader);
    return reader;
}

ResourceManifestReader* resource_manifest_reader_alloc(Storage* storage) {
    ResourceManifestReader* reader =
        (ResourceManifestReader*)malloc(sizeof(ResourceManifestReader));
    reader->storage = storage;
    reader->stream = buffered_file_stream_alloc(storage);
    reader->line = kova_string_alloc();
    reader->entry.name = kova_string_alloc();
    resource_manifest_entry_clear(&reader->entry);
    reader->opened = false;
    reader->backward_from = 0;
    return reader;
}

void resource_manifest_reader_free(ResourceManifestReader* reader) {
    reader_checked(reader);
    if (reader->opened)
        buffered_file_stream_close(reader->stream);
    stream_free(reader->stream);
    kova_string_free(reader->line);
    kova_string_free(reader->entry.name);
    free(reader);
}

bool resource_manifest_reader_open(ResourceManifestReader* reader, const char* path) {
    reader_checked(reader);
    if (reader->opened)
        buffered_file_stream_close(reader->stream);
    reader->opened = true;
    reader->backward_from = 0;
    return buffered_file_stream_open(reader->stream, path, FSAM_READ, FSOM_OPEN_EXISTING);
}

bool resource_manifest_rewind(ResourceManifestReader* reader) {
    reader_checked(reader);
    reader->backward_from = 0;
    return stream_rewind(reader->stream);
}

ResourceManifestEntry* resource_manifest_reader_next(ResourceManifestReader* reader) {
    reader_checked(reader);
    for (;;) {
        const size_t line_start = stream_tell(reader->stream);
        if (!resource_manifest_line_read(reader->stream, reader->line)) {
            resource_manifest_entry_clear(&reader->entry);
            reader->backward_from = line_start;
            return NULL;
        }
        switch (resource_manifest_line_parse(reader->line, &reader->entry)) {
        case ResourceManifestLineSkip:
            continue;
        case ResourceManifestLineEnd:
            reader->backward_from = line_start;
            return NULL;
        case ResourceManifestLineEntry:
            // Standing at the end of the file counts as being past the last entry.
            reader->backward_from =
                stream_eof(reader->stream) ? stream_tell(reader->stream) : line_start;
            return &reader->entry;
        }
    }
}

// The start of the line that holds the byte just before position (position > 0).
static bool line_start_before(Stream* stream, size_t position, size_t* line_start) {
    if (!stream_seek(stream, (int32_t)(position - 1), StreamOffsetFromStart))
        return false;
    *line_start =
        stream_seek_to_char(stream, '\n', StreamDirectionBackward) ? stream_tell(stream) + 1 : 0;
    return true;
}

ResourceManifestEntry* resource_manifest_reader_previous(ResourceManifestReader* reader) {
    reader_checked(reader);
    const size_t noted = stream_tell(reader->stream);
    size_t before = reader->backward_from;
    while (before > 0) {
        size_t line_start = 0;
        if (!line_start_before(reader->stream, before, &line_start) ||
            !stream_seek(reader->stream, (int32_t)line_start, StreamOffsetFromStart) ||
            !resource_manifest_line_read(reader->stream, reader->line)) {
            break;
        }
        const ResourceManifestLine result =
            resource_manifest_line_parse(reader->line, &reader->entry);
        if (result == ResourceManifestLineEnd)
            break;
        if (result == ResourceManifestLineEntry) {
            reader->backward_from = line_start;
            return &reader->entry;
        }
        before = line_start;
    }
    resource_manifest_entry_clear(&reader->entry);
    stream_seek(reader->stream, (int32_t)noted, StreamOffsetFromStart);
    return NULL;
}
