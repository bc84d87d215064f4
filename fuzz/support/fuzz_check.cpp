// kova_check, kova_assert and kova_crash under the fuzzers: the message goes to stderr and the
// process aborts, which libFuzzer reports as a crash and keeps the input for.
#include <kova/core/check.h>

#include <cstdio>
#include <cstdlib>

const char* volatile __kova_check_message = nullptr;
volatile uint32_t __kova_check_registers[KOVA_CHECK_REGISTER_COUNT];

static const char* fuzz_crash_text(const char* message) {
    if (message == KOVA_CRASH_CODE_FATAL)
        return "Fatal Error";
    if (message == KOVA_CRASH_CODE_ASSERT)
        return "kova_assert failed";
    if (message == KOVA_CRASH_CODE_CHECK)
        return "kova_check failed";
    return message;
}

void __kova_crash_implementation(const char* message) {
    __kova_check_message = message;
    fprintf(stderr, "\nkova_crash: %s\n", fuzz_crash_text(message));
    fflush(stderr);
    abort();
}

void kova_crash_handler(void) {}
