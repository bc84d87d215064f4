// Raw log output of texts and numbers. No heap: the crash report prints with these.
#include <kova/core/log.h>

#include <kova/core/check.h>

#include <string.h>

// Ten decimal digits or eight hexadecimal ones, and the terminator.
#define KOVA_LOG_NUMBER_BUFFER 11u

void kova_log_puts(const char* string) {
    kova_check(string);
    kova_log_tx((const uint8_t*)string, strlen(string));
}

static void kova_log_put_number(uint32_t value, uint32_t base) {
    static const char digits[] = "0123456789abcdef";
    char buffer[KOVA_LOG_NUMBER_BUFFER];
    char* at = buffer + sizeof(buffer);
    *--at = '\0';
    do {
        *--at = digits[value % base];
        value /= base;
    } while (value);
    kova_log_puts(at);
}

void kova_log_putu32(uint32_t value) {
    kova_log_put_number(value, 10);
}

void kova_log_puthex32(uint32_t value) {
    kova_log_put_number(value, 16);
}
