// kova_check, kova_assert and kova_crash under the fuzzers: the message goes to stderr and the
// process aborts, which libFuzzer reports as a crash and keeps the input for.
#include <kova/core/check.h>

#include <cstdio>
#include <cstdlib>

const char* volatile __kova_check_message = nullptr;
volatile uint32_t __kova_check_registers[KOVA_CHECK_REGISTER_COUNT];

void __kova_crash_implementation(const char* message) {
    __kova_check_message = message;
    fprintf(stderr, "\nkova_crash: %s\n", kova_crash_get_message_text(message));
    fflush(stderr);
    abort();
}

void kova_crash_handler(void) {}
