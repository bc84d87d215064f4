#include "gpio_model.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "../cpu/bus.h"
#include "../cpu/machine.h"
#include "regs/exti.h"
#include "regs/gpio.h"
#include "regs/irqn.h"
#include "regs/rcc.h"

namespace sim {

using namespace regs;

namespace {

constexpr uint32_t kPortSpan = GPIOB_BASE - GPIOA_BASE;
constexpr uint32_t kExtiSpan = 0x400;
static_assert(GPIOA_BASE + (kGpioPortCount - 1) * kPortSpan == GPIOJ_BASE);
static_assert(RCC_AHB2ENR1_GPIOAEN << (kGpioPortCount - 1) == RCC_AHB2ENR1_GPIOJEN);
static_assert(EXTI0_IRQn + kGpioPinCount - 1 == EXTI15_IRQn);

// Pin `pin`'s field of a register whose pin 0 field is `mask` and pin 1 field starts at `pitch`.
uint32_t field(uint32_t reg, unsigned pin, uint32_t mask, uint32_t pitch) {
    return (reg >> (pin * pitch)) & mask;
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
    return machine_.bus().stored(RCC_BASE + RCC_AHB2ENR1_OFFSET, 4) &
           (RCC_AHB2ENR1_GPIOAEN << port);
}

PinDrive Gpio::drive(unsigned port, unsigned pin) const {
    const Port& p = ports_[port];
    if (field(p.moder, pin, GPIO_MODER_MODE0_Msk, GPIO_MODER_MODE1_Pos) != GPIO_MODER_MODE0_OUTPUT)
        return PinDrive::Released;
    bool high = (p.odr >> pin) & 1u;
    if (!high)
        return PinDrive::Low;
    return ((p.otyper >> pin) & GPIO_OTYPER_OT0) ? PinDrive::Released : PinDrive::High;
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
    return field(p.pupdr, pin, GPIO_PUPDR_PUPD0_Msk, GPIO_PUPDR_PUPD1_Pos) == GPIO_PUPDR_PUPD0_UP;
}

// The input register: analog pins read 0 (their input buffer is off).
uint32_t Gpio::levels(unsigned port) const {
    uint32_t bits = 0;
    for (unsigned pin = 0; pin < kGpioPinCount; pin++) {
        if (field(ports_[port].moder, pin, GPIO_MODER_MODE0_Msk, GPIO_MODER_MODE1_Pos) !=
                GPIO_MODER_MODE0_ANALOG &&
            level(port, pin))
            bits |= 1u << pin;
    }
    return bits;
}

uint32_t Gpio::read(unsigned port, uint32_t offset) {
    if (!clocked(port))
        return 0;
    const Port& p = ports_[port];
    switch (offset) {
    case GPIO_MODER_OFFSET:
        return p.moder;
    case GPIO_OTYPER_OFFSET:
        return p.otyper;
    case GPIO_OSPEEDR_OFFSET:
        return p.ospeedr;
    case GPIO_PUPDR_OFFSET:
        return p.pupdr;
    case GPIO_IDR_OFFSET:
        return levels(port);
    case GPIO_ODR_OFFSET:
        return p.odr;
    case GPIO_LCKR_OFFSET:
        return p.lckr;
    case GPIO_AFR_OFFSET:
        return p.afr[0];
    case GPIO_AFR_OFFSET + 4:
        return p.afr[1];
    case GPIO_HSLVR_OFFSET:
        return p.hslvr;
    case GPIO_SECCFGR_OFFSET:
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
    case GPIO_MODER_OFFSET:
        p.moder = value;
        break;
    case GPIO_OTYPER_OFFSET:
        p.otyper = value & 0xFFFFu;
        break;
    case GPIO_OSPEEDR_OFFSET:
        p.ospeedr = value;
        break;
    case GPIO_PUPDR_OFFSET:
        p.pupdr = value;
        break;
    case GPIO_ODR_OFFSET:
        p.odr = value & 0xFFFFu;
        break;
    case GPIO_BSRR_OFFSET:
        // Set wins over reset for a pin named in both halves.
        p.odr = ((p.odr & ~(value >> GPIO_BSRR_BR0_Pos)) | value) & 0xFFFFu;
        break;
    case GPIO_LCKR_OFFSET:
        p.lckr = value;
        break;
    case GPIO_AFR_OFFSET:
        p.afr[0] = value;
        break;
    case GPIO_AFR_OFFSET + 4:
        p.afr[1] = value;
        break;
    case GPIO_BRR_OFFSET:
        p.odr &= ~value & 0xFFFFu;
        break;
    case GPIO_HSLVR_OFFSET:
        p.hslvr = value;
        break;
    case GPIO_SECCFGR_OFFSET:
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
        if (((exticr_[pin / 4] >> (EXTI_EXTICR1_EXTI1_Pos * (pin % 4))) & EXTI_EXTICR1_EXTI0_Msk) !=
            port)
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
        machine_.irq_set_pending(EXTI0_IRQn + line);
}

uint32_t Gpio::exti_read(uint32_t offset) {
    switch (offset) {
    case EXTI_RTSR1_OFFSET:
        return rtsr_;
    case EXTI_FTSR1_OFFSET:
        return ftsr_;
    case EXTI_RPR1_OFFSET:
        return rpr_;
    case EXTI_FPR1_OFFSET:
        return fpr_;
    case EXTI_SECCFGR1_OFFSET:
        return seccfgr_;
    case EXTI_PRIVCFGR1_OFFSET:
        return privcfgr_;
    case EXTI_LOCKR_OFFSET:
        return lockr_;
    case EXTI_IMR1_OFFSET:
        return imr_;
    case EXTI_EMR1_OFFSET:
        return emr_;
    default:
        if (offset >= EXTI_EXTICR_OFFSET && offset < EXTI_LOCKR_OFFSET)
            return exticr_[(offset - EXTI_EXTICR_OFFSET) / 4];
        return 0; // SWIER1 reads 0
    }
}

void Gpio::exti_write(uint32_t offset, uint32_t value) {
    const uint32_t lines = (1u << kGpioPinCount) - 1u;
    switch (offset) {
    case EXTI_RTSR1_OFFSET:
        rtsr_ = value & lines;
        break;
    case EXTI_FTSR1_OFFSET:
        ftsr_ = value & lines;
        break;
    case EXTI_SWIER1_OFFSET:
        for (unsigned line = 0; line < kGpioPinCount; line++) {
            if ((value >> line) & 1u) {
                rpr_ |= 1u << line;
                raise(line);
            }
        }
        break;
    case EXTI_RPR1_OFFSET:
        rpr_ &= ~value;
        break;
    case EXTI_FPR1_OFFSET:
        fpr_ &= ~value;
        break;
    case EXTI_SECCFGR1_OFFSET:
        seccfgr_ = value;
        break;
    case EXTI_PRIVCFGR1_OFFSET:
        privcfgr_ = value;
        break;
    case EXTI_LOCKR_OFFSET:
        lockr_ = value;
        break;
    case EXTI_IMR1_OFFSET: {
        uint32_t unmasked = value & ~imr_;
        imr_ = value;
        // An edge that arrived while masked is still pending and now reaches the NVIC.
        for (unsigned line = 0; line < kGpioPinCount; line++) {
            if (((unmasked & (rpr_ | fpr_)) >> line) & 1u)
                raise(line);
        }
        break;
    }
    case EXTI_EMR1_OFFSET:
        emr_ = value;
        break;
    default:
        if (offset >= EXTI_EXTICR_OFFSET && offset < EXTI_LOCKR_OFFSET)
            exticr_[(offset - EXTI_EXTICR_OFFSET) / 4] = value;
        break;
    }
}

void attach_gpio(Machine& machine) {
    auto model = std::make_shared<Gpio>(machine);
    for (unsigned port = 0; port < kGpioPortCount; port++) {
        machine.bus().attach(
            GPIOA_BASE + port * kPortSpan,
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
