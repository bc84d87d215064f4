#pragma once
// One direction of a serial connection on the simulated board: the wire one transmitter drives
// and the receiver at its other end, which decodes the wire with its own settings.
//
// The wire carries levels, not bytes. A transmitter puts a character frame on it (start bit,
// word LSB first, stop bits) with its own bit period; the receiver finds start edges and samples
// each bit as a USART does: three samples around the bit's middle decided by majority (a
// sixteenth of a bit apart with 16x oversampling, an eighth with 8x), or the middle one alone.
// So a receiver at another speed reads what a real one would: wrong bits, a stop bit read low
// (framing error), samples that disagree (noise), start edges found in the middle of a frame.
//
// Time on the line is counted in ticks of 1/1024 CPU cycle: any bit period is exact to better
// than a millionth, and the receiver hands each character over exactly when its last sample is
// taken. Faults can be added to what is sent: glitches (short inversions of the level) and lost
// characters, drawn from a seeded generator so that runs repeat.

#include <cstdint>
#include <deque>

#include "usart_line_queue.h"

namespace sim {

class Machine;
class SerialLine;

constexpr uint64_t kLineTicksPerCycle = 1024;

enum class Parity { None, Even, Odd };

// How characters are framed: what a transmitter sends and what a receiver expects.
struct FrameFormat {
    uint64_t bit_ticks = 0; // one bit period
    unsigned word_bits = 8; // 7, 8 or 9, the parity bit included (it is the top bit)
    Parity parity = Parity::None;
    unsigned stop_halves = 2; // stop bits in half bits: 1 (0.5), 2 (1), 3 (1.5) or 4 (2)

    uint64_t frame_ticks() const {
        return (1 + word_bits) * bit_ticks + stop_halves * bit_ticks / 2;
    }
};

// How a receiver samples: its framing, 16x or 8x oversampling, or a single sample per bit.
struct Sampling {
    FrameFormat format;
    unsigned oversampling = 16;
    bool one_bit = false;
};

// A character as a receiver decoded it.
struct LineChar {
    uint16_t word = 0; // the bits as sampled, the parity bit included
    bool framing_error = false;
    bool noise = false;
    bool parity_error = false;
    uint64_t cycle = 0; // when the receiver had it: its last stop-bit sample
};

// Faults the line adds to what its transmitter sends.
struct LineFaults {
    double glitch_rate = 0;   // chance per character of a glitch somewhere in it
    double drop_rate = 0;     // chance per character that it never reaches the receiver
    uint32_t glitch_next = 0; // the next n characters get a glitch each
    uint32_t drop_next = 0;   // the next n characters are lost
    uint64_t glitches = 0;    // how many were added so far
    uint64_t drops = 0;
};

// The receiving end of a line.
class LineListener {
  public:
    virtual ~LineListener() = default;
    // Whether the receiver is on; the line decodes nothing while it is off.
    virtual bool listening() const = 0;
    virtual Sampling sampling() const = 0;
    // A start edge was found at `edge` (ticks), before the character is sampled: a receiver
    // that measures the incoming speed (automatic baud rate) looks at the wire here and may
    // change its sampling for this character.
    virtual void start_edge(const SerialLine& line, uint64_t edge) {}
    // By value: a character is small, and a copy through memory just after it was put together
    // field by field would wait for those stores.
    virtual void received(LineChar c) = 0;
};

class SerialLine {
  public:
    SerialLine(Machine& machine, uint64_t seed);
    ~SerialLine();
    SerialLine(const SerialLine&) = delete;
    SerialLine& operator=(const SerialLine&) = delete;

    void set_listener(LineListener* listener);
    // The listener was switched on: it looks for a start edge from now on.
    void listen();

    // Starts a frame now, or at `from` (a tick not after now: where the transmitter had the frame
    // ready, though the board serves its end only later), or when the frame in flight ends;
    // returns the tick its stop bits end. `word` already holds the parity bit, if any.
    uint64_t send(uint16_t word, const FrameFormat& format, uint64_t from = UINT64_MAX);
    // The transmitter stops mid-frame: from now on the wire is idle.
    void cut();

    LineFaults& faults() { return faults_; }
    // A disturbance on the wire: the level is inverted from `from` to `to` (ticks, not before
    // now). Glitches must not overlap.
    void add_glitch(uint64_t from, uint64_t to);

    // ---- the wire, for receivers (and tests) ---------------------------------------------------
    uint64_t now() const;
    // The level at `tick` (true: high, the idle level), as far as frames have been sent.
    bool level(uint64_t tick) const;
    // The first tick after `tick` at which the level may change; UINT64_MAX when nothing sent
    // changes it any more.
    uint64_t next_boundary(uint64_t tick) const;
    // The first tick after `tick` at which the level differs from level(tick) (UINT64_MAX: none).
    uint64_t next_change(uint64_t tick) const;

    // The word with its top bit replaced by the parity of the others, as a transmitter sends it.
    static uint16_t with_parity(uint16_t word, const FrameFormat& format);

  private:
    struct Frame {
        uint64_t start;
        uint64_t end; // end of the stop bits, or where the transmitter cut it
        FrameFormat format;
        uint16_t word;
    };
    struct Glitch {
        uint64_t from, to;
    };

    // A frame as a receiver meets it: the sender's bit period and the frame's length, and the
    // receiver's sampling.
    struct FrameShape {
        uint64_t sent_bit_ticks = 0;
        uint64_t length = 0;
        Sampling sampling;
        bool operator==(const FrameShape& o) const {
            const FrameFormat &a = sampling.format, &b = o.sampling.format;
            return sent_bit_ticks == o.sent_bit_ticks && length == o.length &&
                   a.bit_ticks == b.bit_ticks && a.word_bits == b.word_bits &&
                   a.parity == b.parity && a.stop_halves == b.stop_halves &&
                   sampling.oversampling == o.sampling.oversampling &&
                   sampling.one_bit == o.sampling.one_bit;
        }
    };

    const Frame* frame_at(uint64_t tick) const;
    // The first frame that starts after `tick` (frames_.end(): none).
    const Frame* first_after(uint64_t tick) const;
    const Frame* clean_frame(uint64_t edge, const Sampling& s) const;
    // Every sample of a frame of this shape lies inside the bit it is meant for.
    static bool samples_inside(const FrameShape& shape);
    bool glitched(uint64_t tick) const;
    void add_faults(const Frame& frame, bool& dropped);
    void insert_glitch(uint64_t from, uint64_t to);
    double random();
    void process();
    void decode_due();
    bool sample(uint64_t centre, uint64_t spread, bool& noisy) const;
    LineChar decode(uint64_t edge, const Sampling& s, bool& false_start, uint64_t& resume) const;
    uint64_t last_sample(uint64_t edge, const Sampling& s) const;
    uint64_t falling_edge_from(uint64_t tick) const;
    // The same, by walking the line's level from change to change (glitches, or inside a frame).
    uint64_t falling_edge_walk(uint64_t tick) const;
    void wake_at(uint64_t tick);
    void trim(uint64_t before);

    Machine& machine_;
    LineListener* listener_ = nullptr;
    LineQueue<Frame> frames_;
    std::deque<Glitch> glitches_;
    uint64_t sent_until_ = 0; // end of the last frame sent (dropped ones included)
    LineFaults faults_;
    uint64_t random_state_;

    // Receiver state.
    uint64_t search_ = 0; // a start edge is looked for from here
    bool in_char_ = false;
    uint64_t edge_ = 0;
    Sampling sampling_;
    uint64_t wake_event_ = 0;
    uint64_t wake_tick_ = 0;
    bool processing_ = false;
    // The shape of the frame decoded last, and whether its samples fell inside its bits.
    mutable struct {
        FrameShape shape;
        bool samples_inside = false;
    } clean_shape_;
};

} // namespace sim
