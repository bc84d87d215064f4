#pragma once
// The fixed table of service threads, started in table order by vornish_init_services.

#include <kova/core/thread.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VornishInternalApplicationFlagDefault = 0,
    VornishInternalApplicationFlagInsomniaSafe = 1,
} VornishInternalApplicationFlag;

typedef struct {
    KovaThreadCallback app; // the thread body; a service never returns from it
    const char* name;       // thread name
    const char* appid;
    uint32_t stack_size; // bytes
    VornishInternalApplicationFlag flags;
} VornishInternalApplication;

extern const VornishInternalApplication VORNISH_SERVICES[];
extern const size_t VORNISH_SERVICES_COUNT;

#ifdef __cplusplus
}
#endif
