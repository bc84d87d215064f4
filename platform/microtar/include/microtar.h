#pragma once

// Reader of POSIX ustar archives over I/O operations supplied by the caller.
//
// The archive is a sequence of 512-byte records: each entry is a header record followed by its
// data padded to a whole record; an all-zero record ends the archive. The reader never holds
// more than one header and does no allocation: the caller owns the mtar_t (usually inside its
// own archive object) and the stream behind the I/O operations.
//
// Older headers without the "ustar" magic (pre-POSIX and the GNU variant) are read too; their
// name is the name field alone, as the prefix field exists only in ustar.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MTAR_RECORD_SIZE 512
#define MTAR_NAME_MAX 256 // ustar prefix (155) + "/" + name (100)
#define MTAR_LINKNAME_MAX 100

// Results of the mtar_* calls and of the caller's I/O operations.
typedef enum {
    MTAR_OK = 0,
    MTAR_ERR_ARGUMENT = -1, // a null pointer, an unknown access mode or a missing operation
    MTAR_ERR_ACCESS = -2,   // the archive is closed or not open for this kind of access
    MTAR_ERR_READ = -3,     // the read operation failed or came short
    MTAR_ERR_WRITE = -4,    // the write operation failed or came short
    MTAR_ERR_SEEK = -5,     // the seek operation failed
    MTAR_ERR_CHECKSUM = -6, // a header whose checksum is missing, malformed or wrong
    MTAR_END = -7,          // the end-of-archive record was reached: there is no further entry
    MTAR_ERR_HEADER = -8,   // a header with a malformed number or a size past the 4 GiB reach
    MTAR_ERR_NO_ENTRY = -9, // no current entry: not rewound yet, past the end, or after an error
} mtar_error_t;

// Entry types of the ustar type flag.
#define MTAR_TYPE_REGULAR '0' // an empty type flag is reported as this too
#define MTAR_TYPE_HARD_LINK '1'
#define MTAR_TYPE_SYMLINK '2'
#define MTAR_TYPE_CHAR_DEVICE '3'
#define MTAR_TYPE_BLOCK_DEVICE '4'
#define MTAR_TYPE_DIRECTORY '5'
#define MTAR_TYPE_FIFO '6'

// The parsed header of one entry. Texts are NUL-terminated; a name that fills its whole field is
// kept whole.
typedef struct {
    char name[MTAR_NAME_MAX + 1]; // prefix "/" name, or name alone
    char linkname[MTAR_LINKNAME_MAX + 1];
    char type;
    uint32_t mode;
    uint32_t uid;
    uint32_t gid;
    uint32_t size;  // bytes of data that follow the header
    uint64_t mtime; // seconds since 1970
} mtar_header_t;

// The caller's I/O on the archive stream. Offsets are absolute from the start of the archive;
// the reader only ever seeks to 0 or forward. read and write return size on success, seek and
// close MTAR_OK; failures are reported as MTAR_ERR_READ, MTAR_ERR_WRITE and MTAR_ERR_SEEK (the
// reader takes any other result of read or seek as such a failure). Read access needs read, seek
// and close; write access needs write and close.
typedef struct {
    int (*read)(void* stream, void* data, uint32_t size);
    int (*write)(void* stream, const void* data, uint32_t size);
    int (*seek)(void* stream, uint32_t offset);
    int (*close)(void* stream);
} mtar_ops_t;

// Reader state. The fields are the reader's own; use the functions below.
typedef struct {
    const mtar_ops_t* ops;
    void* stream;
    char access;              // 'r' or 'w' while open, 0 when closed
    bool has_entry;           // header holds the current entry
    uint32_t position;        // where the stream stands, as the reader moved it
    uint32_t header_position; // of the current entry's header record
    uint32_t data_left;       // bytes of the current entry's data not read yet
    mtar_header_t header;
    uint8_t record[MTAR_RECORD_SIZE];
} mtar_t;

// Called by mtar_foreach for each entry; a non-zero result stops the walk.
typedef int (*mtar_foreach_cb)(mtar_t* tar, const mtar_header_t* header, void* context);

// Takes a stream for access 'r' (read) or 'w' (write) with its operations. No I/O is done: the
// first entry is read by mtar_rewind or mtar_foreach.
int mtar_init(mtar_t* tar, char access, const mtar_ops_t* ops, void* stream);

// Closes the stream through the close operation and returns its result (MTAR_OK or a negative
// error); the archive counts as closed either way. MTAR_ERR_ACCESS when already closed.
int mtar_close(mtar_t* tar);

bool mtar_is_open(const mtar_t* tar);

// 'r' or 'w' while open, 0 when closed.
char mtar_access_mode(const mtar_t* tar);

// Goes to the first entry. MTAR_OK with the entry current, MTAR_END for an empty archive, or an
// error.
int mtar_rewind(mtar_t* tar);

// Goes to the entry after the current one, skipping whatever of its data was not read. MTAR_OK
// with the entry current, MTAR_END at the end of the archive, or an error. After MTAR_END or an
// error there is no current entry until the next mtar_rewind.
int mtar_next(mtar_t* tar);

// The current entry's header, or NULL when there is none.
const mtar_header_t* mtar_get_header(const mtar_t* tar);

// Reads the next bytes of the current entry's data: min(size, bytes left) of them. Returns the
// count read (0 once the data is all read) or a negative error.
int mtar_read_data(mtar_t* tar, void* data, uint32_t size);

// True when the current entry's data has been read completely, or when there is no entry.
bool mtar_eof_data(const mtar_t* tar);

// Calls callback for every entry from the first. MTAR_OK after the last entry, the callback's
// result when it is non-zero, or the error that ended the walk.
int mtar_foreach(mtar_t* tar, mtar_foreach_cb callback, void* context);

#ifdef __cplusplus
}
#endif
