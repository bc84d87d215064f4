#pragma once
// Memory regions of the STM32U5 that board support addresses as memory (not as registers).

#include <stdint.h>

#include "memmap_port.h"

#define BKPSRAM_SIZE 2048u
