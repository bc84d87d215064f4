#pragma once
// The part of the power service's interface the displays use. The service itself (record
// "power") comes with the power work; until it is on the board, a board that starts the front
// display must publish a "power" record and provide power_is_battery_ready.
#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_POWER "power"

typedef struct Power Power;

// Thread context. True once the battery gauge reports a battery that can carry the load.
bool power_is_battery_ready(Power* power);

#ifdef __cplusplus
}
#endif
