#include "json_heap.h"

#include <cjson/cJSON.h>
#include <stdlib.h>

void json_heap_hooks_install(void) {
    // Taken from firmware code, so that these are the firmware heap's malloc and free and
    // not the ones cJSON itself was linked against.
    cJSON_Hooks hooks = {malloc, free};
    cJSON_InitHooks(&hooks);
}
