// The board of the kernel scenario on QEMU's MPS2 AN505 (a Cortex-M33 running Secure, code and
// data in the 4 MiB SSRAM at 0x10000000). It replaces the STM32U5 board support only where that
// touches STM32U5 peripherals: the vector table, SystemInit, main, the log output (UART0), the
// scenario's timer (TIMER0) and the core clock. The reset entry, the fault handlers, the memory
// layout, the MPU stack guard and the SysTick forwarding are the device's own.
#include "../scenario/kernel_scenario.h"
#include "../scenario/scenario_board.h"
#include "an505_calibration.h"

#include <hal/kova_hal_interrupt.h>
#include <hal/mpu/kova_hal_mpu.h>
#include <hal/os/kova_hal_os.h>
#include <hal/startup/kova_hal_startup.h>

#include <kova/core/check.h>
#include <kova/core/log.h>
#include <kova/core/thread.h>
#include <kova/kova.h>

#include <rtos_port_cm33.h>

#include <string.h>

#include "core.h"
#include "cortex.h"

#define AN505_SYSCLK_HZ 20000000u
#define AN505_RAM_START 0x10000000u

// CMSDK APB UART0 and TIMER0 of the subsystem, at their Secure addresses.
typedef struct {
    KovaReg32 DATA;
    KovaReg32 STATE;
    KovaReg32 CTRL;
    KovaReg32 INTSTATUS;
    KovaReg32 BAUDDIV;
} An505Uart;
#define AN505_UART0 ((An505Uart*)0x50200000u)
#define AN505_UART_STATE_TX_FULL KOVA_BIT(0)
#define AN505_UART_CTRL_TX_EN KOVA_BIT(0)

typedef struct {
    KovaReg32 CTRL;
    KovaReg32 VALUE;
    KovaReg32 RELOAD;
    KovaReg32 INTCLEAR;
} An505Timer;
#define AN505_TIMER0 ((An505Timer*)0x50000000u)
#define AN505_TIMER_CTRL_EN KOVA_BIT(0)
#define AN505_TIMER_CTRL_IRQ_EN KOVA_BIT(3)
#define AN505_TIMER0_IRQ 3u
#define AN505_IRQ_COUNT 32u

// ---- Log output -------------------------------------------------------------------------------

static void an505_uart_write(const uint8_t* data, size_t size, void* context) {
    for (size_t i = 0; i < size; i++) {
        while (AN505_UART0->STATE & AN505_UART_STATE_TX_FULL) {
        }
        AN505_UART0->DATA = data[i];
    }
}

// ---- The scenario's timer ---------------------------------------------------------------------

static void (*an505_timer_isr)(void*);
static void* an505_timer_context;

static void an505_timer0_handler(void) {
    AN505_TIMER0->INTCLEAR = 1;
    kova_check(an505_timer_isr);
    an505_timer_isr(an505_timer_context);
}

void scenario_board_timer_start(uint32_t period_ms, void (*isr)(void*), void* context) {
    an505_timer_isr = isr;
    an505_timer_context = context;
    cortex_dmb();
    AN505_TIMER0->RELOAD = AN505_SYSCLK_HZ / 1000u * period_ms;
    AN505_TIMER0->VALUE = AN505_SYSCLK_HZ / 1000u * period_ms;
    AN505_TIMER0->INTCLEAR = 1;
    // A kernel-level interrupt: below the critical sections' mask, so it may release semaphores.
    NVIC->IPR[AN505_TIMER0_IRQ] = (uint8_t)CORTEX_LEVEL_TO_PRIORITY(10);
    NVIC->ICPR[0] = KOVA_BIT(AN505_TIMER0_IRQ);
    NVIC->ISER[0] = KOVA_BIT(AN505_TIMER0_IRQ);
    AN505_TIMER0->CTRL = AN505_TIMER_CTRL_EN | AN505_TIMER_CTRL_IRQ_EN;
}

void scenario_board_timer_stop(void) {
    AN505_TIMER0->CTRL = 0;
    NVIC->ICER[0] = KOVA_BIT(AN505_TIMER0_IRQ);
    NVIC->ICPR[0] = KOVA_BIT(AN505_TIMER0_IRQ);
    AN505_TIMER0->INTCLEAR = 1;
}

// ---- Lines the scenario raises itself ----------------------------------------------------------

// Two interrupt numbers of the subsystem that no device of the machine drives.
static const uint8_t an505_soft_irq[] = {30, 31};
static const uint8_t an505_soft_irq_level[] = {4, 10};
static KovaHalInterruptISR an505_soft_isr[2];
static void* an505_soft_context[2];

static void an505_soft_irq_handler(void) {
    uint32_t irq = cortex_get_ipsr() - CORTEX_EXC_FIRST_IRQ;
    uint32_t line = irq == an505_soft_irq[0] ? 0 : 1;
    kova_check(an505_soft_isr[line]);
    an505_soft_isr[line](an505_soft_context[line]);
}

void scenario_board_irq_attach(ScenarioIrq line, void (*isr)(void*), void* context) {
    uint32_t irq = an505_soft_irq[line];
    an505_soft_isr[line] = isr;
    an505_soft_context[line] = context;
    cortex_dmb();
    NVIC->IPR[irq] = (uint8_t)CORTEX_LEVEL_TO_PRIORITY(an505_soft_irq_level[line]);
    NVIC->ICPR[0] = KOVA_BIT(irq);
    NVIC->ISER[0] = KOVA_BIT(irq);
}

void scenario_board_irq_detach(ScenarioIrq line) {
    uint32_t irq = an505_soft_irq[line];
    NVIC->ICER[0] = KOVA_BIT(irq);
    NVIC->ICPR[0] = KOVA_BIT(irq);
    an505_soft_isr[line] = NULL;
}

void scenario_board_irq_raise(ScenarioIrq line) {
    NVIC->ISPR[0] = KOVA_BIT(an505_soft_irq[line]);
    cortex_dsb();
    cortex_isb();
}

// ---- Clock, reset state, vectors --------------------------------------------------------------

uint32_t rtos_port_core_clock_hz(void) {
    return AN505_SYSCLK_HZ;
}

void SystemInit(void) {
    SCB->CPACR |= SCB_CPACR_FPU_FULL;
    SCB->VTOR = AN505_RAM_START;
    cortex_dsb();
    cortex_isb();
}

extern "C" void SVC_Handler(void);
extern "C" void PendSV_Handler(void);

typedef void (*An505Vector)(void);
#define AN505_UNHANDLED kova_hal_interrupt_unhandled

// Indexed by exception number, as the device's; the same name, so that the shared linker script
// puts it first. Device interrupts other than TIMER0 are never enabled.
extern "C" const An505Vector kova_hal_vector_table[CORTEX_EXC_FIRST_IRQ + AN505_IRQ_COUNT]
    __attribute__((used)) = {
        (An505Vector)(uintptr_t)&_estack,
        Reset_Handler,
        AN505_UNHANDLED, // NMI
        HardFault_Handler,
        MemManage_Handler,
        BusFault_Handler,
        UsageFault_Handler,
        AN505_UNHANDLED, // SecureFault
        NULL,
        NULL,
        NULL,
        SVC_Handler,
        DebugMon_Handler,
        NULL,
        PendSV_Handler,
        SysTick_Handler,
        AN505_UNHANDLED, // 0
        AN505_UNHANDLED,
        AN505_UNHANDLED,
        an505_timer0_handler, // 3 TIMER0
        AN505_UNHANDLED,
        AN505_UNHANDLED,
        AN505_UNHANDLED,
        AN505_UNHANDLED,
        AN505_UNHANDLED, // 8
        AN505_UNHANDLED,
        AN505_UNHANDLED,
        AN505_UNHANDLED,
        AN505_UNHANDLED,
        AN505_UNHANDLED,
        AN505_UNHANDLED,
        AN505_UNHANDLED,
        AN505_UNHANDLED, // 16
        AN505_UNHANDLED,
        AN505_UNHANDLED,
        AN505_UNHANDLED,
        AN505_UNHANDLED,
        AN505_UNHANDLED,
        AN505_UNHANDLED,
        AN505_UNHANDLED,
        AN505_UNHANDLED, // 24
        AN505_UNHANDLED,
        AN505_UNHANDLED,
        AN505_UNHANDLED,
        AN505_UNHANDLED,
        AN505_UNHANDLED,
        an505_soft_irq_handler, // 30
        an505_soft_irq_handler, // 31
};

// ---- Start-up -----------------------------------------------------------------------------------

// What to run comes from QEMU's semihosting command line: the scenario's ending ("crash" or
// "overflow"), or "calibrate" for the pieces of plain computation (an505_calibration.cpp).
#define AN505_SEMIHOST_GET_CMDLINE 0x15u

static const char* an505_command_line(void) {
    static char line[32];
    struct {
        char* buffer;
        uint32_t size;
    } block = {line, sizeof(line) - 1};
    register uint32_t op __asm("r0") = AN505_SEMIHOST_GET_CMDLINE;
    register void* arg __asm("r1") = &block;
    __asm volatile("bkpt 0xab" : "+r"(op) : "r"(arg) : "memory");
    return op == 0 ? line : "";
}

static int32_t an505_test_thread(void* context) {
    const char* command = (const char*)context;
    if (strcmp(command, "calibrate") == 0)
        an505_calibrate();
    kernel_scenario_run(
        strcmp(command, "overflow") == 0 ? KernelScenarioEndOverflow : KernelScenarioEndCrash);
}

// As on the simulated board's test harness: "Init" starts "Test" and scrubs finished threads.
static int32_t an505_init_thread(void* context) {
    KovaThread* test = kova_thread_alloc_ex("Test", 8192, an505_test_thread, context);
    kova_thread_start(test);
    kova_background();
    return 0;
}

int main(void) {
    AN505_UART0->BAUDDIV = 16;
    AN505_UART0->CTRL = AN505_UART_CTRL_TX_EN;
    kova_init();
    kova_hal_mpu_init();
    SCB->SHCSR |= SCB_SHCSR_MEMFAULTENA | SCB_SHCSR_BUSFAULTENA | SCB_SHCSR_USGFAULTENA;
    kova_log_add_handler(KovaLogHandler{an505_uart_write, NULL});

    KovaThread* init =
        kova_thread_alloc_ex("Init", 4096, an505_init_thread, (void*)an505_command_line());
    kova_thread_set_priority(init, KovaThreadPriorityInit);
    kova_thread_start(init);
    kova_run();
}
