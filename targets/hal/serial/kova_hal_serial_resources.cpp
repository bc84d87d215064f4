// The board's serial ports: peripheral, interrupt, clocks and pins of each port id. USART3, UART4
// and UART5 have no pins on this board.
#include "kova_hal_serial_internal.h"

#include "rcc.h"

#define KOVA_HAL_SERIAL_PORT_A 0u
#define KOVA_HAL_SERIAL_PORT_B 1u
#define KOVA_HAL_SERIAL_PORT_C 2u
#define KOVA_HAL_SERIAL_PIN(port, pin)                                                             \
    { KOVA_HAL_SERIAL_PORT_##port, pin }
#define KOVA_HAL_SERIAL_NONE                                                                       \
    { KOVA_HAL_SERIAL_NO_PIN, 0 }

// In port id order.
constexpr KovaHalSerialResources kova_hal_serial_resources[KovaHalSerialIdMax] = {
    // KovaHalSerialIdUsart1
    {
        .peripheral = USART1_BASE,
        .interrupt = KovaHalInterruptIdUsart1,
        .bus = KovaHalSerialBusApb2,
        .bus_enable = RCC_APB2ENR_USART1EN,
        .clock_in_ccipr2 = false,
        .clock_shift = RCC_CCIPR1_USART1SEL_SHIFT,
        .tx = KOVA_HAL_SERIAL_PIN(B, 6),
        .rx = KOVA_HAL_SERIAL_PIN(B, 7),
        .rts = KOVA_HAL_SERIAL_PIN(B, 3),
        .cts = KOVA_HAL_SERIAL_PIN(B, 4),
        .alternate_function = 7,
    },
    // KovaHalSerialIdUsart2
    {
        .peripheral = USART2_BASE,
        .interrupt = KovaHalInterruptIdUsart2,
        .bus = KovaHalSerialBusApb1,
        .bus_enable = RCC_APB1ENR1_USART2EN,
        .clock_in_ccipr2 = false,
        .clock_shift = RCC_CCIPR1_USART2SEL_SHIFT,
        .tx = KOVA_HAL_SERIAL_PIN(A, 2),
        .rx = KOVA_HAL_SERIAL_PIN(A, 3),
        .rts = KOVA_HAL_SERIAL_NONE,
        .cts = KOVA_HAL_SERIAL_NONE,
        .alternate_function = 7,
    },
    // KovaHalSerialIdUsart3
    {
        .peripheral = USART3_BASE,
        .interrupt = KovaHalInterruptIdUsart3,
        .bus = KovaHalSerialBusApb1,
        .bus_enable = RCC_APB1ENR1_USART3EN,
        .clock_in_ccipr2 = false,
        .clock_shift = RCC_CCIPR1_USART3SEL_SHIFT,
        .tx = KOVA_HAL_SERIAL_NONE,
        .rx = KOVA_HAL_SERIAL_NONE,
        .rts = KOVA_HAL_SERIAL_NONE,
        .cts = KOVA_HAL_SERIAL_NONE,
        .alternate_function = 7,
    },
    // KovaHalSerialIdUart4
    {
        .peripheral = UART4_BASE,
        .interrupt = KovaHalInterruptIdUart4,
        .bus = KovaHalSerialBusApb1,
        .bus_enable = RCC_APB1ENR1_UART4EN,
        .clock_in_ccipr2 = false,
        .clock_shift = RCC_CCIPR1_UART4SEL_SHIFT,
        .tx = KOVA_HAL_SERIAL_NONE,
        .rx = KOVA_HAL_SERIAL_NONE,
        .rts = KOVA_HAL_SERIAL_NONE,
        .cts = KOVA_HAL_SERIAL_NONE,
        .alternate_function = 8,
    },
    // KovaHalSerialIdUart5
    {
        .peripheral = UART5_BASE,
        .interrupt = KovaHalInterruptIdUart5,
        .bus = KovaHalSerialBusApb1,
        .bus_enable = RCC_APB1ENR1_UART5EN,
        .clock_in_ccipr2 = false,
        .clock_shift = RCC_CCIPR1_UART5SEL_SHIFT,
        .tx = KOVA_HAL_SERIAL_NONE,
        .rx = KOVA_HAL_SERIAL_NONE,
        .rts = KOVA_HAL_SERIAL_NONE,
        .cts = KOVA_HAL_SERIAL_NONE,
        .alternate_function = 8,
    },
    // KovaHalSerialIdUsart6
    {
        .peripheral = USART6_BASE,
        .interrupt = KovaHalInterruptIdUsart6,
        .bus = KovaHalSerialBusApb1,
        .bus_enable = RCC_APB1ENR1_USART6EN,
        .clock_in_ccipr2 = true,
        .clock_shift = RCC_CCIPR2_USART6SEL_SHIFT,
        .tx = KOVA_HAL_SERIAL_PIN(C, 3),
        .rx = KOVA_HAL_SERIAL_PIN(C, 2),
        .rts = KOVA_HAL_SERIAL_NONE,
        .cts = KOVA_HAL_SERIAL_NONE,
        .alternate_function = 7,
    },
};
