// I2C bus ownership: one user at a time, under the bus's mutex, with the controller powered only
// while a handle is current.
#include <hal/i2c/kova_hal_i2c.h>

#include <kova/core/check.h>
#include <kova/core/log.h>

#define TAG "KovaHalI2c"

void kova_hal_i2c_init_early(void) {
    kova_hal_i2c_bus_1.callback(&kova_hal_i2c_bus_1, KovaHalI2cBusEventInit);
}

void kova_hal_i2c_deinit_early(void) {
    kova_hal_i2c_bus_1.callback(&kova_hal_i2c_bus_1, KovaHalI2cBusEventDeinit);
}

void kova_hal_i2c_init(void) {
    KOVA_LOG_I(TAG, "Init OK");
}

void kova_hal_i2c_acquire(const KovaHalI2cBusHandle* handle) {
    kova_check(handle && handle->bus);
    KovaHalI2cBus* bus = handle->bus;
    bus->callback(bus, KovaHalI2cBusEventLock);
    // Under the mutex nobody else can hold the bus: a current handle here is a missing release.
    kova_check(bus->current_handle == NULL);
    bus->current_handle = handle;
    bus->callback(bus, KovaHalI2cBusEventActivate);
    handle->callback(handle, KovaHalI2cBusHandleEventActivate);
}

void kova_hal_i2c_release(const KovaHalI2cBusHandle* handle) {
    kova_check(handle && handle->bus);
    KovaHalI2cBus* bus = handle->bus;
    kova_check(bus->current_handle == handle);
    handle->callback(handle, KovaHalI2cBusHandleEventDeactivate);
    bus->callback(bus, KovaHalI2cBusEventDeactivate);
    bus->current_handle = NULL;
    bus->callback(bus, KovaHalI2cBusEventUnlock);
}
