// The C library's reentrant allocation entry points (used inside newlib itself, e.g. by printf
// and by stdio buffers) go to the same heap.
#include <kova/core/memmgr.h>

#include <stdlib.h>

struct _reent;

extern "C" void* _malloc_r(struct _reent* reent, size_t size) {
    return malloc(size);
}

extern "C" void _free_r(struct _reent* reent, void* ptr) {
    free(ptr);
}

extern "C" void* _calloc_r(struct _reent* reent, size_t count, size_t size) {
    return calloc(count, size);
}

extern "C" void* _realloc_r(struct _reent* reent, void* ptr, size_t size) {
    return realloc(ptr, size);
}
