#pragma once
// DfuSe firmware files: a DFU 1.1a suffix around an image of targets, each a list of elements
// (an address and the bytes that belong there). This unit checks a file (whole-file CRC-32,
// prefix and suffix against the device's identifiers) and walks its elements, cutting each into
// flash-page-sized blocks handed to a page callback with their page number. One walk is made per
// purpose: writing (the callback programs the page), then verifying (it compares the page).
//
// Every call reads through an open storage File from the calling thread and blocks on the
// storage service; none may be called from an interrupt handler. All integers of the file are
// little-endian.

#include <stdbool.h>
#include <stdint.h>

#include <services/storage/storage.h>

#include <toolbox/crc32/crc32.h>

#ifdef __cplusplus
extern "C" {
#endif

// The identifiers a file's suffix must carry.
typedef struct {
    uint16_t vendor;
    uint16_t product;
    uint16_t device;
} DfuValidationParams;

// This device: vendor 0x0483, product 0xDF11, device 0xFFFF.
extern const DfuValidationParams zel_dfu_params;

#define DFU_FILE_SIGNATURE "DfuSe"
#define DFU_FILE_VERSION 1u
#define DFU_FILE_SUFFIX_LENGTH 16u
#define DFU_FILE_BCD_DFU 0x011Au
#define DFU_FILE_TARGET_SIGNATURE "Target"
#define DFU_FILE_SUFFIX_SIGNATURE "UFD"
// Page numbers handed to the page callback are 8-bit: a walk reaches pages 0..255 only.
#define DFU_FILE_LAST_PAGE 255u

// The file's first 11 bytes.
typedef struct __attribute__((packed)) {
    char szSignature[5];
    uint8_t bVersion;
    uint32_t DFUImageSize; // file size - 16: everything but the suffix
    uint8_t bTargets;
} DfuFilePrefix;

// The 274 bytes in front of each target's elements; only the element count is used.
typedef struct __attribute__((packed)) {
    char szSignature[6];
    uint8_t bAlternateSetting;
    uint32_t bTargetNamed;
    char szTargetName[255];
    uint32_t dwTargetSize;
    uint32_t dwNbElements;
} DfuFileTargetPrefix;

// In front of the dwElementSize bytes that belong at dwElementAddress.
typedef struct __attribute__((packed)) {
    uint32_t dwElementAddress;
    uint32_t dwElementSize;
} DfuFileElementHeader;

// The file's last 16 bytes.
typedef struct __attribute__((packed)) {
    uint16_t bcdDevice;
    uint16_t idProduct;
    uint16_t idVendor;
    uint16_t bcdDFU;
    char ucDfuSignature[3];
    uint8_t bLength;
    uint32_t dwCRC;
} DfuFileSuffix;

static_assert(sizeof(DfuFilePrefix) == 11, "DfuSe prefix layout");
static_assert(sizeof(DfuFileTargetPrefix) == 274, "DfuSe target prefix layout");
static_assert(sizeof(DfuFileElementHeader) == 8, "DfuSe element header layout");
static_assert(sizeof(DfuFileSuffix) == DFU_FILE_SUFFIX_LENGTH, "DFU suffix layout");

// One block of an element: its flash page (0..255), its bytes and their count (up to a page,
// shorter for the last block of an element). False aborts the walk.
typedef bool (*DfuPageTaskCb)(uint8_t page, const uint8_t* data, uint16_t length);
// The share of the current element done, 0..100.
typedef void (*DfuPageTaskProgressCb)(uint8_t progress, void* context);
// Whether an element may start (and end, start + size) at `address`. An element refused at
// either is skipped when none of its bytes belong in the flash, and refuses the whole file when
// some do (dfu_file_place_element).
typedef bool (*DfuAddressValidationCb)(uint32_t address);

// The callbacks of one walk. task_cb is required; progress_cb and address_cb may be NULL.
// context goes to progress_cb only.
typedef struct {
    DfuPageTaskCb task_cb;
    DfuPageTaskProgressCb progress_cb;
    DfuAddressValidationCb address_cb;
    void* context;
} DfuUpdateTask;

// Why a file is refused, for callers that explain it (dfu_file_fault_text); the header check
// and the walk give the first fault they meet.
typedef enum {
    DfuFileFaultNone = 0,
    DfuFileFaultUnreadable,        // a read or seek of the file failed
    DfuFileFaultPrefixSignature,   // the prefix does not start with "DfuSe"
    DfuFileFaultPrefixVersion,     // bVersion is not 1
    DfuFileFaultImageSize,         // DFUImageSize is not the file size less the suffix
    DfuFileFaultSuffixLength,      // bLength is not 16
    DfuFileFaultSuffixDfuVersion,  // bcdDFU is not 0x011A
    DfuFileFaultSuffixSignature,   // ucDfuSignature is not "UFD"
    DfuFileFaultSuffixIdentifiers, // vendor, product or device is not the reference's
    DfuFileFaultTargetCutShort,    // a target prefix reaches past the image
    DfuFileFaultTargetSignature,   // a target prefix does not start with "Target"
    DfuFileFaultElementCutShort,   // an element header reaches past the image
    DfuFileFaultElementPastTarget, // an element reaches past its target's dwTargetSize
    DfuFileFaultTargetNotFilled,   // a target's elements leave bytes of dwTargetSize over
    DfuFileFaultPageShared,        // two page-aligned elements share a flash page
    DfuFileFaultElementUnaligned,  // an element does not start on a flash page
    DfuFileFaultElementPastImage,  // an element's data reaches past the image
    DfuFileFaultPageOutOfReach,    // a block lies outside the flash or beyond page 255
    DfuFileFaultPageRefused,       // the page callback refused a block
    DfuFileFaultPartlyOutside,     // an element refused by the address rule has bytes in the flash
    DfuFileFaultNothingToWrite,    // no element holds a byte for the flash
} DfuFileFault;

// Any context. A fixed text for the fault, as a person reads it ("unknown" for other values).
const char* dfu_file_fault_text(DfuFileFault fault);

// The flash a walk writes: from base up to (not including) end, in pages of page_size.
typedef struct {
    uint32_t base;
    uint32_t end;
    uint32_t page_size;
} DfuFlashArea;

// Any context. This device's flash: the flash layer's base, free end address and page size.
DfuFlashArea dfu_file_device_flash(void);

// Any context. The update's rule for an element's start and for its end (start + size): inside
// the flash, the end being allowed to equal the end of the flash (it is exclusive).
bool dfu_file_flash_admits(const DfuFlashArea* flash, uint32_t address);
// Any context. The same rule on this device's flash: the address callback of the update and of
// the tools that predict it.
bool dfu_file_device_admits(uint32_t address);

// Any context; plain computation. What a walk does with an element of `size` bytes at
// `address`, given whether the address callback admitted its start and end (true when there is
// none): DfuFileFaultNone with *skip false when its pages are written, DfuFileFaultNone with
// *skip true when it is passed over (refused, and none of its bytes belong in the flash), else
// why the whole file is refused: it does not start on a page, it was refused yet holds bytes
// for the flash (it crosses the flash's start or end), or it reaches outside the flash or past
// page 255. The walk refuses such a file before it hands over any block, and the package tool
// asks the same question of the firmware it packs. NULL flash or skip: undefined.
DfuFileFault dfu_file_place_element(
    const DfuFlashArea* flash, uint32_t address, uint32_t size, bool admitted, bool* skip);

typedef enum {
    UpdateBlockResult_Unknown = 0,
    UpdateBlockResult_OK = 1,
    UpdateBlockResult_Skipped = 2,
    UpdateBlockResult_Failed = 3,
} DfuUpdateBlockResult;

// True when the standard CRC-32 of the whole file, suffix included, is 0xFFFFFFFF: exactly
// when dwCRC is the DFU checksum of the bytes before it. progress_cb (may be NULL) gets the
// share read so far. A file that cannot be read from its start fails the check; a file that is
// not open stops the system.
bool dfu_file_validate_crc(File* file, Crc32ProgressCb progress_cb, void* context);

// The number of targets of an acceptable file, 0 for any other (a short read, a failed seek,
// a wrong signature of the prefix or suffix, version, image size, suffix length, DFU version or
// identifier). Nothing is logged. A NULL reference_params: "kova_assert failed".
uint8_t dfu_file_validate_headers(File* file, const DfuValidationParams* reference_params);
// The same check, saying why a file is refused; *n_targets gets bTargets of an accepted file.
// A NULL reference_params or n_targets: "kova_assert failed".
DfuFileFault
dfu_file_check_headers(File* file, const DfuValidationParams* reference_params, uint8_t* n_targets);

// Walks the first n_targets targets from just after the prefix, element by element in file
// order. Before anything is handed to a callback the targets' layout is read through and the
// walk refused (false, with an Error line under "DfuFile") when the file cannot be written
// whole as it describes: a target without its "Target" signature, elements that do not fill
// their target's dwTargetSize exactly, page-aligned elements sharing a flash page (the second
// would erase the first), a header or element cut short, an element the page pass would stop
// at (dfu_file_place_element), or nothing at all to write. Then true when every element was
// processed or skipped; false when an element failed. A NULL task or task_cb:
// "kova_assert failed".
bool dfu_file_process_targets(const DfuUpdateTask* task, File* file, uint8_t n_targets);
// The same walk, saying why it ended early: DfuFileFaultNone exactly when
// dfu_file_process_targets would return true.
DfuFileFault dfu_file_walk_targets(const DfuUpdateTask* task, File* file, uint8_t n_targets);

// One element, whose header has just been read from file: Failed for an element that
// dfu_file_place_element refuses, data that would reach past the image, a page callback
// returning false or data that cannot be read; Skipped (its data jumped over) when the address
// callback refuses its start or end and none of its bytes belong in the flash; else OK. A NULL
// task, task_cb or element_header: "kova_assert failed".
DfuUpdateBlockResult dfu_file_perform_task_for_update_pages(
    const DfuUpdateTask* task, File* file, const DfuFileElementHeader* element_header);

#ifdef __cplusplus
}
#endif
