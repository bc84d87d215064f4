#pragma once
// System memory: the built-in boot loader, entered through its vector table.

#include "reg.h"

typedef struct {
    KovaReg32 INITIAL_SP; // the boot loader's main stack pointer
    KovaReg32 RESET;      // its entry (Thumb address)
} SYSMEM_Vectors_Type;

#define SYSMEM_BASE 0x0BF90000u
#define SYSMEM_VECTORS ((SYSMEM_Vectors_Type*)SYSMEM_BASE)
