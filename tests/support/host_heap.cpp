// The firmware's heap calls, served by the host heap. Only for tests of a platform stand-in in
// isolation (no simulated board, no firmware memory manager); a test that boots a board links
// the firmware's own memory manager instead.
#include <cstdlib>
#include <cstring>

extern "C" {
void* kova_fw_malloc(size_t size) {
    void* p = std::calloc(1, size ? size : 1);
    if (!p)
        std::abort();
    return p;
}
void kova_fw_free(void* p) {
    std::free(p);
}
void* kova_fw_calloc(size_t n, size_t size) {
    return kova_fw_malloc(n * size);
}
void* kova_fw_realloc(void* p, size_t size) {
    return std::realloc(p, size);
}
char* kova_fw_strdup(const char* s) {
    return ::strdup(s);
}
}
