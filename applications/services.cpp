// The service table, in start order.
#include <services.h>

#include <services/back_display/back_display.h>
#include <services/front_display/front_display.h>
#include <services/gui/gui.h>
#include <services/power/power_service/power.h>
#include <services/storage/storage.h>
#include <system/updater/updater.h>

extern "C" {
const VornishInternalApplication VORNISH_SERVICES[] = {
    {storage_srv, "StorageSrv", "storage", 8192, VornishInternalApplicationFlagDefault},
    {power_srv_app, "PowerSrv", "power_srv", 2048, VornishInternalApplicationFlagDefault},
    {back_display_srv,
     "BackDisplaySrv",
     "back_display",
     4096,
     VornishInternalApplicationFlagDefault},
    {front_display_srv,
     "FrontDisplaySrv",
     "front_display",
     4096,
     VornishInternalApplicationFlagDefault},
    {gui_srv, "Gui", "gui", 8192, VornishInternalApplicationFlagDefault},
    {updater_srv, "UpdaterSvc", "updater", 2048, VornishInternalApplicationFlagDefault},
};
const size_t VORNISH_SERVICES_COUNT = sizeof(VORNISH_SERVICES) / sizeof(VORNISH_SERVICES[0]);
}
