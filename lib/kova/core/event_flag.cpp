// Event flag: kernel event group control block and loop link in one heap block.
#include <kova/core/event_flag.h>

#include <kova/core/check.h>
#include <kova/core/kernel.h>

#include <rtos.h>
#include <stdlib.h>

// The kernel keeps the top byte of an event group for itself.
#define KOVA_EVENT_FLAG_INVALID_BITS 0xFF000000u

struct KovaEventFlag {
    RtosStaticEventGroup container;
    KovaEventLoopLink link;
};

static RtosEventGroup* kova_event_flag_handle(KovaEventFlag* flag, uint32_t flags) {
    kova_check(flag);
    kova_check((flags & KOVA_EVENT_FLAG_INVALID_BITS) == 0);
    return (RtosEventGroup*)&flag->container;
}

KovaEventFlag* kova_event_flag_alloc(void) {
    kova_check(!kova_kernel_is_irq());

    KovaEventFlag* flag = (KovaEventFlag*)malloc(sizeof(KovaEventFlag));
    RtosEventGroup* handle = rtos_event_group_create_static(&flag->container);
    kova_check(handle == (RtosEventGroup*)&flag->container);
    return flag;
}

void kova_event_flag_free(KovaEventFlag* flag) {
    kova_check(!kova_kernel_is_irq());
    RtosEventGroup* handle = kova_event_flag_handle(flag, 0);
    kova_check(flag->link.item_in == NULL && flag->link.item_out == NULL);
    rtos_event_group_delete(handle);
    free(flag);
}

uint32_t kova_event_flag_set(KovaEventFlag* flag, uint32_t flags) {
    RtosEventGroup* handle = kova_event_flag_handle(flag, flags);

    uint32_t result;
    if (kova_kernel_is_irq()) {
        bool yield = false;
        if (!rtos_event_group_set_bits_from_isr(handle, flags, &yield)) {
            return KovaFlagErrorResource;
        }
        result = flags;
        rtos_yield_from_isr(yield);
    } else {
        result = rtos_event_group_set_bits(handle, flags);
    }

    if (result & flags)
        kova_event_loop_link_notify(&flag->link, KovaEventLoopEventIn);
    return result;
}

uint32_t kova_event_flag_clear(KovaEventFlag* flag, uint32_t flags) {
    RtosEventGroup* handle = kova_event_flag_handle(flag, flags);

    uint32_t result;
    if (kova_kernel_is_irq()) {
        result = rtos_event_group_get_bits_from_isr(handle);
        if (!rtos_event_group_clear_bits_from_isr(handle, flags))
            return KovaFlagErrorResource;
    } else {
        result = rtos_event_group_clear_bits(handle, flags);
    }

    if (result & flags)
        kova_event_loop_link_notify(&flag->link, KovaEventLoopEventOut);
    return result;
}

uint32_t
kova_event_flag_wait(KovaEventFlag* flag, uint32_t flags, uint32_t options, uint32_t timeout) {
    kova_check(!kova_kernel_is_irq());
    RtosEventGroup* handle = kova_event_flag_handle(flag, flags);

    bool wait_all = (options & KovaFlagWaitAll) != 0;
    bool clear = (options & KovaFlagNoClear) == 0;
    uint32_t bits = rtos_event_group_wait_bits(handle, flags, clear, wait_all, timeout);

    bool satisfied = wait_all ? (bits & flags) == flags : (bits & flags) != 0;
    if (!satisfied)
        return timeout ? KovaFlagErrorTimeout : KovaFlagErrorResource;
    kova_event_loop_link_notify(&flag->link, KovaEventLoopEventOut);
    return bits;
}
