// The service table. Each service adds its row, in start order, when it is written.
#include <services.h>

extern "C" {
const VornishInternalApplication VORNISH_SERVICES[] = {};
const size_t VORNISH_SERVICES_COUNT = sizeof(VORNISH_SERVICES) / sizeof(VORNISH_SERVICES[0]);
}
