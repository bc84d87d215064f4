// The C library's file descriptors. The firmware reads and writes files only through the storage
// service and logs through its own UART path, so no descriptor is ever open; these exist because
// the library's formatted input (reached from the JSON printer's number check) links the FILE
// layer, which names them.
#include <errno.h>
#include <sys/types.h>

extern "C" {

int _read(int fd, char* buffer, int size) {
    (void)fd;
    (void)buffer;
    (void)size;
    errno = EBADF;
    return -1;
}

int _write(int fd, const char* buffer, int size) {
    (void)fd;
    (void)buffer;
    (void)size;
    errno = EBADF;
    return -1;
}

int _close(int fd) {
    (void)fd;
    errno = EBADF;
    return -1;
}

off_t _lseek(int fd, off_t offset, int whence) {
    (void)fd;
    (void)offset;
    (void)whence;
    errno = EBADF;
    return -1;
}
}
