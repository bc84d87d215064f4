#pragma once
// Cortex-M33 system peripherals: interrupt controller, system control block, cycle counter,
// debug control and SysTick.

#include "reg.h"

typedef struct {
    KovaReg32 ISER[16];
    uint32_t reserved0[16];
    KovaReg32 ICER[16];
    uint32_t reserved1[16];
    KovaReg32 ISPR[16];
    uint32_t reserved2[16];
    KovaReg32 ICPR[16];
    uint32_t reserved3[16];
    KovaReg32 IABR[16];
    uint32_t reserved4[16];
    KovaReg32 ITNS[16];
    uint32_t reserved5[16];
    KovaReg8 IPR[496];
    uint32_t reserved6[580];
    KovaReg32 STIR;
} NVIC_Type;

typedef struct {
    KovaReg32 CPUID;
    KovaReg32 ICSR;
    KovaReg32 VTOR;
    KovaReg32 AIRCR;
    KovaReg32 SCR;
    KovaReg32 CCR;
    KovaReg8 SHPR[12];
    KovaReg32 SHCSR;
    KovaReg32 CFSR;
    KovaReg32 HFSR;
    KovaReg32 DFSR;
    KovaReg32 MMFAR;
    KovaReg32 BFAR;
    KovaReg32 AFSR;
    uint32_t reserved0[18];
    KovaReg32 CPACR;
} SCB_Type;

typedef struct {
    KovaReg32 CTRL;
    KovaReg32 CYCCNT;
} DWT_Type;

typedef struct {
    KovaReg32 DHCSR;
    KovaReg32 DCRSR;
    KovaReg32 DCRDR;
    KovaReg32 DEMCR;
} DCB_Type;

typedef struct {
    KovaReg32 CTRL;
    KovaReg32 LOAD;
    KovaReg32 VAL;
    KovaReg32 CALIB;
} SysTick_Type;

// Floating-point context control.
typedef struct {
    KovaReg32 FPCCR;
    KovaReg32 FPCAR;
    KovaReg32 FPDSCR;
} FPU_Type;

#define NVIC ((NVIC_Type*)0xE000E100u)
#define SCB ((SCB_Type*)0xE000ED00u)
#define DWT ((DWT_Type*)0xE0001000u)
#define DCB ((DCB_Type*)0xE000EDF0u)
#define SysTick ((SysTick_Type*)0xE000E010u)
#define FPU ((FPU_Type*)0xE000EF34u)

// SCB->ICSR
#define SCB_ICSR_PENDSVSET KOVA_BIT(28)
#define SCB_ICSR_PENDSVCLR KOVA_BIT(27)
#define SCB_ICSR_PENDSTSET KOVA_BIT(26)
#define SCB_ICSR_PENDSTCLR KOVA_BIT(25)
// SCB->AIRCR: writes need the key; SYSRESETREQ resets the chip.
#define SCB_AIRCR_VECTKEY (0x05FAu << 16)
#define SCB_AIRCR_SYSRESETREQ KOVA_BIT(2)
// SCB->SHCSR fault enables
#define SCB_SHCSR_MEMFAULTENA KOVA_BIT(16)
#define SCB_SHCSR_BUSFAULTENA KOVA_BIT(17)
#define SCB_SHCSR_USGFAULTENA KOVA_BIT(18)
// SCB->CFSR: MemManage (bits 0-7), BusFault (8-15), UsageFault (16-31)
#define SCB_CFSR_IACCVIOL KOVA_BIT(0)
#define SCB_CFSR_DACCVIOL KOVA_BIT(1)
#define SCB_CFSR_MUNSTKERR KOVA_BIT(3)
#define SCB_CFSR_MSTKERR KOVA_BIT(4)
#define SCB_CFSR_MLSPERR KOVA_BIT(5)
#define SCB_CFSR_MMARVALID KOVA_BIT(7)
#define SCB_CFSR_IBUSERR KOVA_BIT(8)
#define SCB_CFSR_PRECISERR KOVA_BIT(9)
#define SCB_CFSR_IMPRECISERR KOVA_BIT(10)
#define SCB_CFSR_UNSTKERR KOVA_BIT(11)
#define SCB_CFSR_STKERR KOVA_BIT(12)
#define SCB_CFSR_LSPERR KOVA_BIT(13)
#define SCB_CFSR_BFARVALID KOVA_BIT(15)
#define SCB_CFSR_UNDEFINSTR KOVA_BIT(16)
#define SCB_CFSR_INVSTATE KOVA_BIT(17)
#define SCB_CFSR_INVPC KOVA_BIT(18)
#define SCB_CFSR_NOCP KOVA_BIT(19)
#define SCB_CFSR_STKOF KOVA_BIT(20)
#define SCB_CFSR_UNALIGNED KOVA_BIT(24)
#define SCB_CFSR_DIVBYZERO KOVA_BIT(25)
// SCB->CPACR: full access to CP10/CP11 (the FPU)
#define SCB_CPACR_FPU_FULL (0xFu << 20)

// SysTick->CTRL
#define SYSTICK_CTRL_ENABLE KOVA_BIT(0)
#define SYSTICK_CTRL_TICKINT KOVA_BIT(1)
#define SYSTICK_CTRL_CLKSOURCE_CORE KOVA_BIT(2)
// FPU->FPCCR: a lazy save is pending (LSPACT); automatic and lazy state preservation on.
#define FPU_FPCCR_LSPACT KOVA_BIT(0)
#define FPU_FPCCR_LSPEN KOVA_BIT(30)
#define FPU_FPCCR_ASPEN KOVA_BIT(31)

#define DWT_CTRL_CYCCNTENA KOVA_BIT(0)
#define DCB_DHCSR_C_DEBUGEN KOVA_BIT(0)
#define DCB_DEMCR_TRCENA KOVA_BIT(24)

// Exception numbers below 16; device interrupt n is exception 16 + n.
#define CORTEX_EXC_NMI 2u
#define CORTEX_EXC_HARDFAULT 3u
#define CORTEX_EXC_MEMMANAGE 4u
#define CORTEX_EXC_BUSFAULT 5u
#define CORTEX_EXC_USAGEFAULT 6u
#define CORTEX_EXC_SVC 11u
#define CORTEX_EXC_DEBUGMON 12u
#define CORTEX_EXC_PENDSV 14u
#define CORTEX_EXC_SYSTICK 15u
#define CORTEX_EXC_FIRST_IRQ 16u
