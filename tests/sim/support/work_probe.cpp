#include "work_probe.h"

uint32_t work_probe_loop(uint32_t rounds) {
    uint32_t state = 1, sum = 0;
    for (uint32_t i = 0; i < rounds; i++) {
        state = state * 1664525u + 1013904223u;
        if (state & 0x100u)
            sum += state >> 7;
        else
            sum ^= state;
    }
    return sum;
}
