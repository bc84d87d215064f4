// Formatted log lines.
#include <kova/core/log.h>

#include "log_lock.h"

#include <kova/core/check.h>
#include <kova/core/kernel.h>
#include <kova/core/kova_string.h>
#include <kova/core/thread.h>

typedef struct {
    const char* letter;
    const char* colour;
} KovaLogLevelStyle;

// Indexed by level. A line passes the level filter only at or below the current level, which is
// never above Trace, so every printed level has a row; Default and None have no letter.
static const KovaLogLevelStyle kova_log_styles[] = {
    {" ", "\033[0m"}, // Default
    {" ", "\033[0m"}, // None
    {"E", "\033[0;31m"},
    {"W", "\033[0;33m"},
    {"I", "\033[0;32m"},
    {"D", "\033[0;34m"},
    {"T", "\033[0;35m"},
};

static void kova_log_tx_string(const KovaString* string) {
    kova_log_tx((const uint8_t*)kova_string_get_cstr(string), kova_string_size(string));
}

void kova_log_print_format(KovaLogLevel level, const char* tag, const char* format, ...) {
    if (level > kova_log_get_level())
        return;
    kova_check(format);
    // The mutex cannot be taken in an interrupt handler, and the line needs the heap.
    if (kova_kernel_is_irq())
        return;
    if (!kova_log_lock())
        return;

    const KovaLogLevelStyle* style = &kova_log_styles[level];
    KovaString* text = kova_string_alloc_printf(
        "%lu %s[%s][%s] \033[0m",
        (unsigned long)kova_get_tick(),
        style->colour,
        style->letter,
        tag);
    kova_log_tx_string(text);

    va_list args;
    va_start(args, format);
    kova_string_vprintf(text, format, args);
    va_end(args);
    kova_log_tx_string(text);
    kova_log_tx((const uint8_t*)"\r\n", 2);

    kova_string_free(text);
    kova_log_unlock();
}
