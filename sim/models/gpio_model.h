#pragma once
// The GPIO ports A..J of the simulated STM32U5 and the EXTI's sixteen GPIO lines.
//
// Registers as the firmware uses them: MODER, OTYPER, OSPEEDR, PUPDR, IDR, ODR, BSRR, BRR, AFR
// (and the rest stored), with the reference manual's reset values; a port whose clock
// (RCC AHB2ENR1) is off reads 0 and ignores writes, as the part does.
//
// Other models attach to pins:
// - observe() reports what the microcontroller does with a pin whenever that changes: drives it
//   low, drives it high, or leaves it alone (input, analog, alternate function, or an
//   open-drain output at 1), so a chip model sees its reset or boot-mode line move;
// - drive_input() sets the level the outside world puts on a pin (release_input() lets the
//   pin's pull decide again), which IDR reads and which the EXTI watches for edges.
// The EXTI lines follow EXTICR's port selection; a rising or falling edge with its trigger
// enabled sets RPR1/FPR1 and, when unmasked in IMR1, makes the line's interrupt (EXTI0_IRQn +
// line) pending on the NVIC. Writing 1 to RPR1/FPR1 clears a pending edge; SWIER1 raises one.

#include <cstdint>
#include <functional>
#include <map>

namespace sim {

class Machine;

constexpr unsigned kGpioPortCount = 10; // A..J
constexpr unsigned kGpioPinCount = 16;

// What the microcontroller does with a pin.
enum class PinDrive { Low, High, Released };

class Gpio {
  public:
    explicit Gpio(Machine& machine);

    uint32_t read(unsigned port, uint32_t offset);
    void write(unsigned port, uint32_t offset, uint32_t value);
    uint32_t exti_read(uint32_t offset);
    void exti_write(uint32_t offset, uint32_t value);

    PinDrive drive(unsigned port, unsigned pin) const;
    // The level on the pin: the microcontroller's drive, else the outside world's, else the
    // pull (floating reads low).
    bool level(unsigned port, unsigned pin) const;

    using Observer = std::function<void(PinDrive)>;
    // Called on every change of the pin's drive, from inside the register access that made it.
    uint64_t observe(unsigned port, unsigned pin, Observer observer);
    void unobserve(uint64_t id);

    void drive_input(unsigned port, unsigned pin, bool high);
    void release_input(unsigned port, unsigned pin);

  private:
    struct Port {
        uint32_t moder, otyper, ospeedr, pupdr, odr, lckr, afr[2], hslvr, seccfgr;
        uint16_t external_driven = 0; // pins the outside world drives
        uint16_t external_level = 0;
        uint16_t last_level = 0; // for edge detection
        PinDrive last_drive[kGpioPinCount];
    };
    struct Watch {
        unsigned port, pin;
        Observer observer;
    };

    bool clocked(unsigned port) const;
    uint32_t levels(unsigned port) const;
    void changed(unsigned port);
    void edge(unsigned line, bool rising);
    void raise(unsigned line);

    Machine& machine_;
    Port ports_[kGpioPortCount];
    uint32_t rtsr_ = 0, ftsr_ = 0, rpr_ = 0, fpr_ = 0, imr_ = 0, emr_ = 0;
    uint32_t exticr_[4] = {};
    uint32_t seccfgr_ = 0, privcfgr_ = 0, lockr_ = 0;
    std::map<uint64_t, Watch> watches_;
    uint64_t next_watch_ = 1;
};

// Called once by the machine as it is built.
void attach_gpio(Machine& machine);
// The GPIO model of a machine (the caller does not own it).
Gpio& gpio(Machine& machine);

} // namespace sim
