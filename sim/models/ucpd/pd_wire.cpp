#include "pd_wire.h"

namespace sim {

uint32_t pd_crc32(const uint8_t* data, size_t size) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; i++) {
        crc ^= data[i];
        for (int b = 0; b < 8; b++)
            crc = (crc >> 1) ^ ((crc & 1u) ? 0xEDB88320u : 0u);
    }
    return ~crc;
}

std::vector<uint8_t> pd_with_crc(const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> out = payload;
    uint32_t crc = pd_crc32(payload.data(), payload.size());
    for (int i = 0; i < 4; i++)
        out.push_back((uint8_t)(crc >> (8 * i)));
    return out;
}

bool pd_crc_ok(const std::vector<uint8_t>& bytes) {
    if (bytes.size() < 6)
        return false;
    size_t n = bytes.size() - 4;
    uint32_t crc = pd_crc32(bytes.data(), n);
    for (int i = 0; i < 4; i++) {
        if (bytes[n + i] != (uint8_t)(crc >> (8 * i)))
            return false;
    }
    return true;
}

} // namespace sim
