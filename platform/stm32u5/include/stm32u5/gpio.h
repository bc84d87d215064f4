#pragma once
// General-purpose I/O ports (GPIOA..GPIOJ) of the STM32U5, non-secure aliases.

#include "reg.h"

typedef struct {
    KovaReg32 MODER;   // 0x00 two bits per pin: input, output, alternate, analog
    KovaReg32 OTYPER;  // 0x04
    KovaReg32 OSPEEDR; // 0x08
    KovaReg32 PUPDR;   // 0x0C
    KovaReg32 IDR;     // 0x10
    KovaReg32 ODR;     // 0x14
    KovaReg32 BSRR;    // 0x18
    KovaReg32 LCKR;    // 0x1C
    KovaReg32 AFR[2];  // 0x20 four bits per pin: pins 0-7, then 8-15
    KovaReg32 BRR;     // 0x28
    KovaReg32 HSLVR;   // 0x2C
    KovaReg32 SECCFGR; // 0x30
} GPIO_Type;

#define GPIO_BASE 0x42020000u
#define GPIO_PORT_STRIDE 0x400u
// Port 0 is A, 9 is J.
#define GPIO_PORT(index) ((GPIO_Type*)(GPIO_BASE + (index)*GPIO_PORT_STRIDE))
#define GPIO_PORT_COUNT 10u
#define GPIOA GPIO_PORT(0)
#define GPIOB GPIO_PORT(1)
#define GPIOC GPIO_PORT(2)

#define GPIO_MODER_INPUT 0x0u
#define GPIO_MODER_OUTPUT 0x1u
#define GPIO_MODER_ALTERNATE 0x2u
#define GPIO_MODER_ANALOG 0x3u
#define GPIO_MODER_MASK 0x3u
#define GPIO_AFR_MASK 0xFu
#define GPIO_OSPEEDR_HIGH 0x2u
#define GPIOD GPIO_PORT(3)
#define GPIOE GPIO_PORT(4)
#define GPIOF GPIO_PORT(5)
#define GPIOG GPIO_PORT(6)
#define GPIOH GPIO_PORT(7)
#define GPIOI GPIO_PORT(8)

// OTYPER: one bit per pin.
#define GPIO_OTYPER_PUSH_PULL 0x0u
#define GPIO_OTYPER_OPEN_DRAIN 0x1u
// PUPDR: two bits per pin.
#define GPIO_PUPDR_NONE 0x0u
#define GPIO_PUPDR_UP 0x1u
#define GPIO_PUPDR_DOWN 0x2u
// BSRR: the low half sets pins, the high half resets them; set wins when both are written.
#define GPIO_BSRR_SET(pin) KOVA_BIT(pin)
#define GPIO_BSRR_RESET(pin) KOVA_BIT((pin) + 16u)
