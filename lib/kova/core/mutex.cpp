// Mutex: kernel mutex control block and loop link in one heap block.
#include <kova/core/mutex.h>

#include <kova/core/check.h>
#include <kova/core/kernel.h>

#include <rtos.h>
#include <stdlib.h>

struct KovaMutex {
    RtosStaticQueue container;
    KovaEventLoopLink link;
    KovaMutexType type;
};

static RtosQueue* kova_mutex_handle(KovaMutex* mutex) {
    kova_check(mutex);
    return (RtosQueue*)&mutex->container;
}

KovaMutex* kova_mutex_alloc(KovaMutexType type) {
    kova_check(!kova_kernel_is_irq());

    KovaMutex* mutex = (KovaMutex*)malloc(sizeof(KovaMutex));
    RtosQueue* handle = NULL;
    if (type == KovaMutexTypeNormal) {
        handle = rtos_mutex_create_static(&mutex->container);
    } else if (type == KovaMutexTypeRecursive) {
        handle = rtos_mutex_create_recursive_static(&mutex->container);
    } else {
        kova_crash(NULL);
    }
    kova_check(handle == (RtosQueue*)&mutex->container);
    mutex->type = type;
    return mutex;
}

void kova_mutex_free(KovaMutex* mutex) {
    kova_check(!kova_kernel_is_irq());
    RtosQueue* handle = kova_mutex_handle(mutex);
    kova_check(mutex->link.item_in == NULL && mutex->link.item_out == NULL);
    rtos_queue_delete(handle);
    free(mutex);
}

KovaStatus kova_mutex_acquire(KovaMutex* mutex, uint32_t timeout) {
    RtosQueue* handle = kova_mutex_handle(mutex);
    if (kova_kernel_is_irq())
        return KovaStatusErrorISR;

    bool taken = mutex->type == KovaMutexTypeRecursive ? rtos_mutex_take_recursive(handle, timeout)
                                                       : rtos_semaphore_take(handle, timeout);
    if (!taken)
        return timeout ? KovaStatusErrorTimeout : KovaStatusErrorResource;
    kova_event_loop_link_notify(&mutex->link, KovaEventLoopEventOut);
    return KovaStatusOk;
}

KovaStatus kova_mutex_release(KovaMutex* mutex) {
    RtosQueue* handle = kova_mutex_handle(mutex);
    if (kova_kernel_is_irq())
        return KovaStatusErrorISR;

    bool given = mutex->type == KovaMutexTypeRecursive ? rtos_mutex_give_recursive(handle)
                                                       : rtos_semaphore_give(handle);
    if (!given)
        return KovaStatusErrorResource;
    kova_event_loop_link_notify(&mutex->link, KovaEventLoopEventIn);
    return KovaStatusOk;
}

KovaThreadId kova_mutex_get_owner(KovaMutex* mutex) {
    RtosQueue* handle = kova_mutex_handle(mutex);
    if (kova_kernel_is_irq())
        return rtos_mutex_get_holder_from_isr(handle);
    return rtos_mutex_get_holder(handle);
}
