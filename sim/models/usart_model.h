#pragma once
// A USART/UART of the simulated STM32U5, with its two pins wired to serial lines.
//
// The model serves the USART registers (regs/usart.h):
// - the baud rate from BRR, PRESC and OVER8 and the kernel clock the RCC selects for the port
//   (bus clock, system clock, HSI16 or LSE), as the reference manual defines them; word length,
//   parity, stop bits and one-bit sampling from CR1..CR3;
// - transmit and receive FIFOs of 8 places (or the single data registers without FIFO mode),
//   their thresholds and flags, FIFO flush requests, overrun;
// - transmission in real time: the idle frame after TE is set, then one frame per character at
//   the programmed speed; reception by sampling the RX line (see usart_line.h), so that a peer
//   at another speed or format arrives garbled or with framing, noise or parity errors;
// - the enable acknowledgements (TEACK, REACK), automatic baud-rate detection in its four modes
//   (BRR updated from the measured frame, ABRF / ABRE), and the interrupt line of the port with
//   the device's enables, level-sensitive: pending while a source is active.
// It refuses what the part refuses: registers read 0 and ignore writes while the port's bus
// clock is off, nothing runs without a kernel clock or with a divider below 16, the pins carry
// the port only in alternate-function mode with the port's function number, and fields that
// only change while UE is clear keep their value when written with UE set (counted in stats).
// Not modelled: synchronous, smartcard, IrDA, LIN and RS-485 modes, break, mute, idle-line
// and receiver time-out detection, DMA requests; the CTS input always reads asserted.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "fixed_fifo.h"
#include "usart_line.h"

namespace sim {

class Machine;
class SerialPeer;

constexpr size_t kUsartFifoPlaces = 8; // each of the transmit and receive FIFOs

// Where a port sits on the board: its registers, interrupt, clocks and pins.
struct UsartWiring {
    const char* name;
    uintptr_t base;
    uint32_t irqn;
    uint32_t enable_register; // offset in the RCC of the bus clock enable register
    uint32_t enable_bit;
    bool on_apb2;            // its bus clock is PCLK2 (else PCLK1)
    uint32_t clock_register; // offset in the RCC of the kernel clock selection
    uint32_t clock_shift;
    int tx_port, tx_pin; // GPIO port index (0 = A) and pin; -1: not wired on this board
    int rx_port, rx_pin;
    uint32_t alternate_function;
};

struct UsartStats {
    uint64_t chars_sent = 0;
    uint64_t chars_received = 0; // into the receive FIFO
    uint64_t overruns = 0;       // characters lost to a full receive FIFO
    uint64_t framing_errors = 0;
    uint64_t noise_errors = 0;
    uint64_t parity_errors = 0;
    uint64_t tdr_overflows = 0; // writes to a full transmit FIFO: the character is lost
    uint64_t locked_writes = 0; // writes that tried to change a field locked while UE is set
};

class Usart : public LineListener {
  public:
    Usart(Machine& machine, const UsartWiring& wiring);
    ~Usart() override;

    uint32_t read(uint32_t offset);
    void write(uint32_t offset, uint32_t value);

    // The far end of the port's pins. A peer stays connected until another one replaces it.
    void connect(std::shared_ptr<SerialPeer> peer);
    SerialPeer* peer() const { return peer_.get(); }
    SerialLine& tx_line() { return tx_; } // from the port to the peer
    SerialLine& rx_line() { return rx_; } // from the peer to the port

    const UsartWiring& wiring() const { return wiring_; }
    const UsartStats& stats() const { return stats_; }
    // The port as the firmware set it up: kernel clock (0 when it has none) and bit rate (0 when
    // the divider is invalid or the clock is missing).
    uint64_t kernel_clock_hz() const;
    double baud_rate() const;
    FrameFormat format() const;

    // LineListener: the receiver on the RX pin.
    bool listening() const override;
    Sampling sampling() const override;
    void start_edge(const SerialLine& line, uint64_t edge) override;
    void received(LineChar c) override;

  private:
    struct RxEntry {
        uint16_t word;
        bool framing_error, noise, parity_error;
    };

    uint32_t rcc(uint32_t offset) const;
    bool clocked() const;
    // Whether a pin carries the port, as last worked out from the GPIO and clock registers, with
    // the write counts of their pages then: worked out again only after one of them was written.
    struct PinRoute {
        int port = -1, pin = 0;
        const uint64_t* gpio_writes = nullptr;
        const uint64_t* rcc_writes = nullptr;
        uint64_t gpio_seen = 0, rcc_seen = 0;
        bool known = false, routed = false;
    };
    PinRoute route_of(int port, int pin) const;
    bool pin_routed(PinRoute& route) const;
    bool enabled() const { return cr1_ & 1u; }
    unsigned depth() const;
    unsigned threshold(uint32_t code) const;
    uint32_t divider() const;
    uint32_t prescaler() const;
    uint64_t bit_ticks() const;
    uint32_t status() const;
    // ISR as status() gives it, worked out again only after a change: every change of the port's
    // state ends in update_irq(), which marks it stale.
    uint32_t isr();

    void write_cr1(uint32_t value);
    void write_locked(uint32_t& reg, uint32_t value, uint32_t locked_bits);
    void write_tdr(uint32_t value);
    uint32_t read_rdr();
    void request(uint32_t bits);
    void disable();
    void acknowledge_later();
    void start_transmitter();
    // `continuing`: the frame before has just ended (its end served perhaps some cycles late,
    // at the firmware's next contact with the board), and the next one follows it on the wire.
    void try_send(bool continuing = false);
    void frame_sent(uint32_t generation);
    void head_flags();
    void flush_rx();
    void update_irq();

    Machine& machine_;
    UsartWiring wiring_;
    const uint32_t& bus_clock_enables_; // the RCC register with the port's bus clock enable
    mutable PinRoute tx_route_, rx_route_;
    SerialLine tx_;
    SerialLine rx_;
    std::shared_ptr<SerialPeer> peer_;
    UsartStats stats_;

    uint32_t cr1_ = 0, cr2_ = 0, cr3_ = 0, brr_ = 0, gtpr_ = 0, rtor_ = 0, presc_ = 0, autocr_ = 0;
    uint64_t kernel_hz_ = 0; // read when the port is enabled
    // The framing of an enabled port, kept from one character to the next: it changes only by a
    // register write or a measured baud rate, which forget it.
    mutable FrameFormat format_;
    mutable bool format_known_ = false;
    uint32_t isr_ = 0;
    bool isr_stale_ = true;
    bool pe_ = false, fe_ = false, ne_ = false, ore_ = false;
    bool tc_ = true, txfe_ = true;
    bool teack_ = false, reack_ = false;
    bool abrf_ = false, abre_ = false;
    uint16_t rdr_ = 0;

    FixedFifo<uint16_t, kUsartFifoPlaces> tx_fifo_;
    FixedFifo<RxEntry, kUsartFifoPlaces> rx_fifo_;
    bool shifting_ = false;      // a frame is on the wire
    uint64_t idle_until_ = 0;    // the idle frame after TE is set ends here (cycles)
    uint32_t tx_generation_ = 0; // frame and start events of an earlier enable are stale
    uint64_t tx_event_ = 0;
    uint64_t tx_end_tick_ = 0; // where the last frame sent ends, in line ticks
    uint64_t ack_event_ = 0;
    bool irq_asserted_ = false;

    // Automatic baud rate: the outcome measured at the start edge of the character in arrival.
    bool abr_measured_ = false;
    bool abr_ok_ = false;
    uint32_t abr_brr_ = 0;
};

} // namespace sim
