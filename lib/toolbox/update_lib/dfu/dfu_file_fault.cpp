// The texts of the reasons a DfuSe file is refused, for the tools that report them.
#include "dfu_file.h"

const char* dfu_file_fault_text(DfuFileFault fault) {
    switch (fault) {
    case DfuFileFaultNone:
        return "no fault";
    case DfuFileFaultUnreadable:
        return "a read or seek of the file failed";
    case DfuFileFaultPrefixSignature:
        return "the prefix does not start with the signature \"DfuSe\"";
    case DfuFileFaultPrefixVersion:
        return "the prefix's version is not 1";
    case DfuFileFaultImageSize:
        return "the prefix's image size is not the file size less the 16-byte suffix";
    case DfuFileFaultSuffixLength:
        return "the suffix's length is not 16";
    case DfuFileFaultSuffixDfuVersion:
        return "the suffix's bcdDFU is not 0x011A";
    case DfuFileFaultSuffixSignature:
        return "the suffix's signature is not \"UFD\"";
    case DfuFileFaultSuffixIdentifiers:
        return "the suffix's vendor, product or device is not the device's";
    case DfuFileFaultTargetCutShort:
        return "a target prefix is cut short";
    case DfuFileFaultTargetSignature:
        return "a target prefix does not start with the signature \"Target\"";
    case DfuFileFaultElementCutShort:
        return "an element header is cut short";
    case DfuFileFaultElementPastTarget:
        return "an element reaches past its target's size (dwTargetSize)";
    case DfuFileFaultTargetNotFilled:
        return "a target's elements do not fill its size (dwTargetSize)";
    case DfuFileFaultPageShared:
        return "two page-aligned elements share a flash page (the second would erase the first)";
    case DfuFileFaultElementUnaligned:
        return "an element does not start on a flash page";
    case DfuFileFaultElementPastImage:
        return "an element's data reaches past the image";
    case DfuFileFaultPageOutOfReach:
        return "an element reaches outside the flash or past its first 256 pages";
    case DfuFileFaultPageRefused:
        return "a flash page was refused (its write or compare failed)";
    case DfuFileFaultPartlyOutside:
        return "an element lies partly outside the flash (it cannot be written whole)";
    case DfuFileFaultNothingToWrite:
        return "no element holds bytes for the flash (there is nothing to write)";
    }
    return "unknown";
}
