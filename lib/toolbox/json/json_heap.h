#pragma once
// cJSON allocates through hooks that default to the C library of wherever cJSON was built.
// Everything this firmware parses or prints must come from its own heap, so every user of cJSON
// in the firmware calls json_heap_hooks_install() before it parses, builds or prints.

#ifdef __cplusplus
extern "C" {
#endif

// Points cJSON's allocation hooks at the firmware heap (malloc/free). Idempotent; thread
// context only.
void json_heap_hooks_install(void);

#ifdef __cplusplus
}
#endif
