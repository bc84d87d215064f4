#pragma once
// The toolkit's drive C on the storage service: "C:/ext/icons/x.png" reads the storage path
// "/ext/icons/x.png" through the storage client interface.

#ifdef __cplusplus
extern "C" {
#endif

// Thread context, after lv_init, with the "storage" record published (it is opened here and
// kept). Registers drive C, no cache.
void lv_storage_driver_init(void);

#ifdef __cplusplus
}
#endif
