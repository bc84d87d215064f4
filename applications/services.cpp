// The service table. Each service adds its row, in start order, when it is written.
#include <services.h>

#include <services/power/power_service/power.h>
#include <services/storage/storage.h>
#include <system/updater/updater.h>

extern "C" {
const VornishInternalApplication VORNISH_SERVICES[] = {
    {storage_srv, "StorageSrv", "storage", 8192, VornishInternalApplicationFlagDefault},
    {power_srv_app, "PowerSrv", "power_srv", 2048, VornishInternalApplicationFlagDefault},
    {updater_srv, "UpdaterSvc", "updater", 2048, VornishInternalApplicationFlagDefault},
};
const size_t VORNISH_SERVICES_COUNT = sizeof(VORNISH_SERVICES) / sizeof(VORNISH_SERVICES[0]);
}
