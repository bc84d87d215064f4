#pragma once
// Simulated board: a register cell is a proxy whose own address is the device address. It holds
// no state; every access goes to the bus of the running machine, costs a few cycles and is a
// point where pending interrupts are taken.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif
uint32_t kova_sim_bus_read(uintptr_t address, uint32_t width);
void kova_sim_bus_write(uintptr_t address, uint32_t width, uint32_t value);
#ifdef __cplusplus
}

template <typename T> class KovaRegCell {
  public:
    KovaRegCell() = delete;
    KovaRegCell(const KovaRegCell&) = delete;
    operator T() const { return static_cast<T>(kova_sim_bus_read(address(), sizeof(T))); }
    KovaRegCell& operator=(T value) {
        kova_sim_bus_write(address(), sizeof(T), value);
        return *this;
    }
    KovaRegCell& operator=(const KovaRegCell& other) { return *this = static_cast<T>(other); }
    KovaRegCell& operator|=(T bits) { return *this = static_cast<T>(*this | bits); }
    KovaRegCell& operator&=(T bits) { return *this = static_cast<T>(*this & bits); }
    KovaRegCell& operator^=(T bits) { return *this = static_cast<T>(*this ^ bits); }

  private:
    uintptr_t address() const { return reinterpret_cast<uintptr_t>(this); }
    T storage_; // gives the cell the size of the register, so structures keep their offsets
};

typedef KovaRegCell<uint32_t> KovaReg32;
typedef KovaRegCell<uint8_t> KovaReg8;
#endif
