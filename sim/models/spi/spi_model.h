#pragma once
// SPI1/SPI2 of the simulated STM32U5 as a transmit-only master.
//
// Registers of ../regs/spi.h: CFG1/CFG2 (frame size, baud-rate divider,
// direction, master, bit order, clock mode, software slave select) take writes only while SPE is
// clear; TXDR queues frames into a 16-byte FIFO (an 8-bit access one frame, a 32-bit access up to
// four with frames of 8 bits or less); SR shows TXP (room in the FIFO) and TXC (FIFO and shift
// register empty); IFCR clears flags. A frame leaves the shift register DSIZE+1 bit clocks after
// it started, at kernel clock / 2^(MBR+1) (the kernel clock the RCC selects for the port: PCLK,
// SYSCLK, HSI16 or MSIK); each is handed to the device on the bus as it ends. A
// master with software slave select and SSI low takes a mode fault (MODF, SPE cleared), as the
// part does. With TXDMAEN set the FIFO's free space requests the DMA channel the board wires to
// it (`set_dma_request`).
//
// It refuses what the part refuses: registers read 0 and ignore writes while the bus clock is
// off; nothing moves unless SPE, MASTER and CSTART are set; frames are not shifted out when the
// clock or data pin is not routed to the peripheral (counted in stats). Not modelled: reception,
// CRC, TSIZE counting (transfers are endless), interrupts.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

namespace sim {

class Machine;

// One frame as it left the shift register, with the line settings it was clocked with.
struct SpiFrame {
    uint32_t value;
    uint32_t bits;
    bool lsb_first;
    bool cpol, cpha;
    uint64_t sck_hz; // the bit clock it was shifted out with
};

struct SpiStats {
    uint64_t frames = 0;
    uint64_t writes_while_disabled = 0; // TXDR written without SPE
    uint64_t fifo_overruns = 0;         // TXDR written with the FIFO full
    uint64_t locked_writes = 0;         // configuration written with SPE set
    uint64_t mode_faults = 0;
    uint64_t unrouted_frames = 0;
};

struct SpiBoardWiring {
    uintptr_t base;
    int index;           // 1 for SPI1: which kernel clock selection of the RCC is its own
    bool apb2;           // SPI1 on APB2, SPI2 on APB1
    uint32_t enable_bit; // its bit in APB2ENR / APB1ENR1
    int sck_port, sck_pin;
    uint32_t sck_function;
    int mosi_port, mosi_pin;
    uint32_t mosi_function;
};

class Spi {
  public:
    Spi(Machine& machine, SpiBoardWiring wiring);

    uint32_t read(uint32_t offset);
    void write(uint32_t offset, uint32_t width, uint32_t value);

    // The device on the bus: called at the end of each frame.
    void set_device(std::function<void(const SpiFrame&)> device) { device_ = std::move(device); }
    // The DMA channel wired to the transmit request: called whenever the FIFO has room and
    // TXDMAEN is set; it writes TXDR as the firmware would.
    void set_dma_request(std::function<void()> request) { dma_request_ = std::move(request); }
    // True while TXDMAEN is set and the FIFO has room.
    bool dma_requesting() const;

    const SpiStats& stats() const { return stats_; }
    uint64_t kernel_clock_hz() const;

  private:
    bool clocked() const;
    bool running() const;
    void push(uint32_t value);
    void start_next();
    void frame_done();

    Machine& machine_;
    SpiBoardWiring wiring_;
    uint32_t cr1_ = 0, cr2_ = 0, cfg1_ = 0x00070007u, cfg2_ = 0, ier_ = 0, sr_flags_ = 0;
    uint32_t crcpoly_ = 0x107u;
    std::deque<uint32_t> fifo_;
    bool shifting_ = false;
    uint32_t shift_value_ = 0;
    uint64_t shift_event_ = 0;
    uint64_t shift_sck_hz_ = 0;
    uint64_t kernel_hz_ = 0; // read when the SPI is enabled
    std::function<void(const SpiFrame&)> device_;
    std::function<void()> dma_request_;
    SpiStats stats_;
};

// SPI1 of this board (SCK PA5, MOSI PA7, alternate function 5) on the machine's bus.
std::shared_ptr<Spi> attach_spi1(Machine& machine);

} // namespace sim
