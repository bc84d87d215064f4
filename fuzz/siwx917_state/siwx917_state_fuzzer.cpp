// The SiWx917 state file vornish-sim reads back (--siwx917-state) over arbitrary contents.
// Whatever the input, it is either refused with a reason or read into a state that the writer
// gives back unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "siwx917/siwx917_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    sim::Siwx917State state;
    std::string error;
    if (!sim::siwx917_state_parse(text, &state, &error)) {
        if (error.empty() || !(state == sim::Siwx917State{}))
            std::abort();
        return 0;
    }
    for (const auto& [key, slot] : state.slots) {
        if (key.second >= sim::kSiwx917Slots || slot.bytes.size() > sim::kSiwx917SlotBytes)
            std::abort();
    }
    sim::Siwx917State again;
    if (!sim::siwx917_state_parse(sim::siwx917_state_text(state), &again, &error) ||
        !(again == state))
        std::abort();
    return 0;
}
