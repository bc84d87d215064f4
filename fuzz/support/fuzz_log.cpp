// The log under the fuzzers. Every line is formatted (the level starts at Trace, so that every
// format string of the code under test meets its arguments) through vsnprintf into a heap block,
// where the sanitizers see a bad argument or an overrun. The last lines are kept for the fuzzer.
#include "fuzz_runtime.h"

#include <kova/core/check.h>
#include <kova/core/log.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

KovaLogLevel level = KovaLogLevelTrace;
std::vector<std::string> lines;
bool echo = getenv("FUZZ_LOG") != nullptr && getenv("FUZZ_LOG")[0] == '1';

char letter(KovaLogLevel l) {
    switch (l) {
    case KovaLogLevelError:
        return 'E';
    case KovaLogLevelWarn:
        return 'W';
    case KovaLogLevelInfo:
        return 'I';
    case KovaLogLevelDebug:
        return 'D';
    default:
        return 'T';
    }
}

void keep(std::string line) {
    if (echo)
        fprintf(stderr, "%s\n", line.c_str());
    if (lines.size() == fuzz_log_keep)
        lines.erase(lines.begin());
    lines.push_back(std::move(line));
}

} // namespace

const std::vector<std::string>& fuzz_log_lines() {
    return lines;
}

void fuzz_log_clear() {
    lines.clear();
}

void kova_log_init(void) {}

void kova_log_set_level(KovaLogLevel l) {
    kova_check(l <= KovaLogLevelTrace);
    level = l == KovaLogLevelDefault ? KovaLogLevelInfo : l;
}

KovaLogLevel kova_log_get_level(void) {
    return level;
}

void kova_log_print_format(KovaLogLevel l, const char* tag, const char* format, ...) {
    kova_check(format);
    if (l > level)
        return;
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int size = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    kova_check(size >= 0);
    char* text = (char*)malloc((size_t)size + 1);
    vsnprintf(text, (size_t)size + 1, format, again);
    va_end(again);
    keep(std::string("[") + letter(l) + "][" + (tag ? tag : "") + "] " + text);
    free(text);
}

void kova_log_tx(const uint8_t* data, size_t size) {
    if (echo)
        fwrite(data, 1, size, stderr);
}

void kova_log_puts(const char* string) {
    kova_check(string);
    kova_log_tx((const uint8_t*)string, strlen(string));
}
