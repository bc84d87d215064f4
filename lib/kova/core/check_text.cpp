// The texts of the crash codes; no dependencies, so hosts that stand in for the crash path
// share them.
#include <kova/core/check.h>

const char* kova_crash_get_message_text(const char* message) {
    if (message == KOVA_CRASH_CODE_FATAL)
        return "Fatal Error";
    if (message == KOVA_CRASH_CODE_ASSERT)
        return "kova_assert failed";
    if (message == KOVA_CRASH_CODE_CHECK)
        return "kova_check failed";
    return message;
}
