// System start-up: version banner, boot mode, services.
#include <kova/vornish.h>

#include <kova/core/log.h>
#include <kova/core/thread.h>

#include <hal/nvm/kova_hal_nvm.h>
#include <hal/version/kova_hal_version.h>

#define TAG "Vornish"
#define TAG_SERVICES "SvcStartup"

void vornish_print_version(const char* target_name, const Version* version) {
    if (!version) {
        KOVA_LOG_I(TAG, "No build info for %s", target_name);
        return;
    }
    KOVA_LOG_I(
        TAG,
        "\r\n\t%s version:\t%s\r\n\tBuild date:\t\t%s\r\n\tGit Commit:\t\t%s (%s)%s\r\n\tGit "
        "Branch:\t\t%s",
        target_name,
        version_get_version(version),
        version_get_builddate(version),
        version_get_githash(version),
        version_get_gitbranchnum(version),
        version_get_dirty_flag(version) ? " (dirty)" : "",
        version_get_gitbranch(version));
}

void vornish_start_services(const VornishInternalApplication* services, size_t count) {
    KOVA_LOG_I(TAG_SERVICES, "Starting %d services", (int)count);
    for (size_t i = 0; i < count; i++) {
        const VornishInternalApplication* service = &services[i];
        KOVA_LOG_D(TAG_SERVICES, "Starting service %s", service->name);
        KovaThread* thread =
            kova_thread_alloc_service(service->name, service->stack_size, service->app, NULL);
        kova_thread_set_appid(thread, service->appid);
        kova_thread_start(thread);
    }
}

void vornish_init_services(void) {
    vornish_start_services(VORNISH_SERVICES, VORNISH_SERVICES_COUNT);
}

void vornish_init(void) {
    vornish_print_version("Firmware", kova_hal_version_get_firmware_version());
    KOVA_LOG_I(TAG, "Boot mode %d", (int)kova_hal_nvm_get_boot_mode());
    vornish_init_services();
    KOVA_LOG_I(TAG, "Startup complete");
}
