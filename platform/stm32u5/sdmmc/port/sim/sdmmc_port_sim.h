#pragma once
// The simulated SDMMC moves data to and from host memory, whose addresses need 64 bits: the
// upper half goes to a register of the simulated peripheral that the device does not have, in
// the unused top of the peripheral's address window, before IDMABASER takes the lower half.
#define SDMMC_SIM_IDMABASE_HIGH 0x3F0u
