// The scenario's register-level steps on the Cortex-M33: they hold values in registers that the
// compiler could otherwise move through memory, so only the port can keep them or lose them.
#include "../scenario/scenario_board.h"

#include <kova/core/check.h>

// s0..s31 get seed, seed + 1, ...; the rounding mode becomes "towards zero" (FPSCR 0x00C00000).
// The caller's s16-s31 and FPSCR come back on return.
__attribute__((naked)) uint32_t scenario_board_fpu_hold(volatile uint32_t* release, uint32_t seed) {
    __asm volatile("vpush {s16-s31}\n"
                   "vmrs r3, fpscr\n"
                   "push {r3, lr}\n"
                   "mov r2, #0x00C00000\n"
                   "vmsr fpscr, r2\n"
                   "mov r2, r1\n"
                   ".irp n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,"
                   "27,28,29,30,31\n"
                   "vmov s\\n, r2\n"
                   "add r2, r2, #1\n"
                   ".endr\n"
                   // Busy: switches away from here happen only through interrupts.
                   "1:\n"
                   "ldr r3, [r0]\n"
                   "cmp r3, #0\n"
                   "beq 1b\n"
                   "mov r0, #0\n"
                   "mov r2, r1\n"
                   ".irp n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,"
                   "27,28,29,30,31\n"
                   "vmov r3, s\\n\n"
                   "cmp r3, r2\n"
                   "it ne\n"
                   "addne r0, r0, #1\n"
                   "add r2, r2, #1\n"
                   ".endr\n"
                   "vmrs r3, fpscr\n"
                   "and r3, r3, #0x00C00000\n"
                   "cmp r3, #0x00C00000\n"
                   "it ne\n"
                   "addne r0, r0, #1\n"
                   "pop {r3, lr}\n"
                   "vmsr fpscr, r3\n"
                   "vpop {s16-s31}\n"
                   "bx lr\n");
}

// Leaves seed, seed + 7, ... in s0-s31 and "towards plus infinity" in FPSCR while during() runs;
// s16-s31 and FPSCR are the caller's again on return, as the calling convention wants.
__attribute__((naked)) void
scenario_board_fpu_scramble(uint32_t seed, void (*during)(void* context), void* context) {
    __asm volatile("vpush {s16-s31}\n"
                   "vmrs r3, fpscr\n"
                   "push {r3, lr}\n"
                   "mov r3, #0x00400000\n"
                   "vmsr fpscr, r3\n"
                   ".irp n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,"
                   "27,28,29,30,31\n"
                   "vmov s\\n, r0\n"
                   "add r0, r0, #7\n"
                   ".endr\n"
                   "mov r0, r2\n"
                   "blx r1\n"
                   "pop {r3, lr}\n"
                   "vmsr fpscr, r3\n"
                   "vpop {s16-s31}\n"
                   "bx lr\n");
}

// r12 carries the check's code (2, "kova_check failed") as the check macros pass it; the link
// register leaves this function's address in the report.
__attribute__((naked, noreturn)) void scenario_board_crash_with_registers(void) {
    __asm volatile(".irp n, 0,1,2,3,4,5,6,7,8,9,10,11\n"
                   "ldr r\\n, =(0xC0DE0000 + \\n)\n"
                   ".endr\n"
                   "mov r12, #2\n"
                   "bl __kova_crash_implementation\n"
                   ".ltorg\n");
}
