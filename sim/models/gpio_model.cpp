#include "gpio_model.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "../cpu/bus.h"
#include "../cpu/machine.h"
#include "exti.h"
#include "gpio.h"
#include "irqn.h"
#include "rcc.h"

namespace sim {

namespace {

constexpr uint32_t kPortSpan = GPIO_PORT_STRIDE;
constexpr uint32_t kExtiSpan = 0x400;

uint32_t field(uint32_t reg, unsigned pin, unsigned width) {
    return (reg >> (pin * width)) & ((1u << width) - 1u);
}

struct BoardGpio {
    Machine* machine = nullptr;
    std::weak_ptr<Gpio> model;
};
BoardGpio g_board;

} // namespace

Gpio::Gpio(Machine& machine) : machine_(machine) {
    for (unsigned i = 0; i < kGpioPortCount; i++) {
        Port& p = ports_[i];
        // Reset values: everything analog, except the debug port's pins on A and B.
        p = Port{};
        p.moder = 0xFFFFFFFFu;
        p.otyper = p.ospeedr = p.pupdr = p.odr = p.lckr = p.hslvr = p.seccfgr = 0;
        p.afr[0] = p.afr[1] = 0;
        if (i == 0) {
            p.moder = 0xABFFFFFFu;
            p.ospeedr = 0x0C000000u;
            p.pupdr = 0x64000000u;
        } else if (i == 1) {
            p.moder = 0xFFFFFEBFu;
            p.ospeedr = 0x000000C0u;
            p.pupdr = 0x00000100u;
        }
        for (unsigned pin = 0; pin < kGpioPinCount; pin++)
            p.last_drive[pin] = drive(i, pin);
        p.last_level = (uint16_t)levels(i);
    }
}

bool Gpio::clocked(unsigned port) const {
    return machine_.bus().stored(RCC_BASE + offsetof(RCC_Type, AHB2ENR1), 4) &
           RCC_AHB2ENR1_GPIOEN(port);
}

PinDrive Gpio::drive(unsigned port, unsigned pin) const {
    const Port& p = ports_[port];
    if (field(p.moder, pin, 2) != GPIO_MODER_OUTPUT)
        return PinDrive::Released;
    bool high = (p.odr >> pin) & 1u;
    if (!high)
        return PinDrive::Low;
    return field(p.otyper, pin, 1) == GPIO_OTYPER_OPEN_DRAIN ? PinDrive::Released : PinDrive::High;
}

bool Gpio::level(unsigned port, unsigned pin) const {
    const Port& p = ports_[port];
    switch (drive(port, pin)) {
    case PinDrive::Low:
        return false;
    case PinDrive::High:
        return true;
    case PinDrive::Released:
        break;
    }
    if ((p.external_driven >> pin) & 1u)
        return (p.external_level >> pin) & 1u;
    return field(p.pupdr, pin, 2) == GPIO_PUPDR_UP;
}

// The input register: analog pins read 0 (their input buffer is off).
uint32_t Gpio::levels(unsigned port) const {
    uint32_t bits = 0;
    for (unsigned pin = 0; pin < kGpioPinCount; pin++) {
        if (field(ports_[port].moder, pin, 2) != GPIO_MODER_ANALOG && level(port, pin))
            bits |= 1u << pin;
    }
    return bits;
}

uint32_t Gpio::read(unsigned port, uint32_t offset) {
    if (!clocked(port))
        return 0;
    const Port& p = ports_[port];
    switch (offset) {
    case offsetof(GPIO_Type, MODER):
        return p.moder;
    case offsetof(GPIO_Type, OTYPER):
        return p.otyper;
    case offsetof(GPIO_Type, OSPEEDR):
        return p.ospeedr;
    case offsetof(GPIO_Type, PUPDR):
        return p.pupdr;
    case offsetof(GPIO_Type, IDR):
        return levels(port);
    case offsetof(GPIO_Type, ODR):
        return p.odr;
    case offsetof(GPIO_Type, LCKR):
        return p.lckr;
    case offsetof(GPIO_Type, AFR):
        return p.afr[0];
    case offsetof(GPIO_Type, AFR) + 4:
        return p.afr[1];
    case offsetof(GPIO_Type, HSLVR):
        return p.hslvr;
    case offsetof(GPIO_Type, SECCFGR):
        return p.seccfgr;
    default:
        return 0; // BSRR and BRR read 0
    }
}

void Gpio::write(unsigned port, uint32_t offset, uint32_t value) {
    if (!clocked(port))
        return;
    Port& p = ports_[port];
    switch (offset) {
    case offsetof(GPIO_Type, MODER):
        p.moder = value;
        break;
    case offsetof(GPIO_Type, OTYPER):
        p.otyper = value & 0xFFFFu;
        break;
    case offsetof(GPIO_Type, OSPEEDR):
        p.ospeedr = value;
        break;
    case offsetof(GPIO_Type, PUPDR):
        p.pupdr = value;
        break;
    case offsetof(GPIO_Type, ODR):
        p.odr = value & 0xFFFFu;
        break;
    case offsetof(GPIO_Type, BSRR):
        // Set wins over reset for a pin named in both halves.
        p.odr = ((p.odr & ~(value >> 16)) | value) & 0xFFFFu;
        break;
    case offsetof(GPIO_Type, LCKR):
        p.lckr = value;
        break;
    case offsetof(GPIO_Type, AFR):
        p.afr[0] = value;
        break;
    case offsetof(GPIO_Type, AFR) + 4:
        p.afr[1] = value;
        break;
    case offsetof(GPIO_Type, BRR):
        p.odr &= ~value & 0xFFFFu;
        break;
    case offsetof(GPIO_Type, HSLVR):
        p.hslvr = value;
        break;
    case offsetof(GPIO_Type, SECCFGR):
        p.seccfgr = value;
        break;
    default:
        break; // IDR is read-only
    }
    changed(port);
}

void Gpio::drive_input(unsigned port, unsigned pin, bool high) {
    Port& p = ports_[port];
    p.external_driven |= (uint16_t)(1u << pin);
    if (high)
        p.external_level |= (uint16_t)(1u << pin);
    else
        p.external_level &= (uint16_t) ~(1u << pin);
    changed(port);
}

void Gpio::release_input(unsigned port, unsigned pin) {
    ports_[port].external_driven &= (uint16_t) ~(1u << pin);
    changed(port);
}

uint64_t Gpio::observe(unsigned port, unsigned pin, Observer observer) {
    uint64_t id = next_watch_++;
    watches_[id] = Watch{port, pin, std::move(observer)};
    return id;
}

void Gpio::unobserve(uint64_t id) {
    watches_.erase(id);
}

// After anything that can move a pin: observers of a changed drive, then the EXTI's edges.
void Gpio::changed(unsigned port) {
    Port& p = ports_[port];
    for (unsigned pin = 0; pin < kGpioPinCount; pin++) {
        PinDrive now = drive(port, pin);
        if (now == p.last_drive[pin])
            continue;
        p.last_drive[pin] = now;
        // Observers may detach themselves (or others) while being told.
        for (auto it = watches_.begin(); it != watches_.end();) {
            auto next = std::next(it);
            if (it->second.port == port && it->second.pin == pin) {
                Observer observer = it->second.observer;
                observer(now);
            }
            it = next;
        }
    }
    uint16_t now = (uint16_t)levels(port);
    uint16_t moved = now ^ p.last_level;
    p.last_level = now;
    for (unsigned pin = 0; pin < kGpioPinCount; pin++) {
        if (!((moved >> pin) & 1u))
            continue;
        if (((exticr_[pin / 4] >> EXTI_EXTICR_SHIFT(pin)) & EXTI_EXTICR_MASK) != port)
            continue;
        edge(pin, (now >> pin) & 1u);
    }
}

void Gpio::edge(unsigned line, bool rising) {
    uint32_t bit = 1u << line;
    if (rising && (rtsr_ & bit))
        rpr_ |= bit;
    else if (!rising && (ftsr_ & bit))
        fpr_ |= bit;
    else
        return;
    raise(line);
}

void Gpio::raise(unsigned line) {
    if (imr_ & (1u << line))
        machine_.irq_set_pending(IRQN_EXTI0 + line);
}

uint32_t Gpio::exti_read(uint32_t offset) {
    switch (offset) {
    case offsetof(EXTI_Type, RTSR1):
        return rtsr_;
    case offsetof(EXTI_Type, FTSR1):
        return ftsr_;
    case offsetof(EXTI_Type, RPR1):
        return rpr_;
    case offsetof(EXTI_Type, FPR1):
        return fpr_;
    case offsetof(EXTI_Type, SECCFGR1):
        return seccfgr_;
    case offsetof(EXTI_Type, PRIVCFGR1):
        return privcfgr_;
    case offsetof(EXTI_Type, LOCKR):
        return lockr_;
    case offsetof(EXTI_Type, IMR1):
        return imr_;
    case offsetof(EXTI_Type, EMR1):
        return emr_;
    default:
        if (offset >= offsetof(EXTI_Type, EXTICR) && offset < offsetof(EXTI_Type, LOCKR))
            return exticr_[(offset - offsetof(EXTI_Type, EXTICR)) / 4];
        return 0; // SWIER1 reads 0
    }
}

void Gpio::exti_write(uint32_t offset, uint32_t value) {
    const uint32_t lines = (1u << EXTI_GPIO_LINES) - 1u;
    switch (offset) {
    case offsetof(EXTI_Type, RTSR1):
        rtsr_ = value & lines;
        break;
    case offsetof(EXTI_Type, FTSR1):
        ftsr_ = value & lines;
        break;
    case offsetof(EXTI_Type, SWIER1):
        for (unsigned line = 0; line < EXTI_GPIO_LINES; line++) {
            if ((value >> line) & 1u) {
                rpr_ |= 1u << line;
                raise(line);
            }
        }
        break;
    case offsetof(EXTI_Type, RPR1):
        rpr_ &= ~value;
        break;
    case offsetof(EXTI_Type, FPR1):
        fpr_ &= ~value;
        break;
    case offsetof(EXTI_Type, SECCFGR1):
        seccfgr_ = value;
        break;
    case offsetof(EXTI_Type, PRIVCFGR1):
        privcfgr_ = value;
        break;
    case offsetof(EXTI_Type, LOCKR):
        lockr_ = value;
        break;
    case offsetof(EXTI_Type, IMR1): {
        uint32_t unmasked = value & ~imr_;
        imr_ = value;
        // An edge that arrived while masked is still pending and now reaches the NVIC.
        for (unsigned line = 0; line < EXTI_GPIO_LINES; line++) {
            if (((unmasked & (rpr_ | fpr_)) >> line) & 1u)
                raise(line);
        }
        break;
    }
    case offsetof(EXTI_Type, EMR1):
        emr_ = value;
        break;
    default:
        if (offset >= offsetof(EXTI_Type, EXTICR) && offset < offsetof(EXTI_Type, LOCKR))
            exticr_[(offset - offsetof(EXTI_Type, EXTICR)) / 4] = value;
        break;
    }
}

void attach_gpio(Machine& machine) {
    auto model = std::make_shared<Gpio>(machine);
    for (unsigned port = 0; port < kGpioPortCount; port++) {
        machine.bus().attach(
            GPIO_BASE + port * GPIO_PORT_STRIDE,
            kPortSpan,
            BusDevice{
                [model, port](uint32_t offset, uint32_t) {
                    return model->read(port, offset & ~3u);
                },
                [model, port](uint32_t offset, uint32_t, uint32_t value) {
                    model->write(port, offset & ~3u, value);
                }});
    }
    machine.bus().attach(
        EXTI_BASE,
        kExtiSpan,
        BusDevice{
            [model](uint32_t offset, uint32_t) { return model->exti_read(offset & ~3u); },
            [model](uint32_t offset, uint32_t, uint32_t value) {
                model->exti_write(offset & ~3u, value);
            }});
    g_board = BoardGpio{&machine, model};
}

Gpio& gpio(Machine& machine) {
    std::shared_ptr<Gpio> model;
    if (g_board.machine == &machine)
        model = g_board.model.lock();
    if (!model) {
        std::fprintf(stderr, "simulated board: the GPIO of a machine without one\n");
        std::abort();
    }
    return *model;
}

} // namespace sim
