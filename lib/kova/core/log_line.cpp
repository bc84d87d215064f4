// Formatted log lines.
#include <kova/core/log.h>

#include "log_lock.h"

#include <stdio.h>
#include <string.h>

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

// An interrupt handler has no heap and a small stack: its lines are formatted in this many bytes
// on the stack, longer messages cut.
#define KOVA_LOG_ISR_LINE_MAX 160u

static void kova_log_tx_string(const KovaString* string) {
    kova_log_tx((const uint8_t*)kova_string_get_cstr(string), kova_string_size(string));
}

// Interrupt context: the raw output drops the line when a thread is in the middle of one.
static void kova_log_print_isr(
    const KovaLogLevelStyle* style, const char* tag, const char* format, va_list args) {
    char line[KOVA_LOG_ISR_LINE_MAX];
    int n = snprintf(
        line,
        sizeof(line),
        "%lu %s[%s][%s] \033[0m",
        (unsigned long)kova_get_tick(),
        style->colour,
        style->letter,
        tag);
    if (n > 0)
        kova_log_tx((const uint8_t*)line, strlen(line));
    n = vsnprintf(line, sizeof(line), format, args);
    if (n > 0)
        kova_log_tx((const uint8_t*)line, strlen(line));
    kova_log_tx((const uint8_t*)"\r\n", 2);
}

void kova_log_print_format(KovaLogLevel level, const char* tag, const char* format, ...) {
    if (level > kova_log_get_level())
        return;
    kova_check(format);
    const KovaLogLevelStyle* style = &kova_log_styles[level];
    if (kova_kernel_is_irq()) {
        va_list args;
        va_start(args, format);
        kova_log_print_isr(style, tag, format, args);
        va_end(args);
        return;
    }
    if (!kova_log_lock())
        return;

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
