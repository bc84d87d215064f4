#pragma once
// Register cells of memory-mapped peripherals. Peripheral structures are laid out exactly as the
// reference manual maps them, with KovaReg32 cells; board-support code uses them the same way in
// both builds (p->CR1 |= BIT). On the device a cell is plain volatile memory; on the simulated
// board an access reaches the peripheral model at the cell's device address.

#include <stdint.h>

#include "reg_port.h"

#define KOVA_BIT(n) (1u << (n))
