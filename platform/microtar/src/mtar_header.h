#pragma once

// Decoding of one 512-byte ustar header record.

#include "microtar.h"

// Fills header from record. MTAR_OK for an entry, MTAR_END for the all-zero end record,
// MTAR_ERR_CHECKSUM when the checksum field is malformed or does not match the record,
// MTAR_ERR_HEADER for a malformed or oversized numeric field.
int mtar_header_parse(const uint8_t record[MTAR_RECORD_SIZE], mtar_header_t* header);
