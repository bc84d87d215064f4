// USB. The updater does not enumerate; USB-C power negotiation is the power service's.
#include <hal/usb/kova_hal_usb.h>

void kova_hal_usb_init(void) {}
