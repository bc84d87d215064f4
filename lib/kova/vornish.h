#pragma once
// System start-up on the "Init" thread: the version banner, the boot mode and the services.

#include <services.h>
#include <version/version.h>

#ifdef __cplusplus
extern "C" {
#endif

// "Init" thread, after the board bring-up and with the log port set. Prints the firmware
// version and the boot mode, starts every service of VORNISH_SERVICES and logs
// "Startup complete".
void vornish_init(void);
// Thread context. Starts VORNISH_SERVICES through vornish_start_services.
void vornish_init_services(void);
// Thread context. Logs "Starting %d services" (Info) under "SvcStartup", then for each row in
// order "Starting service %s" (Debug) and starts it as a service thread with its appid and the
// default priority, without waiting for any of them to be ready.
void vornish_start_services(const VornishInternalApplication* services, size_t count);
// Any thread. Logs the version record under "Vornish" ("No build info for <target_name>" when
// `version` is NULL).
void vornish_print_version(const char* target_name, const Version* version);

#ifdef __cplusplus
}
#endif
