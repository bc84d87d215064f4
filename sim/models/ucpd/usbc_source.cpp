/*
 * Plays the source's half of a USB Power Delivery conversation in simulated time and records the
 * sink's breaches. Messages wait in a queue: pump releases the front one, transmit_now numbers it
 * and puts it on the wire, and it stays at the front until pd_frame sees its GoodCRC or the
 * retries run out. That acknowledgement drives the next step: after the capabilities the wait for
 * a Request begins, after Accept the voltage transition. Delays run through later, so start_over
 * and detach can drop whatever is pending. Nothing queued leaves while line_ is 0.
 */
#include "usbc_source.h"

#include <cstdio>

#include "../../cpu/machine.h"
#include "ucpd_model.h"

namespace sim {

namespace {

// Protocol times, in cycles of the 160 MHz clock (the middle of each allowed range).
constexpr uint64_t kMs = kCpuHz / 1000;
constexpr uint64_t kSendSourceCap = 150 * kMs;   // after attach or recovery, and between tries
constexpr uint64_t kReceive = 1100 * kMs / 1000; // GoodCRC due after a message ends (0.9-1.1)
constexpr uint64_t kSenderResponse = 30 * kMs;   // Request due after Source_Capabilities (24-30)
constexpr uint64_t kSrcTransition = 30 * kMs;    // Accept to PS_RDY (25-35)
constexpr uint64_t kPsHardReset = 30 * kMs;      // Hard Reset to VBUS off (25-35)
constexpr uint64_t kSrcRecover = 800 * kMs;      // VBUS off to on again (660-1000)
constexpr uint64_t kPpsTimeout = 15000 * kMs;    // a programmable contract lapses unrefreshed
constexpr unsigned kRetryCount = 2, kCapsCount = 50;
constexpr uint64_t kInterFrameGap = 25 * kCpuHz / 1'000'000; // tInterFrameGap, at least 25 us

constexpr uint8_t kGoodCrc = 1, kAccept = 3, kReject = 4, kPsRdy = 6;
constexpr uint8_t kSourceCaps = 1, kRequest = 2;

// The names do more than label the log: pd_frame compares a queued message's name with "Accept"
// and "PS_RDY" to choose what follows its GoodCRC, so a changed spelling here has to change there
// too.
const char* control_name(unsigned type) {
    static const char* names[] = {
        "?",
        "GoodCRC",
        "GotoMin",
        "Accept",
        "Reject",
        "Ping",
        "PS_RDY",
        "Get_Source_Cap",
        "Get_Sink_Cap",
        "DR_Swap",
        "PR_Swap",
        "VCONN_Swap",
        "Wait",
        "Soft_Reset"};
    if (type < sizeof(names) / sizeof(names[0]))
        return names[type];
    return type == 16 ? "Not_Supported" : "control";
}

// The count has to include the four CRC bytes, because put_on_wire passes the size of the complete
// frame.
uint64_t frame_cycles(size_t bytes) {
    return pd_bits_to_cycles(kPdLeadBits + bytes * kPdBitsPerByte + kPdEopBits);
}

} // namespace

// Voltage goes in 50 mV steps from bit 10 and current in 10 mA steps from bit 0, so 5000 mV and
// 3000 mA give (100 << 10) | 300 = 0x1912C. Division truncates values that are not a multiple of
// the step.
uint32_t pd_pdo_fixed(uint32_t mv, uint32_t ma) {
    return ((mv / 50) << 10) | (ma / 10);
}

// The top four bits come out as 0xC, which is how handle_request recognises a programmable object.
// 3300 to 11000 mV at 3000 mA packs 110, 33 and 60 into 0xC0DC213C.
uint32_t pd_pdo_pps(uint32_t min_mv, uint32_t max_mv, uint32_t ma) {
    return (3u << 30) | ((max_mv / 100) << 17) | ((min_mv / 100) << 8) | (ma / 50);
}

UsbcSource::UsbcSource(Machine& machine, Ucpd& ucpd, UsbcSourceOptions options)
    : machine_(machine), ucpd_(ucpd), options_(std::move(options)) {
    ucpd_.connect(this);
}

// Pending timers capture this, so they are cancelled before the object goes. The machine and the
// Ucpd must outlive the source, as both are used here.
UsbcSource::~UsbcSource() {
    cancel_timers();
    ucpd_.connect(nullptr);
}

// Runs fn after the delay unless cancel_timers has been called in between; the captured generation
// then no longer equals gen_ and the callback does nothing.
uint64_t UsbcSource::later(uint64_t cycles, std::function<void()> fn) {
    uint64_t gen = gen_;
    uint64_t id = machine_.schedule(cycles, [this, gen, fn = std::move(fn)] {
        if (gen == gen_)
            fn();
    });
    timers_.push_back(id);
    return id;
}

void UsbcSource::cancel_timers() {
    for (uint64_t id : timers_)
        machine_.cancel(id);
    timers_.clear();
    gen_++;
}

void UsbcSource::note(const std::string& what) {
    events_.push_back({machine_.cycles(), what});
}

void UsbcSource::error(const std::string& what) {
    char at[32];
    std::snprintf(at, sizeof(at), " (at %llu ms)", (unsigned long long)(machine_.cycles() / kMs));
    errors_.push_back(what + at);
    note("error: " + what);
}

// The observer hears changes only, and vbus_mv_ is already updated when it runs.
void UsbcSource::set_vbus(uint32_t mv) {
    if (mv == vbus_mv_)
        return;
    vbus_mv_ = mv;
    if (vbus_observer_)
        vbus_observer_(mv);
}

// The line must be 1 or 2; another value leaves both CC lines open. start_over clears whatever an
// earlier connection left behind and schedules the first capabilities 150 ms later.
void UsbcSource::attach(unsigned line) {
    line_ = line;
    attach_cycle_ = machine_.cycles();
    note("attach CC" + std::to_string(line));
    uint8_t rp = options_.rp_level;
    ucpd_.set_cc(line == 1 ? rp : 0, line == 2 ? rp : 0, line);
    set_vbus(5000);
    start_over(kSendSourceCap);
}

// Changes only the CC states and the line for frames. VBUS, timers and the queue stay as they are,
// and no capabilities are scheduled, unlike attach.
void UsbcSource::set_cc_raw(uint8_t cc1, uint8_t cc2, unsigned frame_line) {
    line_ = frame_line;
    ucpd_.set_cc(cc1, cc2, frame_line);
}

void UsbcSource::detach() {
    note("detach");
    cancel_timers();
    line_ = 0;
    outgoing_.clear();
    awaiting_goodcrc_ = false;
    awaiting_request_ = false;
    contract_ = {};
    ucpd_.set_cc(0, 0, 0);
    set_vbus(0);
}

// The protocol's state after attach or a hard reset: counters cleared, nothing outstanding,
// capabilities sent once the delay has passed.
void UsbcSource::start_over(uint64_t delay_cycles) {
    cancel_timers();
    tx_id_ = 0;
    rx_last_id_ = -1;
    outgoing_.clear();
    awaiting_goodcrc_ = false;
    awaiting_request_ = false;
    caps_sent_ = 0;
    contract_ = {};
    later(delay_cycles, [this] { send_capabilities(); });
}

// caps_sent_ goes back to zero only in start_over, so the limit of 50 counts messages since the
// last attach or hard reset. Retries of one message are not counted here.
void UsbcSource::send_capabilities() {
    if (++caps_sent_ > kCapsCount)
        return; // the sink does not speak Power Delivery: stay at the Type-C current
    queue_message(kSourceCaps, options_.pdos, "Source_Capabilities");
}

// A data message gets a neutral name, so even one of type kSourceCaps sent this way does not start
// the wait for a Request when it is acknowledged.
void UsbcSource::send_message(uint8_t type, const std::vector<uint32_t>& objects) {
    queue_message(type, objects, objects.empty() ? control_name(type) : "data message");
}

void UsbcSource::queue_message(
    uint8_t type, const std::vector<uint32_t>& objects, const std::string& name) {
    // The message id, bits 9 to 11, is left at zero and filled in by transmit_now, since the id is
    // not known until the message reaches the front. Capabilities with two objects at revision 2
    // give 0x21A1.
    uint16_t header =
        (uint16_t)(type | (1u << 5) | ((options_.revision & 3u) << 6) | (1u << 8) | ((objects.size() & 7u) << 12));
    Outgoing out;
    out.payload = {(uint8_t)header, (uint8_t)(header >> 8)};
    for (uint32_t o : objects) {
        for (int i = 0; i < 4; i++)
            out.payload.push_back((uint8_t)(o >> (8 * i)));
    }
    out.name = name;
    outgoing_.push_back(out);
    pump();
}

// Bypasses the queue: no id is filled in, no GoodCRC is awaited and nothing is retried. The cut
// counts CRC bytes too, so a two-byte payload with keep = 4 still carries half its CRC.
void UsbcSource::send_raw(const std::vector<uint8_t>& payload, bool good_crc, size_t keep) {
    PdFrame frame;
    frame.bytes = pd_with_crc(payload);
    if (!good_crc)
        frame.bytes.back() ^= 0x5A;
    if (keep < frame.bytes.size())
        frame.bytes.resize(keep);
    note("tx raw frame");
    put_on_wire(frame);
}

// Frames leave one after another: one that is due while the last is still on the wire follows it
// after the inter-frame gap. Returns the cycle at which the frame has ended.
uint64_t UsbcSource::put_on_wire(const PdFrame& frame) {
    uint64_t now = machine_.cycles();
    // A wire that is already free is used at once. If it is busy until cycle 10,000, the frame
    // starts at 14,000, the gap being 4,000 cycles.
    uint64_t start = now >= wire_free_cycle_ ? now : wire_free_cycle_ + kInterFrameGap;
    wire_free_cycle_ = start + frame_cycles(frame.bytes.size());
    if (start == now)
        ucpd_.deliver(frame);
    else
        later(start - now, [this, frame] { ucpd_.deliver(frame); });
    return wire_free_cycle_;
}

// Only one message may be outstanding. Later ones stay queued until pd_frame or goodcrc_timeout
// removes the front one and calls this again.
void UsbcSource::pump() {
    if (awaiting_goodcrc_ || outgoing_.empty() || !line_)
        return;
    retries_ = 0;
    transmit_now();
}

void UsbcSource::transmit_now() {
    Outgoing& out = outgoing_.front();
    // The id sits in bits 1 to 3 of the second header byte: 0x21 with id 3 becomes 0x27. Clearing
    // the field first lets a retry rewrite the same payload, and the CRC has to be computed
    // afterwards.
    out.payload[1] = (uint8_t)((out.payload[1] & ~0x0Eu) | ((tx_id_ & 7u) << 1));
    PdFrame frame;
    frame.bytes = pd_with_crc(out.payload);
    note("tx " + out.name + " id " + std::to_string(tx_id_));
    awaiting_goodcrc_ = true;
    uint64_t end = put_on_wire(frame);
    // Each try gets its own number, so the timer of an earlier try or of a message already
    // acknowledged cannot time out the current one.
    uint64_t gen = ++retry_gen_;
    later(end - machine_.cycles() + kReceive, [this, gen] { goodcrc_timeout(gen); });
}

void UsbcSource::goodcrc_timeout(uint64_t gen) {
    if (gen != retry_gen_ || !awaiting_goodcrc_)
        return;
    // With kRetryCount at 2 a message goes out up to three times, with the same id each time
    // because tx_id_ advances only on a GoodCRC.
    if (retries_ < kRetryCount) {
        retries_++;
        transmit_now();
        return;
    }
    // Transmission failed: the message is dropped.
    Outgoing out = outgoing_.front();
    outgoing_.pop_front();
    awaiting_goodcrc_ = false;
    note("no GoodCRC for " + out.name);
    if (out.name == "Source_Capabilities") {
        later(kSendSourceCap, [this] { send_capabilities(); });
    } else {
        // Anything but the capabilities unacknowledged is a failed protocol: start over.
        send_hard_reset();
        return;
    }
    pump();
}

void UsbcSource::send_hard_reset() {
    note("tx hard reset");
    ucpd_.hard_reset();
    // start_over cancels every timer, so it must come before the two VBUS timers are set. VBUS
    // drops at 30 ms, returns at 830 ms, and capabilities follow at 980 ms.
    start_over(kPsHardReset + kSrcRecover + kSendSourceCap);
    later(kPsHardReset, [this] { set_vbus(0); });
    later(kPsHardReset + kSrcRecover, [this] { set_vbus(5000); });
}

void UsbcSource::pd_hard_reset() {
    hard_resets_received_++;
    note("hard reset received");
    start_over(kPsHardReset + kSrcRecover + kSendSourceCap);
    later(kPsHardReset, [this] { set_vbus(0); });
    later(kPsHardReset + kSrcRecover, [this] { set_vbus(5000); });
}

void UsbcSource::pd_frame(const PdFrame& frame) {
    if (!line_)
        return;
    if (frame.sop != PdSop::Sop) {
        error("frame on an ordered set other than SOP");
        return;
    }
    if (!pd_crc_ok(frame.bytes)) {
        error(
            "frame with a bad CRC or cut short (" + std::to_string(frame.bytes.size()) + " bytes)");
        return;
    }
    // The CRC takes the last four bytes. A Request with one object is 10 bytes long, leaving n = 6
    // = 2 + 4 * 1.
    size_t n = frame.bytes.size() - 4;
    uint16_t header = (uint16_t)(frame.bytes[0] | (frame.bytes[1] << 8));
    unsigned type = header & 0x1Fu, count = (header >> 12) & 7u, id = (header >> 9) & 7u;
    if (n != 2 + 4 * count) {
        error("frame of " + std::to_string(n) + " bytes for " + std::to_string(count) + " objects");
        return;
    }
    // A wrong role or revision is recorded but the message is still handled, so the exchange goes
    // on; the checks above drop the frame instead.
    if (header & ((1u << 5) | (1u << 8)))
        error("sink frame with the data or power role of a source");
    if (((header >> 6) & 3u) != options_.revision)
        error("sink header revision " + std::to_string((header >> 6) & 3u));
    std::vector<uint32_t> objects;
    for (unsigned i = 0; i < count; i++) {
        const uint8_t* p = &frame.bytes[2 + 4 * i];
        objects.push_back(
            (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24);
    }
    // GoodCRC is handled before the sequence check because it carries the id of this source's
    // message, not the sink's own counter.
    if (count == 0 && type == kGoodCrc) {
        if (!awaiting_goodcrc_) {
            error("GoodCRC with nothing outstanding");
            return;
        }
        // On a mismatch the message stays outstanding, and its timer will retry it.
        if (id != tx_id_) {
            error("GoodCRC id " + std::to_string(id) + " for message " + std::to_string(tx_id_));
            return;
        }
        Outgoing out = outgoing_.front();
        outgoing_.pop_front();
        awaiting_goodcrc_ = false;
        tx_id_ = (tx_id_ + 1) & 7u;
        note("rx GoodCRC for " + out.name);
        if (out.name == "Source_Capabilities") {
            caps_acked_cycle_ = machine_.cycles();
            awaiting_request_ = true;
            later(kSenderResponse, [this] {
                if (!awaiting_request_)
                    return;
                error("no Request within tSenderResponse");
                send_hard_reset();
            });
        } else if (out.name == "Accept" && pending_.position) {
            // VBUS changes before PS_RDY is queued, since that message tells the sink that the new
            // voltage is present. contract_ keeps the previous contract until then.
            later(kSrcTransition, [this] {
                set_vbus(pending_.voltage_mv);
                contract_ = pending_;
                send_message(kPsRdy);
            });
        } else if (out.name == "PS_RDY") {
            ps_rdy_cycle_ = machine_.cycles();
            ps_rdy_count_++;
        }
        pump();
        return;
    }
    // A repeated id is the sink retrying a message whose GoodCRC it missed.
    bool repeat = (int)id == rx_last_id_;
    if (!repeat && rx_last_id_ >= 0 && id != (unsigned)((rx_last_id_ + 1) & 7))
        error("message id " + std::to_string(id) + " after " + std::to_string(rx_last_id_));
    if (!repeat && rx_last_id_ < 0 && id != 0)
        error("first message id " + std::to_string(id) + " after a reset");
    // Ids wrap from 7 to 0. After an id out of sequence the check continues from the id received,
    // so one gap gives one error rather than one for each later message.
    rx_last_id_ = (int)id;
    if (options_.send_goodcrc) {
        uint16_t ack =
            (uint16_t)(kGoodCrc | (1u << 5) | ((options_.revision & 3u) << 6) | (1u << 8) | (id << 9));
        PdFrame frame_ack;
        frame_ack.bytes = pd_with_crc({(uint8_t)ack, (uint8_t)(ack >> 8)});
        // The acknowledgement goes on the wire before the message is handled, so an Accept or
        // Reject queued by handle_message follows it after the gap.
        put_on_wire(frame_ack);
    }
    // A repeat is acknowledged again, or the sink would keep retrying, but is not counted or acted
    // on twice.
    if (repeat) {
        note("rx repeated message id " + std::to_string(id));
        return;
    }
    // Type has five bits, so the index is at most 63. A Request, data type 2, is counted at 34.
    received_[count ? 32 + type : type]++;
    handle_message(header, objects);
}

void UsbcSource::handle_message(uint16_t header, const std::vector<uint32_t>& objects) {
    unsigned type = header & 0x1Fu;
    if (objects.empty()) {
        note(std::string("rx ") + control_name(type));
        return;
    }
    if (type == kRequest && objects.size() == 1) {
        handle_request(objects[0]);
        return;
    }
    note("rx data message " + std::to_string(type));
}

void UsbcSource::handle_request(uint32_t rdo) {
    requests_++;
    request_objects_.push_back(rdo);
    uint64_t now = machine_.cycles();
    // Only the first Request after acknowledged capabilities is timed; clearing the flag also
    // disarms the timer that would send a hard reset.
    if (awaiting_request_) {
        awaiting_request_ = false;
        if (now - caps_acked_cycle_ > kSenderResponse)
            error("Request later than tSenderResponse");
    }
    unsigned pos = (rdo >> 28) & 7u;
    note("rx Request pos " + std::to_string(pos));
    if (pos == 0 || pos > options_.pdos.size()) {
        error("Request for object " + std::to_string(pos));
        send_message(kReject);
        return;
    }
    uint32_t pdo = options_.pdos[pos - 1];
    UsbcContract c;
    c.position = pos;
    bool valid = true;
    // Bits 10 to 19 of the Request hold the operating current and bits 0 to 9 the maximum, both in
    // 10 mA steps, and both must fit the object. The voltage comes from the object itself.
    if ((pdo >> 30) == 0) {
        uint32_t max_ma = (pdo & 0x3FFu) * 10, op_ma = ((rdo >> 10) & 0x3FFu) * 10;
        c.voltage_mv = ((pdo >> 10) & 0x3FFu) * 50;
        c.current_ma = op_ma;
        valid = op_ma <= max_ma && (rdo & 0x3FFu) * 10 <= max_ma;
    } else if ((pdo >> 28) == 0xC) {
        uint32_t min_mv = ((pdo >> 8) & 0xFFu) * 100, max_mv = ((pdo >> 17) & 0xFFu) * 100;
        uint32_t max_ma = (pdo & 0x7Fu) * 50;
        c.pps = true;
        // Here the sink chooses the voltage, in 20 mV steps: a field of 450 asks for 9000 mV.
        c.voltage_mv = ((rdo >> 9) & 0xFFFu) * 20;
        c.current_ma = (rdo & 0x7Fu) * 50;
        valid = c.voltage_mv >= min_mv && c.voltage_mv <= max_mv && c.current_ma <= max_ma;
        if (contract_.pps && last_pps_request_cycle_ && now - last_pps_request_cycle_ > kPpsTimeout)
            error("programmable contract not refreshed within tPPSTimeout");
        last_pps_request_cycle_ = now;
    } else {
        valid = false;
    }
    if (!valid) {
        error("Request outside object " + std::to_string(pos));
        send_message(kReject);
        return;
    }
    // Tested after validation, so a Request outside the limits is still recorded as an error when
    // all are rejected.
    if (options_.reject_requests) {
        send_message(kReject);
        return;
    }
    // Becomes contract_ only after Accept has been acknowledged and the transition time has
    // passed.
    pending_ = c;
    send_message(kAccept);
}

} // namespace sim
