// The manifest reader: a buffered file stream read line by line forwards, and a window of the
// file read a block at a time backwards.
#include "resource_manifest.h"
#include "resource_manifest_line.h"

#include <kova/core/check.h>
#include <toolbox/stream/buffered_file_stream.h>

#include <stdlib.h>
#include <string.h>

// The backward window: whole card sectors, so that walking a manifest back to front reads each
// sector about once, a multiple-block request at a time, instead of a few requests a line. A
// line that does not fit in it (longer than a window less a sector) is found through the stream.
#define RESOURCE_MANIFEST_WINDOW_SIZE 2048u
#define RESOURCE_MANIFEST_WINDOW_ALIGN 512u
#define RESOURCE_MANIFEST_NO_POSITION ((size_t)-1)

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
    uint8_t* window;     // bytes window_start .. window_start + window_size of the file
    size_t window_start; // the file does not change while it is read
    size_t window_size;  // 0: nothing held
    size_t resume_at;    // where the next forward read starts, after a backward step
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
    reader->window = (uint8_t*)malloc(RESOURCE_MANIFEST_WINDOW_SIZE);
    reader->window_size = 0;
    reader->resume_at = RESOURCE_MANIFEST_NO_POSITION;
    return reader;
}

void resource_manifest_reader_free(ResourceManifestReader* reader) {
    reader_checked(reader);
    if (reader->opened)
        buffered_file_stream_close(reader->stream);
    stream_free(reader->stream);
    kova_string_free(reader->line);
    kova_string_free(reader->entry.name);
    free(reader->window);
    free(reader);
}

bool resource_manifest_reader_open(ResourceManifestReader* reader, const char* path) {
    reader_checked(reader);
    if (reader->opened)
        buffered_file_stream_close(reader->stream);
    reader->opened = true;
    reader->backward_from = 0;
    reader->window_size = 0;
    reader->resume_at = RESOURCE_MANIFEST_NO_POSITION;
    return buffered_file_stream_open(reader->stream, path, FSAM_READ, FSOM_OPEN_EXISTING);
}

bool resource_manifest_rewind(ResourceManifestReader* reader) {
    reader_checked(reader);
    reader->backward_from = 0;
    reader->resume_at = RESOURCE_MANIFEST_NO_POSITION;
    return stream_rewind(reader->stream);
}

ResourceManifestEntry* resource_manifest_reader_next(ResourceManifestReader* reader) {
    reader_checked(reader);
    if (reader->resume_at != RESOURCE_MANIFEST_NO_POSITION) {
        stream_seek(reader->stream, (int32_t)reader->resume_at, StreamOffsetFromStart);
        reader->resume_at = RESOURCE_MANIFEST_NO_POSITION;
    }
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

// The start of the line that holds the byte just before position (position > 0), through the
// stream; the stream is left at that start.
static bool line_start_before(Stream* stream, size_t position, size_t* line_start) {
    if (!stream_seek(stream, (int32_t)(position - 1), StreamOffsetFromStart))
        return false;
    *line_start =
        stream_seek_to_char(stream, '\n', StreamDirectionBackward) ? stream_tell(stream) + 1 : 0;
    return stream_seek(stream, (int32_t)*line_start, StreamOffsetFromStart);
}

// The line that holds the byte just before position (position > 0) through the stream: its
// start, and the position after it (past its line feed).
static bool line_before_by_stream(
    ResourceManifestReader* reader, size_t position, size_t* line_start, size_t* line_next) {
    if (!line_start_before(reader->stream, position, line_start) ||
        !resource_manifest_line_read(reader->stream, reader->line))
        return false;
    *line_next = stream_tell(reader->stream);
    return true;
}

// Holds the window of sectors that ends where the sector of the byte before position ends.
static bool window_load(ResourceManifestReader* reader, size_t position) {
    const size_t size = stream_size(reader->stream);
    size_t end = (position + RESOURCE_MANIFEST_WINDOW_ALIGN - 1) / RESOURCE_MANIFEST_WINDOW_ALIGN *
                 RESOURCE_MANIFEST_WINDOW_ALIGN;
    if (end > size)
        end = size;
    const size_t start =
        end > RESOURCE_MANIFEST_WINDOW_SIZE ? end - RESOURCE_MANIFEST_WINDOW_SIZE : 0;
    reader->window_size = 0;
    if (!stream_seek(reader->stream, (int32_t)start, StreamOffsetFromStart) ||
        stream_read(reader->stream, reader->window, end - start) != end - start)
        return false;
    reader->window_start = start;
    reader->window_size = end - start;
    return true;
}

static bool window_holds(const ResourceManifestReader* reader, size_t from, size_t to) {
    return reader->window_size > 0 && from >= reader->window_start &&
           to <= reader->window_start + reader->window_size;
}

// The line that holds the byte just before position (position > 0) from the window as it
// stands: false when it does not hold that line whole.
static bool line_before_in_window(
    ResourceManifestReader* reader, size_t position, size_t* line_start, size_t* line_next) {
    if (!window_holds(reader, position - 1, position))
        return false;
    const uint8_t* bytes = reader->window;
    const size_t first = reader->window_start;
    const size_t end = first + reader->window_size;
    // The line feed that ends the line before it lies below position - 1.
    size_t start = position - 1;
    while (start > first && bytes[start - 1 - first] != '\n')
        start--;
    if (start == first && first > 0)
        return false;
    const uint8_t* feed = (const uint8_t*)memchr(bytes + (start - first), '\n', end - start);
    if (!feed && end < stream_size(reader->stream))
        return false;
    const size_t length = feed ? (size_t)(feed - (bytes + (start - first))) : end - start;
    resource_manifest_line_take(reader->line, bytes + (start - first), length);
    *line_start = start;
    *line_next = feed ? start + length + 1 : end;
    return true;
}

// The same, moving the window to the sectors before position when it has to.
static bool line_before_by_window(
    ResourceManifestReader* reader, size_t position, size_t* line_start, size_t* line_next) {
    return line_before_in_window(reader, position, line_start, line_next) ||
           (window_load(reader, position) &&
            line_before_in_window(reader, position, line_start, line_next));
}

ResourceManifestEntry* resource_manifest_reader_previous(ResourceManifestReader* reader) {
    reader_checked(reader);
    // Where a step that finds nothing leaves the forward reading; the window moves the stream.
    const size_t noted = reader->resume_at != RESOURCE_MANIFEST_NO_POSITION
                             ? reader->resume_at
                             : stream_tell(reader->stream);
    size_t before = reader->backward_from;
    while (before > 0) {
        size_t line_start = 0, line_next = 0;
        if (!line_before_by_window(reader, before, &line_start, &line_next) &&
            !line_before_by_stream(reader, before, &line_start, &line_next))
            break;
        const ResourceManifestLine result =
            resource_manifest_line_parse(reader->line, &reader->entry);
        if (result == ResourceManifestLineEnd)
            break;
        if (result == ResourceManifestLineEntry) {
            reader->backward_from = line_start;
            reader->resume_at = line_next;
            return &reader->entry;
        }
        before = line_start;
    }
    resource_manifest_entry_clear(&reader->entry);
    reader->resume_at = noted;
    return NULL;
}
