// Internal flash. The driver (programming, erasing, option bytes) is written with the firmware
// update stage; its initialisation will run here, at this point of the bring-up.
#include <hal/flash/kova_hal_flash.h>

void kova_hal_flash_init(void) {}
