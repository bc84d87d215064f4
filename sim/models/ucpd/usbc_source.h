#pragma once
// A USB-C power source on the far end of the board's CC wire: it presents Rp on one CC line,
// speaks USB Power Delivery as a source and downstream-facing port (revision 3.0 headers unless
// told otherwise), advertises the power data objects a test gives it, answers a Request with
// Accept and, after its transition time, PS_RDY (or with Reject), answers Hard Reset by cycling
// VBUS and starting over, and retries unacknowledged messages as the protocol says.
//
// It checks what the sink sends: CRC, message IDs in sequence, that a Request names an
// advertised object within its limits, that it comes within the sender-response time, and that
// a programmable contract is refreshed before the source's time-out. Every breach is recorded
// in errors(), so a test asserts that the list is empty rather than tolerating a wrong frame.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pd_wire.h"

namespace sim {

class Machine;
class Ucpd;

// Power data objects as a source advertises them.
uint32_t pd_pdo_fixed(uint32_t mv, uint32_t ma);
uint32_t pd_pdo_pps(uint32_t min_mv, uint32_t max_mv, uint32_t ma);

struct UsbcSourceOptions {
    std::vector<uint32_t> pdos = {pd_pdo_fixed(5000, 3000), pd_pdo_fixed(9000, 3000)};
    uint8_t revision = 2;         // header revision field: 1 = 2.0, 2 = 3.0
    uint8_t rp_level = 3;         // 1 default USB, 2 1.5 A, 3 3.0 A
    bool reject_requests = false; // answer every Request with Reject
    bool send_goodcrc = true;     // acknowledge the sink's messages
};

// A contract as the source holds it.
struct UsbcContract {
    unsigned position = 0; // 0: none
    uint32_t voltage_mv = 0;
    uint32_t current_ma = 0;
    bool pps = false;
};

struct UsbcSourceEvent {
    uint64_t cycle;
    std::string what; // "rx Request pos 1", "tx PS_RDY", "hard reset received", ...
};

class UsbcSource : public PdPartner {
  public:
    UsbcSource(Machine& machine, Ucpd& ucpd, UsbcSourceOptions options = {});
    ~UsbcSource() override;

    // Plugs in with the cable's CC wire on CC1 or CC2 (the other line stays open).
    void attach(unsigned line);
    void detach();
    // Any pair of CC states, for cables the Type-C rules do not allow (both lines pulled up).
    void set_cc_raw(uint8_t cc1, uint8_t cc2, unsigned frame_line);

    void set_options(const UsbcSourceOptions& options) { options_ = options; }
    // Signals Hard Reset and starts over as after one received.
    void send_hard_reset();
    // Sends Source_Capabilities now (as after attach).
    void send_capabilities();
    // A frame of the test's making: `payload` (header first) with a right or a wrong CRC, or
    // cut after `keep` bytes (no CRC at all).
    void
    send_raw(const std::vector<uint8_t>& payload, bool good_crc = true, size_t keep = SIZE_MAX);
    // A message with this source's header (type, objects, the next message id).
    void send_message(uint8_t type, const std::vector<uint32_t>& objects = {});

    // VBUS as the source drives it (0 when off); the board wires it to the charger.
    uint32_t vbus_mv() const { return vbus_mv_; }
    void set_vbus_observer(std::function<void(uint32_t mv)> observer) {
        vbus_observer_ = std::move(observer);
    }

    const UsbcContract& contract() const { return contract_; }
    const std::vector<std::string>& errors() const { return errors_; }
    const std::vector<UsbcSourceEvent>& events() const { return events_; }
    // Cycle of attach, and of the last PS_RDY sent (0 none); PS_RDY count.
    uint64_t attach_cycle() const { return attach_cycle_; }
    uint64_t ps_rdy_cycle() const { return ps_rdy_cycle_; }
    unsigned ps_rdy_count() const { return ps_rdy_count_; }
    unsigned hard_resets_received() const { return hard_resets_received_; }
    unsigned requests() const { return requests_; }
    // Messages of the sink by type (control types 0..31, data types 32 + type).
    unsigned received(unsigned key) const { return key < 64 ? received_[key] : 0; }
    // The sink's Request data objects, in order.
    const std::vector<uint32_t>& request_objects() const { return request_objects_; }

    // PdPartner.
    void pd_frame(const PdFrame& frame) override;
    void pd_hard_reset() override;

  private:
    struct Outgoing {
        std::vector<uint8_t> payload;
        std::string name;
    };
    void note(const std::string& what);
    void error(const std::string& what);
    void queue_message(uint8_t type, const std::vector<uint32_t>& objects, const std::string& name);
    void pump();
    uint64_t put_on_wire(const PdFrame& frame);
    void transmit_now();
    void goodcrc_timeout(uint64_t gen);
    void handle_message(uint16_t header, const std::vector<uint32_t>& objects);
    void handle_request(uint32_t rdo);
    void start_over(uint64_t delay_cycles);
    void set_vbus(uint32_t mv);
    void cancel_timers();
    uint64_t later(uint64_t cycles, std::function<void()> fn);

    Machine& machine_;
    Ucpd& ucpd_;
    UsbcSourceOptions options_;
    unsigned line_ = 0;
    uint32_t vbus_mv_ = 0;
    std::function<void(uint32_t)> vbus_observer_;
    uint8_t tx_id_ = 0;
    int rx_last_id_ = -1; // the sink's last message id (-1 after a reset)
    std::deque<Outgoing> outgoing_;
    bool awaiting_goodcrc_ = false;
    unsigned retries_ = 0;
    uint64_t retry_gen_ = 0;
    unsigned caps_sent_ = 0;
    uint64_t wire_free_cycle_ = 0;
    uint64_t gen_ = 0; // bumped by reset and detach: older timers do nothing
    uint64_t caps_acked_cycle_ = 0;
    bool awaiting_request_ = false;
    uint64_t last_pps_request_cycle_ = 0;
    UsbcContract contract_;
    UsbcContract pending_;
    std::vector<std::string> errors_;
    std::vector<UsbcSourceEvent> events_;
    uint64_t attach_cycle_ = 0, ps_rdy_cycle_ = 0;
    unsigned ps_rdy_count_ = 0, hard_resets_received_ = 0, requests_ = 0;
    unsigned received_[64] = {};
    std::vector<uint32_t> request_objects_;
    std::vector<uint64_t> timers_;
};

} // namespace sim
