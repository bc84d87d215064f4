#pragma once
// The system log: levels, output handlers and the line format every part uses.
//
// A line is "<tick> <colour>[<letter>][<tag>] \033[0m<message>\r\n". Threads serialise on one
// recursive mutex, so lines from different threads never interleave; the handlers run with that
// mutex held. Interrupt handlers never wait: their raw output (kova_log_tx and the put
// functions) is dropped while a thread is mid-line, and formatted lines from them are dropped.
// Once the crash path has begun, the raw output goes straight to the handlers (see
// kova_log_enter_crash).
// The log works from kova_log_init() on, before the scheduler and before any other module.

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    KovaLogLevelDefault = 0, // stored as Info
    KovaLogLevelNone = 1,
    KovaLogLevelError = 2,
    KovaLogLevelWarn = 3,
    KovaLogLevelInfo = 4,
    KovaLogLevelDebug = 5,
    KovaLogLevelTrace = 6,
} KovaLogLevel;

typedef void (*KovaLogHandlerCallback)(const uint8_t* data, size_t size, void* context);

// An output: the callback receives every byte of the log with its context.
typedef struct {
    KovaLogHandlerCallback callback;
    void* context;
} KovaLogHandler;

// Before the scheduler starts (main). Level Info, the mutex, no handlers.
void kova_log_init(void);

// Any context. Default stores Info; levels above Trace: "kova_check failed".
void kova_log_set_level(KovaLogLevel level);
KovaLogLevel kova_log_get_level(void);

// Thread context or main, waits for the log mutex without limit; allocates the list entry. Appends
// the handler and returns true; returns false and adds nothing when the same callback and context
// are already there. A NULL callback: "kova_check failed".
bool kova_log_add_handler(KovaLogHandler handler);
// Thread context or main, waits for the log mutex without limit; frees the entries. Removes every
// entry equal to the pair; true if one was removed.
bool kova_log_remove_handler(KovaLogHandler handler);

// Any context. Hands raw bytes to every handler. From a thread it waits for the log mutex
// without limit (before the scheduler runs, or while it is suspended, it does not wait and drops
// the bytes when the mutex is taken). From an interrupt handler or with interrupts masked it
// never waits: the bytes are dropped if a thread holds the mutex, else the handlers are called
// without it.
void kova_log_tx(const uint8_t* data, size_t size);
// Any context, as kova_log_tx. A NULL string: "kova_check failed".
void kova_log_puts(const char* string);
// For the crash path only: the crash report (interrupts disabled) and the fault handlers that
// print before it. From now on kova_log_tx hands its bytes to the handlers at once without
// looking at the log mutex, which a thread stopped mid-line (or the crashing thread itself, out
// of heap inside a line) may hold for good: the report must come out whatever state the log is
// in. Nothing else runs after this, so nothing can interleave with the report. Never undone.
void kova_log_enter_crash(void);
// Any context, as kova_log_tx; decimal, from a stack buffer (no heap), for the crash report.
void kova_log_putu32(uint32_t value);
// Any context, as kova_log_tx; lower-case hexadecimal without prefix or leading zeros.
void kova_log_puthex32(uint32_t value);

// Thread context (dropped in an interrupt handler). Nothing happens when `level` is above the
// current level (no lock is taken). Otherwise the whole line goes out under the log mutex,
// waited for without limit once the scheduler runs and not at all before (the line is dropped
// when it cannot be taken). Allocates the line from the heap. A NULL format: "kova_check failed".
void kova_log_print_format(KovaLogLevel level, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

#ifdef __cplusplus
}
#endif

#define KOVA_LOG_E(tag, format, ...)                                                               \
    kova_log_print_format(KovaLogLevelError, tag, format __VA_OPT__(, ) __VA_ARGS__)
#define KOVA_LOG_W(tag, format, ...)                                                               \
    kova_log_print_format(KovaLogLevelWarn, tag, format __VA_OPT__(, ) __VA_ARGS__)
#define KOVA_LOG_I(tag, format, ...)                                                               \
    kova_log_print_format(KovaLogLevelInfo, tag, format __VA_OPT__(, ) __VA_ARGS__)
#define KOVA_LOG_D(tag, format, ...)                                                               \
    kova_log_print_format(KovaLogLevelDebug, tag, format __VA_OPT__(, ) __VA_ARGS__)
#define KOVA_LOG_T(tag, format, ...)                                                               \
    kova_log_print_format(KovaLogLevelTrace, tag, format __VA_OPT__(, ) __VA_ARGS__)
