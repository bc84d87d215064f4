#pragma once
#include <stdint.h>

typedef volatile uint32_t KovaReg32;
typedef volatile uint8_t KovaReg8;
