#pragma once
// Types shared by every part of the runtime: the status of queue and synchronisation calls, the
// endless wait, the thread-flag codes and the kernel task handle.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Result of the queue and synchronisation calls. Always 32 bits wide so that it can travel in
// messages and registers unchanged.
typedef enum {
    KovaStatusOk = 0,
    KovaStatusError = -1,
    KovaStatusErrorTimeout = -2,
    KovaStatusErrorResource = -3,
    KovaStatusErrorParameter = -4,
    KovaStatusErrorNoMemory = -5,
    KovaStatusErrorISR = -6,
    KovaStatusReserved = 0x7FFFFFFF, // keeps the type 32 bits wide
} KovaStatus;

// Timeouts are kernel ticks of 1 ms; this one waits without limit.
#define KovaWaitForever 0xFFFFFFFFu

// Options of the flag waits (thread flags and event flags) ...
typedef enum {
    KovaFlagWaitAny = 0x00000000u,
    KovaFlagWaitAll = 0x00000001u,
    KovaFlagNoClear = 0x00000002u,
    // ... and their error results: every result with the top bit set is an error.
    KovaFlagError = 0x80000000u,
    KovaFlagErrorUnknown = 0xFFFFFFFFu,
    KovaFlagErrorTimeout = 0xFFFFFFFEu,
    KovaFlagErrorResource = 0xFFFFFFFDu,
    KovaFlagErrorParameter = 0xFFFFFFFCu,
    KovaFlagErrorISR = 0xFFFFFFFAu,
} KovaFlag;

// The kernel's handle of a task. For threads of the runtime it is also the thread record.
typedef void* KovaThreadId;

#ifdef __cplusplus
}
#endif
