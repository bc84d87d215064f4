#pragma once
// Cortex-M33 core intrinsics: exception state, interrupt masking, barriers, sleep.
// On the device these are single instructions; the simulated board implements them on its CPU
// model.

#include <stdint.h>

#include "cortex_port.h"

// Interrupt levels use the top 4 bits of the 8-bit priority fields.
#define CORTEX_PRIORITY_BITS 4u
#define CORTEX_LEVEL_TO_PRIORITY(level) ((uint32_t)(level) << (8u - CORTEX_PRIORITY_BITS))
