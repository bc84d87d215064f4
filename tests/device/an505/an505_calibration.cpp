// The AN505's side of the pieces of plain computation. QEMU runs with instruction-counted time
// (-icount shift=0: one nanosecond a guest instruction), so TIMER1, counting down at the 20 MHz
// system clock, gains one tick every 50 instructions; a loop of known length measures that scale
// on the same run ("reference <instructions> <ticks>").
#include "an505_calibration.h"

#include "../calibration/cpu_workloads.h"

#include <kova/core/check.h>
#include <kova/core/log.h>
#include <toolbox/update_lib/dfu/dfu_file.h>

#include <string.h>

#include "core.h"

typedef struct {
    KovaReg32 CTRL;
    KovaReg32 VALUE;
    KovaReg32 RELOAD;
    KovaReg32 INTCLEAR;
} An505CountTimer;
#define AN505_TIMER1 ((An505CountTimer*)0x50001000u)
#define AN505_TIMER_CTRL_EN KOVA_BIT(0)

#define AN505_REFERENCE_ROUNDS 1000000u
#define AN505_SEMIHOST_EXIT 0x18u
#define AN505_SEMIHOST_APPLICATION_EXIT 0x20026u

uint32_t cpu_workloads_board_count(void) {
    return 0xFFFFFFFFu - AN505_TIMER1->VALUE;
}

const uint8_t* cpu_workloads_board_dfuse(uint32_t* size) {
    const uint8_t* file = (const uint8_t*)AN505_CALIBRATION_DFUSE_ADDRESS;
    DfuFilePrefix prefix;
    memcpy(&prefix, file, sizeof(prefix));
    kova_check(prefix.DFUImageSize <= AN505_CALIBRATION_DFUSE_SPACE - DFU_FILE_SUFFIX_LENGTH);
    *size = prefix.DFUImageSize + DFU_FILE_SUFFIX_LENGTH;
    return file;
}

// Two instructions a round: subtract, branch back.
static void an505_reference_loop(uint32_t rounds) {
    __asm volatile("1: subs %0, %0, #1\n\tbne 1b" : "+r"(rounds) : : "cc");
}

void an505_calibrate(void) {
    AN505_TIMER1->CTRL = 0;
    AN505_TIMER1->RELOAD = 0xFFFFFFFFu;
    AN505_TIMER1->VALUE = 0xFFFFFFFFu;
    AN505_TIMER1->CTRL = AN505_TIMER_CTRL_EN;
    uint32_t start = cpu_workloads_board_count();
    an505_reference_loop(AN505_REFERENCE_ROUNDS);
    uint32_t ticks = cpu_workloads_board_count() - start;
    kova_log_print_format(
        KovaLogLevelInfo,
        "Calibration",
        "reference %lu %lu",
        (unsigned long)(2u * AN505_REFERENCE_ROUNDS),
        (unsigned long)ticks);
    cpu_workloads_run();
    register uint32_t op __asm("r0") = AN505_SEMIHOST_EXIT;
    register uint32_t arg __asm("r1") = AN505_SEMIHOST_APPLICATION_EXIT;
    __asm volatile("bkpt 0xab" : "+r"(op) : "r"(arg) : "memory");
    for (;;) {
    }
}
