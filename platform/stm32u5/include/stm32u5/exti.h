#pragma once
// Extended interrupt and event controller (EXTI) of the STM32U5, non-secure alias. Lines 0..15
// are the GPIO pins of that number, from the port each line's EXTICR field selects; every line
// has an interrupt of its own (IRQN_EXTI0 + line).

#include "reg.h"

typedef struct {
    KovaReg32 RTSR1;     // 0x00 rising edge enables
    KovaReg32 FTSR1;     // 0x04 falling edge enables
    KovaReg32 SWIER1;    // 0x08 software trigger
    KovaReg32 RPR1;      // 0x0C rising edge pending, write 1 to clear
    KovaReg32 FPR1;      // 0x10 falling edge pending, write 1 to clear
    KovaReg32 SECCFGR1;  // 0x14
    KovaReg32 PRIVCFGR1; // 0x18
    KovaReg32 RESERVED0[17];
    KovaReg32 EXTICR[4]; // 0x60 eight bits per line, four lines per register: the port (0 = A)
    KovaReg32 LOCKR;     // 0x70
    KovaReg32 RESERVED1[3];
    KovaReg32 IMR1; // 0x80 interrupt unmask
    KovaReg32 EMR1; // 0x84 event unmask
} EXTI_Type;

#define EXTI_BASE 0x46022000u
#define EXTI ((EXTI_Type*)EXTI_BASE)
#define EXTI_GPIO_LINES 16u
#define EXTI_EXTICR_SHIFT(line) (8u * ((line) % 4u))
#define EXTI_EXTICR_MASK 0xFu // four bits select ports A to J
