// The identifiers this device's firmware files carry.
#include "dfu_file.h"

const DfuValidationParams zel_dfu_params = {
    .vendor = 0x0483,
    .product = 0xDF11,
    .device = 0xFFFF,
};
