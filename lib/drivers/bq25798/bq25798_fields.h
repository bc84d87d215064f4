#pragma once
// A register byte seen through its field layout, and back.

#include <string.h>

#include <stdint.h>

template <typename Layout> static inline Layout bq25798_fields(uint8_t value) {
    static_assert(sizeof(Layout) == 1, "one register byte");
    Layout layout;
    memcpy(&layout, &value, 1);
    return layout;
}

template <typename Layout> static inline uint8_t bq25798_byte(const Layout& layout) {
    static_assert(sizeof(Layout) == 1, "one register byte");
    uint8_t value;
    memcpy(&value, &layout, 1);
    return value;
}
