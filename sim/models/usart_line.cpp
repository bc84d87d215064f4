#include "usart_line.h"

#include <algorithm>
#include <bit>

#include "../cpu/machine.h"

namespace sim {

namespace {
constexpr uint64_t kNever = UINT64_MAX;

uint16_t low_bits(unsigned n) {
    return (uint16_t)((1u << n) - 1);
}
} // namespace

SerialLine::SerialLine(Machine& machine, uint64_t seed) : machine_(machine), random_state_(seed) {}

SerialLine::~SerialLine() {
    if (wake_event_)
        machine_.cancel(wake_event_);
}

void SerialLine::set_listener(LineListener* listener) {
    listener_ = listener;
    listen();
}

void SerialLine::listen() {
    search_ = now();
    in_char_ = false;
    if (wake_event_)
        machine_.cancel(wake_event_);
    wake_event_ = 0;
    process();
}

uint64_t SerialLine::now() const {
    return machine_.cycles() * kLineTicksPerCycle;
}

uint16_t SerialLine::with_parity(uint16_t word, const FrameFormat& format) {
    if (format.parity == Parity::None)
        return word & low_bits(format.word_bits);
    unsigned data_bits = format.word_bits - 1;
    uint16_t data = word & low_bits(data_bits);
    bool odd_ones = std::popcount(data) % 2 == 1;
    bool bit = format.parity == Parity::Even ? odd_ones : !odd_ones;
    return (uint16_t)(data | (bit ? 1u << data_bits : 0u));
}

// ---- transmitting -------------------------------------------------------------------------------

uint64_t SerialLine::send(uint16_t word, const FrameFormat& format, uint64_t from) {
    uint64_t now_tick = now();
    uint64_t start = std::max(std::min(now_tick, from), sent_until_);
    Frame frame{start, start + format.frame_ticks(), format, word};
    sent_until_ = frame.end;
    bool dropped = false;
    add_faults(frame, dropped);
    if (!dropped)
        frames_.push_back(frame);
    if (!listener_ || !listener_->listening()) {
        // Nobody samples what went by before now.
        trim(now_tick);
        search_ = now_tick;
    }
    process();
    return frame.end;
}

void SerialLine::cut() {
    uint64_t now_tick = now();
    if (sent_until_ <= now_tick)
        return;
    while (!frames_.empty() && frames_.back().start >= now_tick)
        frames_.pop_back();
    if (!frames_.empty() && frames_.back().end > now_tick)
        frames_.back().end = now_tick;
    while (!glitches_.empty() && glitches_.back().from >= now_tick)
        glitches_.pop_back();
    sent_until_ = now_tick;
    process();
}

double SerialLine::random() {
    // splitmix64: small, fast and the same on every host.
    uint64_t z = (random_state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return (double)(z >> 11) / (double)(1ull << 53);
}

void SerialLine::add_faults(const Frame& frame, bool& dropped) {
    if (faults_.drop_next > 0) {
        faults_.drop_next--;
        dropped = true;
    } else if (faults_.drop_rate > 0 && random() < faults_.drop_rate) {
        dropped = true;
    }
    if (dropped) {
        faults_.drops++;
        return;
    }
    bool glitch = false;
    if (faults_.glitch_next > 0) {
        faults_.glitch_next--;
        glitch = true;
    } else if (faults_.glitch_rate > 0 && random() < faults_.glitch_rate) {
        glitch = true;
    }
    if (!glitch)
        return;
    // Anywhere in the frame, from a sixteenth of a bit (only one sample sees it) to a whole bit.
    uint64_t bit = frame.format.bit_ticks;
    uint64_t span = frame.end - frame.start;
    uint64_t from = frame.start + (uint64_t)(random() * (double)span);
    uint64_t width = bit / 16 + (uint64_t)(random() * (double)(bit - bit / 16));
    insert_glitch(from, std::min(from + std::max<uint64_t>(width, 1), frame.end));
    faults_.glitches++;
}

void SerialLine::add_glitch(uint64_t from, uint64_t to) {
    insert_glitch(from, to);
    process();
}

void SerialLine::insert_glitch(uint64_t from, uint64_t to) {
    auto after =
        std::upper_bound(glitches_.begin(), glitches_.end(), from, [](uint64_t t, const Glitch& g) {
            return t < g.from;
        });
    glitches_.insert(after, Glitch{from, to});
}

// ---- the wire -----------------------------------------------------------------------------------

const SerialLine::Frame* SerialLine::first_after(uint64_t tick) const {
    return std::upper_bound(frames_.begin(), frames_.end(), tick, [](uint64_t t, const Frame& f) {
        return t < f.start;
    });
}

const SerialLine::Frame* SerialLine::frame_at(uint64_t tick) const {
    const Frame* after = first_after(tick);
    if (after == frames_.begin())
        return nullptr;
    const Frame& f = *std::prev(after);
    return tick < f.end ? &f : nullptr;
}

bool SerialLine::glitched(uint64_t tick) const {
    auto after =
        std::upper_bound(glitches_.begin(), glitches_.end(), tick, [](uint64_t t, const Glitch& g) {
            return t < g.from;
        });
    return after != glitches_.begin() && tick < std::prev(after)->to;
}

bool SerialLine::level(uint64_t tick) const {
    bool high = true;
    if (const Frame* f = frame_at(tick)) {
        uint64_t bit = (tick - f->start) / f->format.bit_ticks;
        if (bit == 0)
            high = false;
        else if (bit <= f->format.word_bits)
            high = (f->word >> (bit - 1)) & 1u;
    }
    return glitched(tick) ? !high : high;
}

uint64_t SerialLine::next_boundary(uint64_t tick) const {
    uint64_t next = kNever;
    if (const Frame* f = frame_at(tick)) {
        uint64_t bit = (tick - f->start) / f->format.bit_ticks;
        next = bit <= f->format.word_bits ? f->start + (bit + 1) * f->format.bit_ticks : f->end;
        next = std::min(next, f->end);
    } else {
        const Frame* after = first_after(tick);
        if (after != frames_.end())
            next = after->start;
    }
    for (const Glitch& g : glitches_) {
        if (g.to <= tick)
            continue;
        next = std::min(next, g.from > tick ? g.from : g.to);
        break;
    }
    return next;
}

uint64_t SerialLine::next_change(uint64_t tick) const {
    bool high = level(tick);
    for (uint64_t t = next_boundary(tick); t != kNever; t = next_boundary(t)) {
        if (level(t) != high)
            return t;
    }
    return kNever;
}

void SerialLine::trim(uint64_t before) {
    while (!frames_.empty() && frames_.front().end <= before)
        frames_.pop_front();
    while (!glitches_.empty() && glitches_.front().to <= before)
        glitches_.pop_front();
}

// ---- the receiver -------------------------------------------------------------------------------

uint64_t SerialLine::falling_edge_from(uint64_t tick) const {
    uint64_t t = tick;
    // Frames never overlap, and a frame's stop bits are high to its end: without glitches, a
    // line that is idle or in a stop bit at `t` stays high until the next frame's start bit.
    // That is where the search resumes after every character, so it is answered at once.
    if (!glitches_.empty() || t == 0)
        return falling_edge_walk(t);
    const Frame* after = first_after(t);
    if (after != frames_.begin()) {
        const Frame& f = *std::prev(after);
        // Before the stop bits (start bit and word: 1 + word_bits bits from the start).
        if (t < f.end && t - f.start < (uint64_t)(1 + f.format.word_bits) * f.format.bit_ticks)
            return falling_edge_walk(t);
    }
    return after == frames_.end() ? kNever : after->start;
}

uint64_t SerialLine::falling_edge_walk(uint64_t tick) const {
    uint64_t t = tick;
    // An edge right at the starting point counts (before time began the line was idle).
    bool high_before = t == 0 || level(t - 1);
    if (high_before && !level(t))
        return t;
    if (!level(t)) {
        // A start bit needs the line high before it.
        t = next_change(t);
        if (t == kNever)
            return kNever;
    }
    return next_change(t);
}

bool SerialLine::sample(uint64_t centre, uint64_t spread, bool& noisy) const {
    bool middle = level(centre);
    if (spread == 0)
        return middle;
    bool early = level(centre - spread), late = level(centre + spread);
    if (early != middle || late != middle)
        noisy = true;
    return (early + middle + late) >= 2;
}

namespace {
uint64_t spread_of(const Sampling& s) {
    if (s.one_bit)
        return 0;
    return s.format.bit_ticks >> (s.oversampling == 8 ? 3 : 4); // an eighth or a sixteenth
}

uint64_t stop_centre(uint64_t edge, const FrameFormat& f) {
    uint64_t stop = edge + (1 + f.word_bits) * f.bit_ticks;
    return stop + (f.stop_halves == 1 ? f.bit_ticks / 4 : f.bit_ticks / 2);
}
} // namespace

uint64_t SerialLine::last_sample(uint64_t edge, const Sampling& s) const {
    return stop_centre(edge, s.format) + spread_of(s);
}

// The frame that starts at `edge`, when every sample the receiver takes of it (with its own bit
// length, which may differ a little from the sender's) lies inside the bit of the frame it is
// meant for, and no glitch touches it: then sampling gives the word as sent.
const SerialLine::Frame* SerialLine::clean_frame(uint64_t edge, const Sampling& s) const {
    const Frame* frame = frame_at(edge);
    if (!frame || frame->start != edge || frame->format.word_bits != s.format.word_bits)
        return nullptr;
    // Where the samples fall in the frame depends on its shape alone, which changes only with
    // the settings at either end: the last answer is kept.
    const FrameShape shape{frame->format.bit_ticks, frame->end - edge, s};
    if (!(shape == clean_shape_.shape)) {
        clean_shape_.shape = shape;
        clean_shape_.samples_inside = samples_inside(shape);
    }
    if (!clean_shape_.samples_inside)
        return nullptr;
    if (glitches_.empty())
        return frame; // the usual wire
    uint64_t last = last_sample(edge, s);
    auto after =
        std::upper_bound(glitches_.begin(), glitches_.end(), last, [](uint64_t t, const Glitch& g) {
            return t < g.from;
        });
    return after == glitches_.begin() || std::prev(after)->to <= edge ? frame : nullptr;
}

bool SerialLine::samples_inside(const FrameShape& shape) {
    const FrameFormat& f = shape.sampling.format;
    const uint64_t spread = spread_of(shape.sampling), sent_bit = shape.sent_bit_ticks;
    auto inside = [spread](uint64_t centre, uint64_t from, uint64_t to) {
        return centre >= from + spread && centre + spread < to;
    };
    // The start bit and the data bits, then the stop bit up to the frame's end (ticks from the
    // start edge).
    for (unsigned bit = 0; bit <= f.word_bits; bit++) {
        uint64_t centre = bit * f.bit_ticks + f.bit_ticks / 2;
        if (!inside(centre, bit * sent_bit, (bit + 1) * sent_bit))
            return false;
    }
    return inside(stop_centre(0, f), (1 + f.word_bits) * sent_bit, shape.length);
}

LineChar
SerialLine::decode(uint64_t edge, const Sampling& s, bool& false_start, uint64_t& resume) const {
    const FrameFormat& f = s.format;
    uint64_t spread = spread_of(s);
    LineChar c;
    if (const Frame* frame = clean_frame(edge, s)) {
        // Every sample falls inside one of the frame's own bits, away from any glitch: the
        // receiver reads the word as it was sent.
        false_start = false;
        c.word = (uint16_t)(frame->word & ((1u << f.word_bits) - 1));
        if (f.parity != Parity::None) {
            bool odd_ones = std::popcount((unsigned)c.word) % 2 == 1;
            c.parity_error = f.parity == Parity::Even ? odd_ones : !odd_ones;
        }
        resume = stop_centre(edge, f);
        return c;
    }
    bool noisy = false;
    false_start = sample(edge + f.bit_ticks / 2, spread, noisy);
    if (false_start) {
        // Not a start bit after all: the receiver goes back to looking for one.
        resume = edge + f.bit_ticks / 2 + spread;
        return c;
    }
    for (unsigned i = 0; i < f.word_bits; i++) {
        uint64_t centre = edge + (1 + i) * f.bit_ticks + f.bit_ticks / 2;
        if (sample(centre, spread, noisy))
            c.word |= (uint16_t)(1u << i);
    }
    if (f.parity != Parity::None) {
        bool odd_ones = std::popcount((unsigned)c.word) % 2 == 1;
        c.parity_error = f.parity == Parity::Even ? odd_ones : !odd_ones;
    }
    resume = stop_centre(edge, f);
    c.framing_error = !sample(resume, spread, noisy);
    c.noise = noisy;
    return c;
}

void SerialLine::wake_at(uint64_t tick) {
    if (wake_event_ && wake_tick_ == tick)
        return;
    if (wake_event_)
        machine_.cancel(wake_event_);
    uint64_t cycle = (tick + kLineTicksPerCycle - 1) / kLineTicksPerCycle;
    wake_tick_ = tick;
    wake_event_ = machine_.schedule(cycle - machine_.cycles(), [this] {
        wake_event_ = 0;
        process();
    });
}

void SerialLine::process() {
    // A listener may switch itself off or on while it takes a character; the loop below then
    // goes on from the state that left.
    if (processing_)
        return;
    processing_ = true;
    decode_due();
    processing_ = false;
}

void SerialLine::decode_due() {
    uint64_t now_tick = now();
    for (;;) {
        if (!listener_ || !listener_->listening()) {
            in_char_ = false;
            return;
        }
        if (!in_char_) {
            uint64_t edge = falling_edge_from(search_);
            if (edge == kNever)
                return;
            if (edge > now_tick) {
                wake_at(edge);
                return;
            }
            in_char_ = true;
            edge_ = edge;
            listener_->start_edge(*this, edge);
            sampling_ = listener_->sampling();
            if (sampling_.format.bit_ticks == 0) {
                in_char_ = false;
                return;
            }
        }
        uint64_t done = last_sample(edge_, sampling_);
        if (done > now_tick) {
            wake_at(done);
            return;
        }
        bool false_start = false;
        uint64_t resume = 0;
        LineChar c = decode(edge_, sampling_, false_start, resume);
        in_char_ = false;
        search_ = resume;
        trim(search_);
        if (false_start)
            continue;
        c.cycle = (done + kLineTicksPerCycle - 1) / kLineTicksPerCycle;
        listener_->received(c);
    }
}

} // namespace sim
