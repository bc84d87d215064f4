#pragma once
// The one way the system dies: a broken contract, a failed assertion, an exhausted heap, a kernel
// assertion or a processor fault ends here. The crash path disables interrupts, saves the
// caller's registers r0-r11 and lr, prints a report on the log's raw output and halts the
// processor where a debugger can inspect it. There is no automatic reset.
//
// Every macro and function below may be used from any context (threads, interrupt handlers,
// before the scheduler starts, inside critical sections) and never returns.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Small codes passed in place of a message text; any other value points to the text.
#define KOVA_CRASH_CODE_FATAL ((const char*)0)  // "Fatal Error"
#define KOVA_CRASH_CODE_ASSERT ((const char*)1) // "kova_assert failed"
#define KOVA_CRASH_CODE_CHECK ((const char*)2)  // "kova_check failed"

// The message of the crash in progress (a text or one of the codes), for a debugger.
extern const char* volatile __kova_check_message;
// The caller's r0 to r11 and lr, saved before anything else runs.
#define KOVA_CHECK_REGISTER_COUNT 13u
extern volatile uint32_t __kova_check_registers[KOVA_CHECK_REGISTER_COUNT];

#if defined(KOVA_BUILD_TARGET)
// Takes the message in r12 (which the report does not show), so that r0-r11 reach it untouched.
// Call it only through the macros below.
__attribute__((noreturn)) void __kova_crash_implementation(void);
// The message goes into r12 and the branch-with-link leaves the crash site in lr.
#define __kova_crash(message)                                                                      \
    do {                                                                                           \
        register const char* __kova_r12 __asm("r12") = (message);                                  \
        __asm volatile("bl __kova_crash_implementation" : : "r"(__kova_r12) : "lr", "memory");     \
        __builtin_unreachable();                                                                   \
    } while (0)
#else
// The simulated board has no firmware registers to save: the report shows zeros.
__attribute__((noreturn)) void __kova_crash_implementation(const char* message);
#define __kova_crash(message) __kova_crash_implementation(message)
#endif

// The text a crash message stands for: the three codes above by their names, any other message
// as it is.
const char* kova_crash_get_message_text(const char* message);

// Hook called while the report is printed; the default prints
// "No additional crash handler defined.\r\n". A board or test may define its own.
void kova_crash_handler(void);

#ifdef __cplusplus
}

// kova_crash() without an argument reports "Fatal Error".
constexpr const char* __kova_crash_text(const char* message = KOVA_CRASH_CODE_FATAL) {
    return message;
}
#endif

// Crash with "kova_check failed" when the condition is false. Active in every build.
#define kova_check(condition)                                                                      \
    do {                                                                                           \
        if (__builtin_expect(!(condition), 0))                                                     \
            __kova_crash(KOVA_CRASH_CODE_CHECK);                                                   \
    } while (0)

// Crash with "kova_assert failed" when the condition is false. Active in this build.
#define kova_assert(condition)                                                                     \
    do {                                                                                           \
        if (__builtin_expect(!(condition), 0))                                                     \
            __kova_crash(KOVA_CRASH_CODE_ASSERT);                                                  \
    } while (0)

// Crash with the given text; kova_crash() or kova_crash(NULL) reports "Fatal Error".
#define kova_crash(...) __kova_crash(__kova_crash_text(__VA_ARGS__))
