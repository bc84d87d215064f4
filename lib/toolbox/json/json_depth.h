#pragma once
// cJSON parses nested arrays and objects by recursion, up to a thousand levels deep: far more
// than a thread stack of a few kilobytes holds. Text from the card is therefore measured first
// and refused when it nests deeper than the firmware's files ever do.
#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Deepest nesting of arrays and objects accepted in a file read by the firmware.
#define JSON_DEPTH_LIMIT 8u

// True when no array or object in the first `size` bytes of `text` lies more than `limit`
// levels deep (brackets inside strings do not count). Says nothing about validity otherwise.
bool json_depth_within(const char* text, size_t size, size_t limit);

#ifdef __cplusplus
}
#endif
