#pragma once
// KovaString: a growable byte string, always NUL-terminated. Texts of up to 7 bytes live in the
// record itself; longer ones on the heap. Positions and sizes are byte counts; the text may hold
// NUL bytes (added with push_back), which the C-string views and comparisons stop at.
//
// Thread context only: the string allocates (the heap refuses interrupt handlers with
// "memmgt in ISR"). A string is not locked: one thread at a time.
// Misuse stops the system with "kova_check failed": a NULL string or text argument, an index
// at or beyond the length, a start position above the length.

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KovaString KovaString;

// Result of the searches when there is no match.
#define KovaStringFailure ((size_t)0xFFFFFFFFu)

// ---- Life cycle ---------------------------------------------------------------------------

// An empty string.
KovaString* kova_string_alloc(void);
// A copy of a C string.
KovaString* kova_string_alloc_set_str(const char* cstr);
// The formatted text (vsnprintf rules).
KovaString* kova_string_alloc_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void kova_string_free(KovaString* string);

// ---- Queries ------------------------------------------------------------------------------

// The text; valid until the string next changes or is freed.
const char* kova_string_get_cstr(const KovaString* string);
size_t kova_string_size(const KovaString* string);
bool kova_string_empty(const KovaString* string);
// The byte at `index`, which must be below the size.
char kova_string_get_char(const KovaString* string, size_t index);

// ---- Setting ------------------------------------------------------------------------------

void kova_string_set(KovaString* string, const KovaString* source);
void kova_string_set_str(KovaString* string, const char* cstr);
// Replace the text with the formatted one; returns what vsnprintf returns (negative on a
// formatting error, which leaves the string empty). As with sprintf, no argument may point into
// the string being written.
int kova_string_printf(KovaString* string, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
int kova_string_vprintf(KovaString* string, const char* format, va_list args);
// Empty the string; its storage is kept.
void kova_string_reset(KovaString* string);
// Make room for a text of `size` bytes without further allocation; never shrinks.
void kova_string_reserve(KovaString* string, size_t size);

// ---- Appending ----------------------------------------------------------------------------

void kova_string_cat(KovaString* string, const KovaString* tail);
void kova_string_cat_str(KovaString* string, const char* tail);
// Append the formatted text; returns what vsnprintf returns (on an error nothing is appended).
int kova_string_cat_printf(KovaString* string, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void kova_string_push_back(KovaString* string, char c);

// ---- Comparing ----------------------------------------------------------------------------

// Negative, zero or positive as strcmp() of the two texts.
int kova_string_cmp(const KovaString* a, const KovaString* b);
int kova_string_cmp_str(const KovaString* a, const char* b);
bool kova_string_start_with_str(const KovaString* string, const char* prefix);
bool kova_string_end_with_str(const KovaString* string, const char* suffix);

// ---- Searching (start must not exceed the size; KovaStringFailure when there is none) -------

// First occurrence of `needle` that begins at or after `start`.
size_t kova_string_search_str(const KovaString* string, const char* needle, size_t start);
// First occurrence of `c` at or after `start`.
size_t kova_string_search_char(const KovaString* string, char c, size_t start);
// Last occurrence of `c` at or after `start`.
size_t kova_string_search_rchar(const KovaString* string, char c, size_t start);

// ---- Editing ------------------------------------------------------------------------------

// Keep the first `count` bytes (all of them when there are fewer).
void kova_string_left(KovaString* string, size_t count);
// Drop the first `count` bytes (all of them when there are fewer).
void kova_string_right(KovaString* string, size_t count);
// Remove every byte listed in `chars` from both ends.
void kova_string_trim(KovaString* string, const char* chars);
// Replace `length` bytes at `position` (no more than there are) with `replacement`;
// `position` must not exceed the size.
void kova_string_replace_at(
    KovaString* string, size_t position, size_t length, const char* replacement);

#ifdef __cplusplus
}
#endif
