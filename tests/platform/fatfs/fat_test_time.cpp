// The FAT layer's clock in the tests: a fixed time. In a file of its own, so that a program that
// links the board's clock (the benchmarks on the simulated board) keeps that one.
#include "fat_test_support.h"

extern "C" DWORD get_fattime(void) {
    return fat_test::TestTime;
}
