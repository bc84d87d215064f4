#pragma once
// Attaching a model whose registers are 32-bit words: every access reaches the model at the
// offset of the word it falls in. A model whose write takes the access width (a data register
// that packs bytes) is given it.

#include <cstdint>
#include <memory>

#include "../cpu/bus.h"
#include "../cpu/machine.h"

namespace sim {

template <class Model>
void attach_word_registers(
    Machine& machine, uintptr_t base, uint32_t span, std::shared_ptr<Model> model) {
    machine.bus().attach(
        base,
        span,
        BusDevice{
            [model](uint32_t offset, uint32_t) { return model->read(offset & ~3u); },
            [model](uint32_t offset, uint32_t width, uint32_t value) {
                if constexpr (requires { model->write(0u, 0u, 0u); })
                    model->write(offset & ~3u, width, value);
                else
                    model->write(offset & ~3u, value);
            }});
}

} // namespace sim
