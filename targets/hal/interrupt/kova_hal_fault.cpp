// Processor fault handlers (explain the fault, then crash; their text is part of the crash
// report, so it too bypasses the log mutex) and the clock-security handlers (reset).
#include <hal/kova_hal_interrupt.h>
#include <hal/power/kova_hal_power.h>

#include <kova/core/check.h>
#include <kova/core/log.h>

#include "core.h"
#include "rcc.h"

#define TAG "KovaHalInterrupt"

// Addresses in the inaccessible first megabyte (see the MPU set-up) are NULL pointers plus an
// offset; anything else that faults is the stack guard or another protected region.
#define KOVA_HAL_FAULT_NULL_LIMIT 0x100000u

typedef struct {
    uint32_t bit;
    const char* text;
} KovaHalFaultBit;

static void kova_hal_fault_print_bits(uint32_t cfsr, const KovaHalFaultBit* bits, size_t count) {
    for (size_t i = 0; i < count; i++) {
        if (cfsr & bits[i].bit)
            kova_log_puts(bits[i].text);
    }
}

static void kova_hal_fault_print_address(uint32_t address) {
    kova_log_puts(" -- at 0x");
    kova_log_puthex32(address);
    kova_log_puts("\r\n");
}

static const KovaHalFaultBit kova_hal_fault_mem_bits[] = {
    {SCB_CFSR_MLSPERR, " - lazy stacking for exception entry\r\n"},
    {SCB_CFSR_MSTKERR, " - stacking for exception entry\r\n"},
    {SCB_CFSR_MUNSTKERR, " - unstacking for exception return\r\n"},
    {SCB_CFSR_DACCVIOL, " - data access violation\r\n"},
    {SCB_CFSR_IACCVIOL, " - instruction access violation\r\n"},
};

static const KovaHalFaultBit kova_hal_fault_bus_bits[] = {
    {SCB_CFSR_LSPERR, " - lazy stacking for exception entry\r\n"},
    {SCB_CFSR_STKERR, " - stacking for exception entry\r\n"},
    {SCB_CFSR_UNSTKERR, " - unstacking for exception return\r\n"},
    {SCB_CFSR_IMPRECISERR, " - imprecise data access\r\n"},
    {SCB_CFSR_PRECISERR, " - precise data access\r\n"},
    {SCB_CFSR_IBUSERR, " - instruction\r\n"},
};

static const KovaHalFaultBit kova_hal_fault_usage_bits[] = {
    {SCB_CFSR_DIVBYZERO, " - division by zero\r\n"},
    {SCB_CFSR_UNALIGNED, " - unaligned access\r\n"},
    {SCB_CFSR_STKOF, " - stack overflow\r\n"},
    {SCB_CFSR_NOCP, " - no coprocessor\r\n"},
    {SCB_CFSR_INVPC, " - invalid PC\r\n"},
    {SCB_CFSR_INVSTATE, " - invalid state\r\n"},
    {SCB_CFSR_UNDEFINSTR, " - undefined instruction\r\n"},
};

#define KOVA_HAL_FAULT_COUNT(bits) (sizeof(bits) / sizeof((bits)[0]))

void HardFault_Handler(void) {
    kova_crash("HardFault");
}

void MemManage_Handler(void) {
    uint32_t cfsr = SCB->CFSR;
    kova_log_enter_crash();
    kova_log_puts("\r\n\x1b[0;31mMem fault:\r\n");
    kova_hal_fault_print_bits(
        cfsr, kova_hal_fault_mem_bits, KOVA_HAL_FAULT_COUNT(kova_hal_fault_mem_bits));
    if (cfsr & SCB_CFSR_MMARVALID) {
        uint32_t address = SCB->MMFAR;
        kova_hal_fault_print_address(address);
        if (address < KOVA_HAL_FAULT_NULL_LIMIT) {
            kova_log_puts(" -- NULL pointer dereference");
        } else {
            kova_log_puts(" -- MPU fault, possibly stack overflow");
        }
    }
    kova_log_puts("\x1b[0m\r\n");
    kova_crash("MemManage");
}

void BusFault_Handler(void) {
    uint32_t cfsr = SCB->CFSR;
    kova_log_enter_crash();
    kova_log_puts("\r\n\x1b[0;31mBus fault:\r\n");
    kova_hal_fault_print_bits(
        cfsr, kova_hal_fault_bus_bits, KOVA_HAL_FAULT_COUNT(kova_hal_fault_bus_bits));
    if (cfsr & SCB_CFSR_BFARVALID) {
        uint32_t address = SCB->BFAR;
        kova_hal_fault_print_address(address);
        if (address == 0)
            kova_log_puts(" -- NULL pointer dereference");
    }
    kova_log_puts("\x1b[0m\r\n");
    kova_crash("BusFault");
}

void UsageFault_Handler(void) {
    uint32_t cfsr = SCB->CFSR;
    kova_log_enter_crash();
    kova_log_puts("\r\n\x1b[0;31mUsage fault\r\n");
    kova_hal_fault_print_bits(
        cfsr, kova_hal_fault_usage_bits, KOVA_HAL_FAULT_COUNT(kova_hal_fault_usage_bits));
    kova_log_puts("\x1b[0m");
    kova_crash("UsageFault");
}

void FPU_IRQHandler(void) {
    kova_crash("FpuFault");
}

void DebugMon_Handler(void) {}

void NMI_Handler(void) {
    if (RCC->CIFR & RCC_CIFR_HSECSSF) {
        RCC->CICR = RCC_CICR_HSECSSC;
        KOVA_LOG_E(TAG, "HSE CSS fired: resetting system");
        kova_hal_power_reset();
    }
}

void TAMP_IRQHandler(void) {
    if (RCC->BDCR & RCC_BDCR_LSECSSD) {
        RCC->BDCR &= ~RCC_BDCR_LSECSSON;
        if (!(RCC->BDCR & RCC_BDCR_LSERDY)) {
            KOVA_LOG_E(TAG, "LSE CSS fired: resetting system");
            kova_hal_power_reset();
        }
        KOVA_LOG_E(TAG, "LSE CSS fired: but LSE is alive");
        RCC->BDCR |= RCC_BDCR_LSECSSON;
    }
}
