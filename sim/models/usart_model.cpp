#include "usart_model.h"

#include "../cpu/bus.h"
#include "../cpu/cpu.h"
#include "../cpu/machine.h"
#include "board_view.h"
#include "regs/gpio.h"
#include "regs/rcc.h"
#include "regs/usart.h"
#include "usart_peer.h"

namespace sim {

using namespace regs;

namespace {

constexpr uint32_t kCr1 = USART_CR1_OFFSET, kCr2 = USART_CR2_OFFSET, kCr3 = USART_CR3_OFFSET,
                   kBrr = USART_BRR_OFFSET, kGtpr = USART_GTPR_OFFSET, kRtor = USART_RTOR_OFFSET,
                   kRqr = USART_RQR_OFFSET, kIsr = USART_ISR_OFFSET, kIcr = USART_ICR_OFFSET,
                   kRdr = USART_RDR_OFFSET, kTdr = USART_TDR_OFFSET, kPresc = USART_PRESC_OFFSET,
                   kAutocr = USART_AUTOCR_OFFSET;

// Fields the reference manual lets software change only while UE is clear.
constexpr uint32_t kCr1Locked = USART_CR1_M0 | USART_CR1_M1 | USART_CR1_OVER8 | USART_CR1_PCE |
                                USART_CR1_PS | USART_CR1_FIFOEN | USART_CR1_WAKE |
                                USART_CR1_DEDT_Msk | USART_CR1_DEAT_Msk;
constexpr uint32_t kCr2Locked = 0xFFFFFFFFu;
constexpr uint32_t kCr3Locked = USART_CR3_IREN | USART_CR3_IRLP | USART_CR3_HDSEL | USART_CR3_NACK |
                                USART_CR3_SCEN | USART_CR3_RTSE | USART_CR3_CTSE |
                                USART_CR3_ONEBIT | USART_CR3_OVRDIS | USART_CR3_DDRE |
                                USART_CR3_DEM | USART_CR3_DEP | USART_CR3_SCARCNT_Msk;

// TEACK and REACK follow TE, RE and UE once the change has crossed into the kernel clock domain.
constexpr uint64_t kAcknowledgeCycles = 16;

constexpr uint32_t kPrescalers[USART_PRESC_CODES] = {1, 2, 4, 6, 8, 10, 12, 16, 32, 64, 128, 256};
constexpr unsigned kThresholds[] = {1, 2, 4, 6, 7, 8};

static_assert(kUsartFifoPlaces == USART_FIFO_DEPTH);

constexpr uint64_t kHsi16Hz = 16'000'000;
constexpr uint64_t kLseHz = 32'768;

uint64_t cycles_for(uint64_t ticks) {
    return (ticks + kLineTicksPerCycle - 1) / kLineTicksPerCycle;
}

} // namespace

Usart::Usart(Machine& machine, const UsartWiring& wiring)
    : machine_(machine), wiring_(wiring),
      bus_clock_enables_(machine.bus().stored_word(RCC_BASE + wiring.enable_register)),
      tx_route_(route_of(wiring.tx_port, wiring.tx_pin)),
      rx_route_(route_of(wiring.rx_port, wiring.rx_pin)), tx_(machine, wiring.base * 2 + 1),
      rx_(machine, wiring.base * 2) {
    rx_.set_listener(this);
}

Usart::~Usart() {
    if (tx_event_)
        machine_.cancel(tx_event_);
    if (ack_event_)
        machine_.cancel(ack_event_);
    tx_.set_listener(nullptr);
    rx_.set_listener(nullptr);
    if (peer_)
        peer_->wire(nullptr, nullptr);
}

void Usart::connect(std::shared_ptr<SerialPeer> peer) {
    if (peer_)
        peer_->wire(nullptr, nullptr);
    peer_ = std::move(peer);
    tx_.set_listener(peer_.get());
    if (peer_)
        peer_->wire(&tx_, &rx_);
}

// ---- what the port sees of the rest of the board -----------------------------------------------

// The clock controller is a plain register file on this board: its enables and selections are
// read where the bus keeps them, without a second trip through the bus (the bus clock enable,
// checked at every access, straight from its word).
uint32_t Usart::rcc(uint32_t offset) const {
    return machine_.bus().stored(RCC_BASE + offset, 4);
}

bool Usart::clocked() const {
    return bus_clock_enables_ & wiring_.enable_bit;
}

Usart::PinRoute Usart::route_of(int port, int pin) const {
    PinRoute route;
    if (port < 0)
        return route; // not wired on this board
    route.port = port;
    route.pin = pin;
    route.gpio_writes =
        &machine_.bus().page_writes(GPIOA_BASE + (uint32_t)port * (GPIOB_BASE - GPIOA_BASE));
    route.rcc_writes = &machine_.bus().page_writes(RCC_BASE + RCC_AHB2ENR1_OFFSET);
    return route;
}

// Asked at every character sent: the GPIO registers are read again only after a write to them
// (or to the clock enables).
bool Usart::pin_routed(PinRoute& route) const {
    if (route.port < 0)
        return false;
    if (!route.known || *route.gpio_writes != route.gpio_seen ||
        *route.rcc_writes != route.rcc_seen) {
        route.routed =
            board_pin_alternate(machine_, route.port, route.pin, wiring_.alternate_function);
        route.gpio_seen = *route.gpio_writes;
        route.rcc_seen = *route.rcc_writes;
        route.known = true;
    }
    return route.routed;
}

uint64_t Usart::kernel_clock_hz() const {
    switch ((rcc(wiring_.clock_register) >> wiring_.clock_shift) &
            (RCC_CCIPR1_USART1SEL_Msk >> RCC_CCIPR1_USART1SEL_Pos)) {
    case RCC_CCIPR1_USART1SEL_PCLK:
        return board_pclk_hz(machine_, wiring_.on_apb2);
    case RCC_CCIPR1_USART1SEL_SYSCLK:
        return board_sysclk_hz(machine_);
    case RCC_CCIPR1_USART1SEL_HSI16:
        return (rcc(RCC_CR_OFFSET) & RCC_CR_HSION) ? kHsi16Hz : 0;
    default:
        return (rcc(RCC_BDCR_OFFSET) & RCC_BDCR_LSEON) ? kLseHz : 0;
    }
}

// ---- line settings ------------------------------------------------------------------------------

unsigned Usart::depth() const {
    return (cr1_ & USART_CR1_FIFOEN) ? USART_FIFO_DEPTH : 1;
}

unsigned Usart::threshold(uint32_t code) const {
    return code < 6 ? kThresholds[code] : USART_FIFO_DEPTH;
}

uint32_t Usart::prescaler() const {
    return presc_ < USART_PRESC_CODES ? kPrescalers[presc_] : 256;
}

uint32_t Usart::divider() const {
    if (cr1_ & USART_CR1_OVER8)
        return (brr_ & 0xFFF0u) | ((brr_ & 0x7u) << 1);
    return brr_ & USART_BRR_BRR;
}

uint64_t Usart::bit_ticks() const {
    uint64_t clock = (cr1_ & USART_CR1_UE) ? kernel_hz_ : kernel_clock_hz();
    uint32_t div = divider();
    if (clock == 0 || div < USART_BRR_MIN)
        return 0;
    // One bit lasts prescaler x divider kernel clocks (half as many with 8x oversampling).
    uint64_t kernel_clocks = (uint64_t)prescaler() * div;
    uint64_t ticks = kernel_clocks * kCpuHz * kLineTicksPerCycle / clock;
    return (cr1_ & USART_CR1_OVER8) ? ticks / 2 : ticks;
}

double Usart::baud_rate() const {
    uint64_t ticks = bit_ticks();
    return ticks ? (double)(kCpuHz * kLineTicksPerCycle) / (double)ticks : 0.0;
}

FrameFormat Usart::format() const {
    if (format_known_ && enabled())
        return format_;
    FrameFormat f;
    f.bit_ticks = bit_ticks();
    uint32_t m = cr1_ & (USART_CR1_M1 | USART_CR1_M0);
    f.word_bits = m == USART_CR1_M1 ? 7 : m == USART_CR1_M0 ? 9 : 8;
    if (cr1_ & USART_CR1_PCE)
        f.parity = (cr1_ & USART_CR1_PS) ? Parity::Odd : Parity::Even;
    switch ((cr2_ & USART_CR2_STOP_Msk) >> USART_CR2_STOP_Pos) {
    case USART_CR2_STOP_HALF:
        f.stop_halves = 1;
        break;
    case USART_CR2_STOP_TWO:
        f.stop_halves = 4;
        break;
    case USART_CR2_STOP_ONE_AND_HALF:
        f.stop_halves = 3;
        break;
    default:
        f.stop_halves = 2;
        break;
    }
    // The kernel clock is read once at enable, so an enabled port's framing follows its
    // registers alone.
    if (enabled()) {
        format_ = f;
        format_known_ = true;
    }
    return f;
}

// ---- registers ----------------------------------------------------------------------------------

uint32_t Usart::status() const {
    uint32_t s = 0;
    if (pe_)
        s |= USART_ISR_PE;
    if (fe_)
        s |= USART_ISR_FE;
    if (ne_)
        s |= USART_ISR_NE;
    if (ore_)
        s |= USART_ISR_ORE;
    if (!rx_fifo_.empty())
        s |= USART_ISR_RXNE_RXFNE;
    if (tc_)
        s |= USART_ISR_TC;
    if (tx_fifo_.size() < depth())
        s |= USART_ISR_TXE_TXFNF;
    if (abre_)
        s |= USART_ISR_ABRE;
    if (abrf_)
        s |= USART_ISR_ABRF;
    if (teack_)
        s |= USART_ISR_TEACK;
    if (reack_)
        s |= USART_ISR_REACK;
    if (cr1_ & USART_CR1_FIFOEN) {
        if (txfe_)
            s |= USART_ISR_TXFE;
        if (rx_fifo_.size() >= USART_FIFO_DEPTH)
            s |= USART_ISR_RXFF;
        uint32_t rx_code = (cr3_ & USART_CR3_RXFTCFG_Msk) >> USART_CR3_RXFTCFG_Pos;
        uint32_t tx_code = (cr3_ & USART_CR3_TXFTCFG_Msk) >> USART_CR3_TXFTCFG_Pos;
        if (rx_fifo_.size() >= threshold(rx_code))
            s |= USART_ISR_RXFT;
        if (USART_FIFO_DEPTH - tx_fifo_.size() >= threshold(tx_code))
            s |= USART_ISR_TXFT;
    }
    return s;
}

uint32_t Usart::isr() {
    if (isr_stale_) {
        isr_ = status();
        isr_stale_ = false;
    }
    return isr_;
}

uint32_t Usart::read(uint32_t offset) {
    if (!clocked())
        return 0;
    uint32_t value = 0;
    switch (offset) {
    case kCr1:
        value = cr1_;
        break;
    case kCr2:
        value = cr2_;
        break;
    case kCr3:
        value = cr3_;
        break;
    case kBrr:
        value = brr_;
        break;
    case kGtpr:
        value = gtpr_;
        break;
    case kRtor:
        value = rtor_;
        break;
    case kIsr:
        // Every flag changes at one of the port's events or at a write: until then it stays.
        machine_.cpu().poll_steady_until_event();
        value = isr();
        break;
    case kRdr:
        // The only read that changes the port.
        value = read_rdr();
        update_irq();
        break;
    case kPresc:
        value = presc_;
        break;
    case kAutocr:
        value = autocr_;
        break;
    default:
        break; // RQR, ICR and TDR read as 0
    }
    return value;
}

void Usart::write(uint32_t offset, uint32_t value) {
    if (!clocked())
        return;
    switch (offset) {
    case kCr1:
        write_cr1(value);
        break;
    case kCr2:
        write_locked(cr2_, value, kCr2Locked);
        break;
    case kCr3:
        write_locked(cr3_, value, kCr3Locked);
        break;
    case kBrr:
        write_locked(brr_, value & USART_BRR_BRR, USART_BRR_BRR);
        break;
    case kGtpr:
        write_locked(gtpr_, value & 0xFFFFu, 0xFFFFu);
        break;
    case kRtor:
        rtor_ = value;
        break;
    case kRqr:
        request(value);
        break;
    case kIcr:
        if (value & USART_ICR_PECF)
            pe_ = false;
        if (value & USART_ICR_FECF)
            fe_ = false;
        if (value & USART_ICR_NECF)
            ne_ = false;
        if (value & USART_ICR_ORECF)
            ore_ = false;
        if (value & USART_ICR_TXFECF)
            txfe_ = false;
        if (value & USART_ICR_TCCF)
            tc_ = false;
        break;
    case kTdr:
        write_tdr(value);
        break;
    case kPresc:
        write_locked(presc_, value & USART_PRESC_PRESCALER_Msk, USART_PRESC_PRESCALER_Msk);
        break;
    case kAutocr:
        autocr_ = value;
        break;
    default:
        break;
    }
    update_irq();
}

void Usart::write_locked(uint32_t& reg, uint32_t value, uint32_t locked_bits) {
    format_known_ = false;
    if (enabled() && ((reg ^ value) & locked_bits)) {
        stats_.locked_writes++;
        value = (value & ~locked_bits) | (reg & locked_bits);
    }
    reg = value;
}

void Usart::write_cr1(uint32_t value) {
    format_known_ = false;
    uint32_t old = cr1_;
    // A write that clears UE may change the locked fields along with it.
    if ((old & value & USART_CR1_UE) && ((old ^ value) & kCr1Locked)) {
        stats_.locked_writes++;
        value = (value & ~kCr1Locked) | (old & kCr1Locked);
    }
    cr1_ = value;
    bool was_on = old & USART_CR1_UE, on = value & USART_CR1_UE;
    // The kernel clock's source stays as it is while the port is enabled: read it once.
    if (on && !was_on)
        kernel_hz_ = kernel_clock_hz();
    if (was_on && !on)
        disable();
    if (on && (value & USART_CR1_TE) && !(was_on && (old & USART_CR1_TE)))
        start_transmitter();
    if (on && (value & USART_CR1_RE) && !(was_on && (old & USART_CR1_RE)))
        rx_.listen();
    if ((old ^ value) & (USART_CR1_UE | USART_CR1_TE | USART_CR1_RE))
        acknowledge_later();
    try_send();
}

void Usart::acknowledge_later() {
    if (ack_event_)
        machine_.cancel(ack_event_);
    ack_event_ = machine_.schedule(kAcknowledgeCycles, [this] {
        ack_event_ = 0;
        teack_ = enabled() && (cr1_ & USART_CR1_TE);
        reack_ = enabled() && (cr1_ & USART_CR1_RE);
        update_irq();
    });
}

void Usart::disable() {
    // Everything in progress is dropped and the status flags return to their reset values.
    tx_generation_++;
    if (tx_event_)
        machine_.cancel(tx_event_);
    tx_event_ = 0;
    if (shifting_)
        tx_.cut();
    shifting_ = false;
    tx_fifo_.clear();
    rx_fifo_.clear();
    pe_ = fe_ = ne_ = ore_ = false;
    abrf_ = abre_ = abr_measured_ = false;
    tc_ = txfe_ = true;
}

void Usart::request(uint32_t bits) {
    if (bits & USART_RQR_ABRRQ)
        abrf_ = abre_ = abr_measured_ = false;
    if (bits & USART_RQR_RXFRQ)
        rx_fifo_.clear();
    if (bits & USART_RQR_TXFRQ) {
        tx_fifo_.clear();
        txfe_ = true;
    }
}

// ---- transmitter --------------------------------------------------------------------------------

void Usart::start_transmitter() {
    // Setting TE sends one idle frame before the first character.
    idle_until_ = machine_.cycles() + cycles_for(format().frame_ticks());
}

void Usart::write_tdr(uint32_t value) {
    if (tx_fifo_.size() >= depth()) {
        stats_.tdr_overflows++;
        return;
    }
    tx_fifo_.push_back((uint16_t)(value & 0x1FFu));
    tc_ = false;
    txfe_ = false;
    try_send();
}

void Usart::try_send(bool continuing) {
    if (shifting_ || tx_event_ || tx_fifo_.empty() || !enabled() || !(cr1_ & USART_CR1_TE))
        return;
    const FrameFormat f = format();
    if (f.bit_ticks == 0)
        return; // no kernel clock, or a divider the part cannot use
    uint64_t now = machine_.cycles();
    uint32_t generation = tx_generation_;
    if (now < idle_until_) {
        tx_event_ = machine_.schedule(idle_until_ - now, [this, generation] {
            tx_event_ = 0;
            if (generation != tx_generation_)
                return;
            try_send();
            update_irq();
        });
        return;
    }
    uint16_t word = SerialLine::with_parity(tx_fifo_.front(), f);
    tx_fifo_.pop_front();
    if (tx_fifo_.empty())
        txfe_ = true;
    const uint64_t now_tick = now * kLineTicksPerCycle;
    const uint64_t from = continuing ? std::min(tx_end_tick_, now_tick) : now_tick;
    uint64_t end = pin_routed(tx_route_) ? tx_.send(word, f, from) : from + f.frame_ticks();
    tx_end_tick_ = end;
    shifting_ = true;
    // A frame that followed a late-served one may have ended already: its end is served now.
    const uint64_t end_cycle = std::max(cycles_for(end), now);
    tx_event_ = machine_.schedule(end_cycle - now, [this, generation] {
        tx_event_ = 0;
        frame_sent(generation);
    });
}

void Usart::frame_sent(uint32_t generation) {
    if (generation != tx_generation_)
        return;
    shifting_ = false;
    stats_.chars_sent++;
    if (tx_fifo_.empty())
        tc_ = true;
    try_send(true);
    update_irq();
}

// ---- receiver -----------------------------------------------------------------------------------

bool Usart::listening() const {
    return clocked() && enabled() && (cr1_ & USART_CR1_RE) && bit_ticks() > 0 &&
           pin_routed(rx_route_);
}

Sampling Usart::sampling() const {
    return Sampling{format(), (cr1_ & USART_CR1_OVER8) ? 8u : 16u, (cr3_ & USART_CR3_ONEBIT) != 0};
}

void Usart::start_edge(const SerialLine& line, uint64_t edge) {
    if (!(cr2_ & USART_CR2_ABREN) || abrf_)
        return;
    // Each mode measures from the start edge to a later edge of a known character: the end of
    // the start bit (1 bit), the next falling edge (2 bits), or the falling edge that starts
    // bit 7 of 0x7F or 0x55 (8 bits). 0x55 changes level at every bit; all its edges must fit.
    uint32_t mode = (cr2_ & USART_CR2_ABRMODE_Msk) >> USART_CR2_ABRMODE_Pos;
    static constexpr unsigned kEdges[] = {1, 2, 2, 8};
    static constexpr unsigned kBits[] = {1, 2, 8, 8};
    uint64_t edges[8] = {};
    uint64_t t = edge;
    abr_measured_ = true;
    abr_ok_ = false;
    for (unsigned i = 0; i < kEdges[mode]; i++) {
        t = line.next_change(t);
        if (t == UINT64_MAX)
            return;
        edges[i] = t;
    }
    uint64_t bit = (edges[kEdges[mode] - 1] - edge) / kBits[mode];
    auto near = [&](uint64_t at, uint64_t bits) {
        uint64_t expected = edge + bits * bit;
        return (at > expected ? at - expected : expected - at) <= bit / 4;
    };
    if (mode >= 1 && !near(edges[0], 1))
        return;
    for (unsigned i = 1; mode == 3 && i < 8; i++) {
        if (!near(edges[i], i + 1))
            return;
    }
    // The divider that gives this bit period with the present clock, prescaler and oversampling.
    unsigned __int128 scaled =
        (unsigned __int128)bit * kernel_clock_hz() * ((cr1_ & USART_CR1_OVER8) ? 2 : 1);
    unsigned __int128 unit = (unsigned __int128)prescaler() * kCpuHz * kLineTicksPerCycle;
    uint64_t div = (uint64_t)((scaled + unit / 2) / unit);
    if (div < USART_BRR_MIN || div > USART_BRR_BRR)
        return;
    abr_ok_ = true;
    format_known_ = false;
    brr_ = (cr1_ & USART_CR1_OVER8) ? (uint32_t)((div & 0xFFF0u) | ((div & 0xFu) >> 1))
                                    : (uint32_t)div;
}

void Usart::received(LineChar c) {
    if (abr_measured_) {
        abr_measured_ = false;
        abrf_ = true;
        abre_ = !abr_ok_;
    }
    if (rx_fifo_.size() >= depth()) {
        stats_.overruns++;
        if (!(cr3_ & USART_CR3_OVRDIS))
            ore_ = true;
        update_irq();
        return;
    }
    stats_.chars_received++;
    stats_.framing_errors += c.framing_error;
    stats_.noise_errors += c.noise;
    stats_.parity_errors += c.parity_error;
    rx_fifo_.push_back(RxEntry{c.word, c.framing_error, c.noise, c.parity_error});
    if (rx_fifo_.size() == 1)
        head_flags();
    update_irq();
}

void Usart::head_flags() {
    // The error flags belong to the character at the head of the receive FIFO.
    if (rx_fifo_.empty())
        return;
    const RxEntry& head = rx_fifo_.front();
    fe_ |= head.framing_error;
    ne_ |= head.noise;
    pe_ |= head.parity_error;
}

uint32_t Usart::read_rdr() {
    if (rx_fifo_.empty())
        return rdr_;
    rdr_ = rx_fifo_.front().word;
    rx_fifo_.pop_front();
    head_flags();
    return rdr_;
}

// ---- interrupt line -----------------------------------------------------------------------------

void Usart::update_irq() {
    uint32_t cr1_sources = 0, cr3_sources = 0;
    if (cr1_ & USART_CR1_PEIE)
        cr1_sources |= USART_ISR_PE;
    if (cr1_ & USART_CR1_TXEIE_TXFNFIE)
        cr1_sources |= USART_ISR_TXE_TXFNF;
    if (cr1_ & USART_CR1_TCIE)
        cr1_sources |= USART_ISR_TC;
    if (cr1_ & USART_CR1_RXNEIE_RXFNEIE)
        cr1_sources |= USART_ISR_RXNE_RXFNE | USART_ISR_ORE;
    if (cr1_ & USART_CR1_TXFEIE)
        cr1_sources |= USART_ISR_TXFE;
    if (cr1_ & USART_CR1_RXFFIE)
        cr1_sources |= USART_ISR_RXFF;
    if (cr3_ & USART_CR3_EIE)
        cr3_sources |= USART_ISR_FE | USART_ISR_NE | USART_ISR_ORE;
    if (cr3_ & USART_CR3_TXFTIE)
        cr3_sources |= USART_ISR_TXFT;
    if (cr3_ & USART_CR3_RXFTIE)
        cr3_sources |= USART_ISR_RXFT;
    // Without an enabled source (a port used by polling) the line stays low.
    const uint32_t sources = cr1_sources | cr3_sources;
    isr_stale_ = true;
    bool asserted = sources != 0 && (isr() & sources) != 0;
    // Level-sensitive: pending while a source is active, so a handler that leaves one active is
    // entered again; a line that drops takes its request back.
    uint32_t exception = 16 + wiring_.irqn;
    if (asserted)
        machine_.cpu().set_pending(exception);
    else if (irq_asserted_)
        machine_.cpu().clear_pending(exception);
    irq_asserted_ = asserted;
}

} // namespace sim
