// Host code, never instrumented itself: the call the compiler puts at the head of every basic
// block of firmware code, and the table of what each block weighs.
//
// A block's weight is the length in bytes of its host code: from the end of its call to the
// start of the next block's call in the program's layout, less the call itself. The call sites
// are the program's direct calls to __sanitizer_cov_trace_pc, found by scanning its executable
// segment once. The same firmware objects give the same code in every program that links them,
// so programs charge the same work the same, except for a function's last block, which runs
// into whatever the linker placed next (capped at kMaxWeight): the same program always charges
// the same. A block whose call the compiler turned into a
// jump (a block that only returns) is found by its caller's return address instead, which is no
// call site: it weighs kUnknownWeight.
#include "work_count.h"

#include <link.h>

#include <algorithm>
#include <cstring>
#include <vector>

extern "C" void __sanitizer_cov_trace_pc(void);

namespace sim {
uint64_t work_units = 0;
uint64_t work_deadline = UINT64_MAX;
void (*work_deadline_hook)() = nullptr;
} // namespace sim

namespace {

constexpr uint8_t kUnknownWeight = 12;
constexpr uint32_t kCallBytes = 5;
// The last block of a function runs into the epilogue, the padding and the next function's
// prologue: no block of the firmware is longer.
constexpr uint32_t kMaxWeight = 96;

uintptr_t g_text_start = 0;
uintptr_t g_text_size = 0;    // 0 until the weights are known, and while counting is off: no block
                              // weighs anything
uint8_t* g_weights = nullptr; // by return address - g_text_start; 0 where no call returns
uintptr_t g_segment_size = 0;

int find_text(struct dl_phdr_info* info, size_t, void*) {
    // The first object is the program itself.
    for (int i = 0; i < info->dlpi_phnum; i++) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type == PT_LOAD && (ph.p_flags & PF_X)) {
            g_text_start = info->dlpi_addr + ph.p_vaddr;
            g_segment_size = ph.p_memsz;
            return 1;
        }
    }
    return 1;
}

} // namespace

namespace sim {

void work_count_init() {
    if (g_weights)
        return;
    dl_iterate_phdr(find_text, nullptr);
    const uintptr_t size = g_segment_size;
    const auto* text = reinterpret_cast<const uint8_t*>(g_text_start);
    const uintptr_t target = reinterpret_cast<uintptr_t>(&__sanitizer_cov_trace_pc);
    std::vector<uint32_t> sites; // offsets of the calls
    for (uintptr_t at = 0; at + kCallBytes <= size; at++) {
        if (text[at] != 0xE8)
            continue;
        int32_t relative;
        std::memcpy(&relative, text + at + 1, sizeof(relative));
        if (g_text_start + at + kCallBytes + (intptr_t)relative == target)
            sites.push_back((uint32_t)at);
    }
    auto* weights = static_cast<uint8_t*>(calloc(size + 1, 1));
    for (size_t i = 0; i < sites.size(); i++) {
        uint32_t end = i + 1 < sites.size() ? sites[i + 1] : (uint32_t)size;
        uint32_t length = end - sites[i] - kCallBytes;
        weights[sites[i] + kCallBytes] = (uint8_t)std::clamp<uint32_t>(length, 1, kMaxWeight);
    }
    g_weights = weights;
    g_text_size = size;
}

void work_count_enable(bool on) {
    // A block outside the text weighs nothing: an empty text leaves every block there.
    g_text_size = on && g_weights ? g_segment_size : 0;
}

} // namespace sim

extern "C" void __sanitizer_cov_trace_pc(void) {
    const uintptr_t offset =
        reinterpret_cast<uintptr_t>(__builtin_return_address(0)) - g_text_start;
    if (offset < g_text_size) {
        uint8_t weight = g_weights[offset];
        sim::work_units += weight ? weight : kUnknownWeight;
        if (sim::work_units >= sim::work_deadline)
            sim::work_deadline_hook();
    }
}
