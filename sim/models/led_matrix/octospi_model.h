#pragma once
// OCTOSPI1 of the simulated STM32U5 in indirect write mode, as the front matrix uses it: no
// instruction, address or alternate phases, data on two lines, DCLK = kernel clock /
// (PRESCALER + 1), an undefined (endless) data length. Bytes written to DR (an 8-bit access one
// byte, a 32-bit access four) enter a 32-byte FIFO and leave it two bits a DCLK cycle, most
// significant pair first; each byte is handed to the wires' listener when its fourth cycle ends,
// and the listener hears when the FIFO has run dry and the clock stops. With DMAEN set the FIFO
// asks the DMA for a byte on request line 40 whenever it has room. SR: BUSY while bytes are left,
// FTF while there is room. A set-up the front matrix cannot work with (another mode, phases,
// lines or dummy cycles) moves nothing and is counted.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

namespace sim {

class Machine;
class Gpdma;

class Octospi {
  public:
    Octospi(Machine& machine, std::shared_ptr<Gpdma> dma);

    uint32_t read(uint32_t offset);
    void write(uint32_t offset, uint32_t width, uint32_t value);

    struct Listener {
        std::function<void(uint8_t)> byte; // at the end of the byte's last DCLK cycle
        std::function<void()> idle;        // the FIFO ran dry: DCLK stops, the lines fall
    };
    void set_listener(Listener listener) { listener_ = std::move(listener); }
    uint64_t bytes() const { return bytes_; }
    uint64_t refused_bytes() const { return refused_; }
    // CPU cycles one byte takes on the wires (4 DCLK cycles).
    uint64_t byte_cycles() const;
    // DCLK: the kernel clock (the system clock on this board) / (PRESCALER + 1).
    uint64_t dclk_hz() const;

  private:
    bool clocked() const;
    bool usable() const;
    void fill_from_dma();
    void start_next();

    Machine& machine_;
    std::shared_ptr<Gpdma> dma_;
    uint32_t cr_ = 0, dcr1_ = 0, dcr2_ = 0, dlr_ = 0, ccr_ = 0, tcr_ = 0, sr_flags_ = 0;
    std::deque<uint8_t> fifo_;
    bool shifting_ = false;
    bool filling_ = false;
    uint64_t event_ = 0;
    uint64_t bytes_ = 0, refused_ = 0;
    Listener listener_;
};

} // namespace sim
