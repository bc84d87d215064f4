// KovaString: byte string with a small inline buffer.
#include <kova/core/kova_string.h>

#include <kova/core/check.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Texts up to this many bytes (plus the terminator) need no heap block of their own.
#define KOVA_STRING_INLINE_CAPACITY 7u

struct KovaString {
    char* data;      // inline_text or a heap block; always NUL-terminated
    size_t size;     // bytes of text
    size_t capacity; // bytes of text that fit; the terminator has one more
    char inline_text[KOVA_STRING_INLINE_CAPACITY + 1];
};

static bool kova_string_is_inline(const KovaString* string) {
    return string->data == string->inline_text;
}

// Room for `size` bytes of text. The buffer may move, so callers must not hold pointers into it.
static void kova_string_grow(KovaString* string, size_t size) {
    if (size <= string->capacity)
        return;
    size_t capacity = string->capacity * 2;
    if (capacity < size)
        capacity = size;
    if (kova_string_is_inline(string)) {
        char* data = (char*)malloc(capacity + 1);
        memcpy(data, string->data, string->size + 1);
        string->data = data;
    } else {
        string->data = (char*)realloc(string->data, capacity + 1);
    }
    string->capacity = capacity;
}

static void kova_string_truncate(KovaString* string, size_t size) {
    string->size = size;
    string->data[size] = '\0';
}

// Appends bytes that may lie inside the string's own buffer (cat of a string to itself).
static void kova_string_append(KovaString* string, const char* bytes, size_t count) {
    const char* old = string->data;
    bool inside = bytes >= old && bytes <= old + string->size;
    size_t offset = (size_t)(bytes - old);
    kova_string_grow(string, string->size + count);
    if (inside)
        bytes = string->data + offset;
    memmove(string->data + string->size, bytes, count);
    kova_string_truncate(string, string->size + count);
}

// Formats at `offset`, keeping the bytes before it. On a formatting error the text is cut back
// to `offset`. An argument may point into the string's own text (its own text formatted into
// it), so the text is formatted apart and copied in only after the buffer has grown, which may
// free the block the argument points into.
static int
kova_string_format_at(KovaString* string, size_t offset, const char* format, va_list args) {
    kova_check(format);
    va_list measure;
    va_copy(measure, args);
    int length = vsnprintf(NULL, 0, format, measure);
    va_end(measure);
    if (length < 0) {
        kova_string_truncate(string, offset);
        return length;
    }
    char* text = (char*)malloc((size_t)length + 1);
    vsnprintf(text, (size_t)length + 1, format, args);
    kova_string_grow(string, offset + (size_t)length);
    memcpy(string->data + offset, text, (size_t)length);
    free(text);
    kova_string_truncate(string, offset + (size_t)length);
    return length;
}

KovaString* kova_string_alloc(void) {
    KovaString* string = (KovaString*)malloc(sizeof(KovaString));
    string->data = string->inline_text;
    string->size = 0;
    string->capacity = KOVA_STRING_INLINE_CAPACITY;
    string->inline_text[0] = '\0';
    return string;
}

KovaString* kova_string_alloc_set_str(const char* cstr) {
    KovaString* string = kova_string_alloc();
    kova_string_set_str(string, cstr);
    return string;
}

KovaString* kova_string_alloc_printf(const char* format, ...) {
    KovaString* string = kova_string_alloc();
    va_list args;
    va_start(args, format);
    kova_string_vprintf(string, format, args);
    va_end(args);
    return string;
}

void kova_string_free(KovaString* string) {
    kova_check(string);
    if (!kova_string_is_inline(string))
        free(string->data);
    free(string);
}

const char* kova_string_get_cstr(const KovaString* string) {
    kova_check(string);
    return string->data;
}

size_t kova_string_size(const KovaString* string) {
    kova_check(string);
    return string->size;
}

bool kova_string_empty(const KovaString* string) {
    kova_check(string);
    return string->size == 0;
}

char kova_string_get_char(const KovaString* string, size_t index) {
    kova_check(string);
    kova_check(index < string->size);
    return string->data[index];
}

void kova_string_set(KovaString* string, const KovaString* source) {
    kova_check(string);
    kova_check(source);
    if (string == source)
        return;
    kova_string_truncate(string, 0);
    kova_string_append(string, source->data, source->size);
}

void kova_string_set_str(KovaString* string, const char* cstr) {
    kova_check(string);
    kova_check(cstr);
    size_t length = strlen(cstr);
    if (cstr >= string->data && cstr <= string->data + string->size) {
        // A tail of the string's own text: move it to the front.
        memmove(string->data, cstr, length);
    } else {
        kova_string_grow(string, length);
        memcpy(string->data, cstr, length);
    }
    kova_string_truncate(string, length);
}

int kova_string_printf(KovaString* string, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int length = kova_string_vprintf(string, format, args);
    va_end(args);
    return length;
}

int kova_string_vprintf(KovaString* string, const char* format, va_list args) {
    kova_check(string);
    return kova_string_format_at(string, 0, format, args);
}

void kova_string_reset(KovaString* string) {
    kova_check(string);
    kova_string_truncate(string, 0);
}

void kova_string_reserve(KovaString* string, size_t size) {
    kova_check(string);
    kova_string_grow(string, size);
}

void kova_string_cat(KovaString* string, const KovaString* tail) {
    kova_check(string);
    kova_check(tail);
    kova_string_append(string, tail->data, tail->size);
}

void kova_string_cat_str(KovaString* string, const char* tail) {
    kova_check(string);
    kova_check(tail);
    kova_string_append(string, tail, strlen(tail));
}

int kova_string_cat_printf(KovaString* string, const char* format, ...) {
    kova_check(string);
    va_list args;
    va_start(args, format);
    int length = kova_string_format_at(string, string->size, format, args);
    va_end(args);
    return length;
}

void kova_string_push_back(KovaString* string, char c) {
    kova_check(string);
    kova_string_grow(string, string->size + 1);
    string->data[string->size] = c;
    kova_string_truncate(string, string->size + 1);
}

int kova_string_cmp(const KovaString* a, const KovaString* b) {
    kova_check(a);
    kova_check(b);
    return strcmp(a->data, b->data);
}

int kova_string_cmp_str(const KovaString* a, const char* b) {
    kova_check(a);
    kova_check(b);
    return strcmp(a->data, b);
}

bool kova_string_start_with_str(const KovaString* string, const char* prefix) {
    kova_check(string);
    kova_check(prefix);
    size_t length = strlen(prefix);
    return length <= string->size && memcmp(string->data, prefix, length) == 0;
}

bool kova_string_end_with_str(const KovaString* string, const char* suffix) {
    kova_check(string);
    kova_check(suffix);
    size_t length = strlen(suffix);
    return length <= string->size &&
           memcmp(string->data + string->size - length, suffix, length) == 0;
}

size_t kova_string_search_str(const KovaString* string, const char* needle, size_t start) {
    kova_check(string);
    kova_check(needle);
    kova_check(start <= string->size);
    size_t length = strlen(needle);
    for (size_t at = start; at + length <= string->size; at++) {
        if (memcmp(string->data + at, needle, length) == 0)
            return at;
    }
    return KovaStringFailure;
}

size_t kova_string_search_char(const KovaString* string, char c, size_t start) {
    kova_check(string);
    kova_check(start <= string->size);
    const char* found = (const char*)memchr(string->data + start, c, string->size - start);
    return found ? (size_t)(found - string->data) : KovaStringFailure;
}

size_t kova_string_search_rchar(const KovaString* string, char c, size_t start) {
    kova_check(string);
    kova_check(start <= string->size);
    for (size_t at = string->size; at > start; at--) {
        if (string->data[at - 1] == c)
            return at - 1;
    }
    return KovaStringFailure;
}

void kova_string_left(KovaString* string, size_t count) {
    kova_check(string);
    if (count < string->size)
        kova_string_truncate(string, count);
}

void kova_string_right(KovaString* string, size_t count) {
    kova_check(string);
    if (count >= string->size) {
        kova_string_truncate(string, 0);
        return;
    }
    memmove(string->data, string->data + count, string->size - count);
    kova_string_truncate(string, string->size - count);
}

void kova_string_trim(KovaString* string, const char* chars) {
    kova_check(string);
    kova_check(chars);
    size_t listed = strlen(chars);
    size_t end = string->size;
    while (end > 0 && memchr(chars, string->data[end - 1], listed))
        end--;
    size_t begin = 0;
    while (begin < end && memchr(chars, string->data[begin], listed))
        begin++;
    memmove(string->data, string->data + begin, end - begin);
    kova_string_truncate(string, end - begin);
}

void kova_string_replace_at(
    KovaString* string, size_t position, size_t length, const char* replacement) {
    kova_check(string);
    kova_check(replacement);
    kova_check(position <= string->size);
    if (length > string->size - position)
        length = string->size - position;
    // The replacement may be a view of this very string; work from a copy then.
    size_t added = strlen(replacement);
    char* copy = NULL;
    if (replacement >= string->data && replacement <= string->data + string->size) {
        copy = (char*)malloc(added + 1);
        memcpy(copy, replacement, added + 1);
        replacement = copy;
    }
    size_t tail = string->size - position - length;
    size_t size = string->size - length + added;
    kova_string_grow(string, size);
    memmove(string->data + position + added, string->data + position + length, tail);
    memcpy(string->data + position, replacement, added);
    kova_string_truncate(string, size);
    free(copy);
}
