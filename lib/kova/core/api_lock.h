#pragma once
// The lock of one request that needs an answer, shared by every service that serves requests
// from other threads (storage, the serial port control, the displays, power): the caller
// allocates it, sends it with its request and waits; the serving thread unlocks it when the
// request is done, after writing the answer; the caller then frees it. Answer and request may
// live on the caller's stack, since the caller returns only after the unlock.

#include <kova/core/event_flag.h>

#ifdef __cplusplus
extern "C" {
#endif

// An event flag made for one request; the server sets KOVA_API_LOCK_DONE when done.
typedef KovaEventFlag* KovaApiLock;
#define KOVA_API_LOCK_DONE 1u

// Thread context ("kova_check failed" from an interrupt handler).
KovaApiLock kova_api_lock_alloc(void);
// Thread context. The caller, once its wait has returned. NULL: "kova_check failed".
void kova_api_lock_free(KovaApiLock lock);
// Any context: the serving thread, when the answer is written. NULL: "kova_check failed".
void kova_api_lock_unlock(KovaApiLock lock);
// Thread context. Waits without limit for the unlock; a wait that ends any other way (an error
// of the flag) is a broken contract: "kova_check failed".
void kova_api_lock_wait(KovaApiLock lock);

#ifdef __cplusplus
}
#endif
