#include "nvm_access.h"

#include <cstring>

#include <hal/nvm/kova_hal_nvm.h>
#include <hal/nvm/kova_hal_nvm_data.h>

extern "C" uint8_t kova_sim_bkpsram[2048];

namespace vornish_sim {

void nvm_set_debug_flag() {
    NvmData record;
    std::memcpy(&record, kova_sim_bkpsram, sizeof(record));
    if (record.header.magic != NVM_MAGIC || record.header.version != NVM_VERSION) {
        std::memset(&record, 0, sizeof(record));
        record.header.magic = NVM_MAGIC;
        record.header.version = NVM_VERSION;
    }
    record.flags |= 1u << KovaHalNvmFlagDebug;
    std::memcpy(kova_sim_bkpsram, &record, sizeof(record));
}

} // namespace vornish_sim
