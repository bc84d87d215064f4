// Real-time clock. No part of this image reads the date or time yet.
#include <hal/rtc/kova_hal_rtc.h>

#include <kova/core/log.h>

#include "rcc.h"

#define TAG "KovaHalRtc"

void kova_hal_rtc_init_early(void) {
    RCC->APB3ENR |= RCC_APB3ENR_RTCAPBEN;
}

void kova_hal_rtc_init(void) {
    KOVA_LOG_I(TAG, "Init OK");
}
