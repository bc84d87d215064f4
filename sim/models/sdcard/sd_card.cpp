/*
 * Plays the card's end of an SD or eMMC bus in virtual time. command() filters each command
 * through power, silence and lock checks, then hands it to the SD or eMMC handler, which shares
 * common_command() and moves state_ along. A data command only prepares a transfer; the controller
 * then fetches or delivers its blocks through read_block() and write_block(), and a multiple-block
 * transfer runs on until CMD12. Errors gather in pending_errors_ and leave with the next status.
 * Injected faults and the seeded misbehaviour are laid over the result after the command has taken
 * effect.
 */
#include "sd_card.h"

#include <algorithm>
#include <cstring>

#include "../../cpu/machine.h"

namespace sim {

namespace {

// Card status bits (R1).
constexpr uint32_t kOutOfRange = 1u << 31;
constexpr uint32_t kAddressError = 1u << 30;
constexpr uint32_t kBlockLenError = 1u << 29;
constexpr uint32_t kLocked = 1u << 25;
constexpr uint32_t kIllegalCommand = 1u << 22;
constexpr uint32_t kCardEccFailed = 1u << 21;
constexpr uint32_t kError = 1u << 19;
constexpr uint32_t kReadyForData = 1u << 8;
constexpr uint32_t kSwitchError = 1u << 7;
constexpr uint32_t kAppCmd = 1u << 5;

constexpr uint32_t kSdOcrVoltages = 0x00FF8000;  // 2.7 - 3.6 V
constexpr uint32_t kMmcOcrVoltages = 0x00FF8080; // and 1.70 - 1.95 V
constexpr uint32_t kOcrHcs = 1u << 30;           // host supports high capacity / sector mode
constexpr uint32_t kOcrDone = 1u << 31;
constexpr uint32_t kMmcAccessMode = 3u << 29;
// Six one bits: what the R2 and R3 answers carry in place of a command number.
constexpr uint8_t kNoIndex = 0x3F;
// A busy signal that never ends: an hour of virtual time, far beyond any wait of a host.
constexpr uint64_t kEndlessBusyCycles = 3600ull * kCpuHz;

// The division comes first, so a clock that is not a whole number of megahertz counts as the next
// lower one.
uint64_t us_to_cycles(uint64_t us) {
    return us * (kCpuHz / 1000000);
}

// What a locked card still accepts: the basic commands, CMD16, the lock command and (SD)
// CMD55 and ACMD41.
bool allowed_when_locked(bool mmc, uint8_t index, bool app) {
    // Here `index` is an application command number, so 42 is ACMD42 and not the lock command
    // CMD42 accepted below.
    if (app)
        return index == 41 || index == 42;
    switch (index) {
    case 0:
    case 2:
    case 3:
    case 4:
    case 7:
    case 9:
    case 10:
    case 12:
    case 13:
    case 15:
    case 16:
    case 42:
        return true;
    // CMD8 passes for both families, while CMD1 and CMD6 pass for eMMC alone.
    case 1:
    case 6:
    case 8:
        return mmc || index == 8;
    case 55:
        return !mmc;
    default:
        return false;
    }
}

// Rounds the store down to a size the registers can express, so the card may be smaller than its
// store. An SdV2High card counts in units of 512 KiB: a store of 1,000,000 bytes gives one unit,
// 524,288 bytes. MmcHigh keeps whole 512-byte blocks, and the other kinds take the size of a
// standard geometry.
uint64_t card_bytes(const SdCardOptions& options, uint64_t store_bytes) {
    switch (options.kind) {
    case SdCardKind::SdV2High:
        return store_bytes / (512 * 1024) * (512 * 1024);
    case SdCardKind::MmcHigh:
        return store_bytes / kSdBlockSize * kSdBlockSize;
    default:
        return sd_standard_geometry(store_bytes).bytes();
    }
}

} // namespace

// The order matters: the store fixes the raw size, card_bytes() rounds it, and both the CSD and
// the extended CSD are built from the rounded figure, so the registers agree with the limit
// blocks_ sets on transfers. The body reads options_ because the parameter has been moved from.
SdCard::SdCard(SdCardOptions options) : options_(std::move(options)), cid_(128), csd_(128) {
    store_ =
        options_.store ? options_.store : make_memory_store(options_.capacity_bytes / kSdBlockSize);
    uint64_t bytes = card_bytes(options_, store_->block_count() * kSdBlockSize);
    blocks_ = bytes / kSdBlockSize;
    cid_ = sd_build_cid(options_.kind, options_.identity);
    csd_ = sd_build_csd(options_.kind, bytes);
    ext_csd_ = mmc_build_ext_csd(blocks_, options_.high_speed, options_.ddr);
}

// Removes what a test has injected. A card that has already vanished, hangs busy or is stuck in
// power-up stays so, since those three flags are cleared by power().
void SdCard::clear_faults() {
    fail_read_.clear();
    fail_write_.clear();
    corrupt_read_.clear();
    corrupt_responses_.clear();
    register_faults_.clear();
    silent_ = false;
    locked_ = false;
    zero_rca_answers_ = 0;
}

// The flags must be cleared before reset(), which keeps busy_until_ while endless_busy_ is set.
// Switching off and switching on both go through the same reset.
void SdCard::power(bool on) {
    powered_ = on;
    ocr_never_ready_ = endless_busy_ = vanished_ = false;
    reset();
}

// Shared by power changes and CMD0. CMD0 leaves a stuck power-up or an endless busy in force, so a
// host cannot cure them without cycling the power. Blocks, identity registers and injected faults
// are kept.
void SdCard::reset() {
    state_ = State::Idle;
    app_cmd_ = false;
    rca_ = 0;
    pending_errors_ = 0;
    // The next ACMD41 or CMD1 that asks for power-up starts the waiting time afresh.
    power_up_started_ = false;
    if (!endless_busy_)
        busy_until_ = 0;
    bus_width_ = 1;
    ddr_ = false;
    high_speed_mode_ = false;
    block_length_ = 512;
    transfer_ = SdTransfer::None;
    register_data_.clear();
    data_fault_in_ = vanish_in_ = -1;
    // These bytes have to fall back together with bus_width_, ddr_ and high_speed_mode_, because
    // mmc_switch() derives the three modes from them.
    ext_csd_[ext_csd::kBusWidth] = 0;
    ext_csd_[ext_csd::kHsTiming] = 0;
    ext_csd_[ext_csd::kPowerClass] = 0;
}

// Program is never stored in state_; it is worked out from the time, so no event is needed when
// programming ends. A multiple-block write stays in Receive even while busy, which lets CMD12
// still find it there.
SdCard::State SdCard::state(uint64_t now) const {
    if (now < busy_until_ && (state_ == State::Transfer || state_ == State::Standby))
        return State::Program;
    return state_;
}

// Builds an R1 status and hands over the pending errors, which are then forgotten: an error is
// reported once. Handlers pass the state from before the command, as R1 requires. In Transfer (4)
// without errors the word is 4 << 9 plus the ready bit 0x100, that is 0x900; after CMD55 it would
// be 0x920.
SdResponse SdCard::answer(uint32_t index, uint32_t status_state, bool app) {
    SdResponse r;
    r.kind = SdResponseKind::Short;
    r.index = (uint8_t)index;
    r.word = pending_errors_ | (locked_ ? kLocked : 0) | (status_state << 9) |
             (status_state != (uint32_t)State::Program ? kReadyForData : 0) | (app ? kAppCmd : 0);
    pending_errors_ = 0;
    return r;
}

SdResponse SdCard::illegal() {
    // An illegal command is not answered; the next status reports it.
    pending_errors_ |= kIllegalCommand;
    return {};
}

// The first call starts the clock, so with the default 5000 us the host sees busy answers until a
// call comes at least that much later. `now` must not run backwards, as the difference is
// unsigned.
bool SdCard::powered_up(uint64_t now, uint32_t argument) {
    if (!power_up_started_) {
        power_up_started_ = true;
        power_up_at_ = now;
    }
    if (now - power_up_at_ < us_to_cycles(options_.timing.power_up_us))
        return false;
    // A high-capacity SD card never finishes for a host that does not support high capacity.
    return options_.kind != SdCardKind::SdV2High || (argument & kOcrHcs);
}

// Entry point for the controller. Counting comes before the checks, so commands to a silent or
// unpowered card are counted too. CMD0 is served ahead of the lock check and gets neither response
// faults nor misbehaviour.
SdResponse SdCard::command(uint8_t index, uint32_t argument, uint64_t now) {
    bool mmc = is_mmc(options_.kind);
    bool app = app_cmd_ && !mmc;
    // The CMD55 prefix holds for one command, whether or not that command turns out to be legal.
    app_cmd_ = false;
    counters_.commands++;
    counters_.by_command[(app ? 100u : 0u) + index]++;
    if (!powered_ || silent_ || vanished_ || state_ == State::Inactive)
        return {};
    if (index == 0) {
        reset();
        return {};
    }
    if (locked_ && !allowed_when_locked(mmc, index, app))
        return illegal();

    State before = state_;
    began_transfer_ = false;
    SdResponse r = mmc ? mmc_command(index, argument, now) : sd_command(index, argument, now, app);
    // The fault is looked up by number alone, so CMD13 and ACMD13 share one entry. Unanswered
    // commands use up neither count. With skip 1 and times 2, the first answer is good, the second
    // and third are bad, and later ones are good again.
    auto corrupt = corrupt_responses_.find(index);
    if (r.kind != SdResponseKind::None && corrupt != corrupt_responses_.end()) {
        ResponseFault& fault = corrupt->second;
        if (fault.skip > 0) {
            fault.skip--;
        } else if (fault.times > 0) {
            fault.times--;
            r.bad_crc = true;
        }
    }
    // Comes last because it alters a finished answer: the card has already acted on the command,
    // even if the host now gets no reply or a false one.
    if (misbehaviour_.per_mille > 0)
        misbehave_on(index, app, before, now, r);
    return r;
}

// Collects as a bit mask the kinds that make sense for this command and its answer, then keeps
// those the test has enabled. The result may be zero, in which case nothing happens.
uint32_t SdCard::applicable_mischief(uint8_t index, bool app, const SdResponse& r) const {
    bool mmc = is_mmc(options_.kind);
    bool answered = r.kind != SdResponseKind::None;
    bool word = r.kind == SdResponseKind::Short || r.kind == SdResponseKind::Ocr;
    // began_transfer_ is needed in both tests because register_data_ can still hold a register
    // from an earlier command whose block never arrived.
    bool registers = began_transfer_ && !register_data_.empty();
    bool blocks = began_transfer_ && register_data_.empty();
    uint32_t kinds = SdMischiefVanish;
    if (word)
        kinds |= SdMischiefFlipResponseBits;
    if (!mmc && !app && index == 8 && r.kind == SdResponseKind::Short)
        kinds |= SdMischiefWrongIfCondEcho;
    if (r.kind == SdResponseKind::Long)
        kinds |= SdMischiefRandomRegister;
    if (r.kind == SdResponseKind::Ocr)
        kinds |= SdMischiefOcrNeverReady;
    // The capacity bit is looked at once the card reports ready; sd_command() does not set it
    // before then either.
    if (r.kind == SdResponseKind::Ocr && !mmc && (r.word & kOcrDone))
        kinds |= SdMischiefOcrFlipCapacity;
    if (registers && !mmc && app && index == 51)
        kinds |= SdMischiefScrNarrowBus;
    if (registers && mmc && index == 8)
        kinds |= SdMischiefRandomExtCsd;
    if (answered)
        kinds |= SdMischiefResponseCrc | SdMischiefCommandTimeout;
    if (began_transfer_)
        kinds |= SdMischiefDataCrc;
    if (blocks)
        kinds |= SdMischiefDataNeverArrives;
    if (registers)
        kinds |= SdMischiefRegisterNeverArrives;
    // Commands after which a card is busy: select, stop, writes, the eMMC switch.
    if (answered &&
        (index == 7 || index == 12 || index == 24 || index == 25 || (mmc && index == 6)))
        kinds |= SdMischiefEndlessBusy;
    return kinds & misbehaviour_.kinds;
}

// The dice are made anew from the seed and the command count, so what happens to a command does
// not depend on how many rolls earlier ones took. Resetting the counters therefore also restarts
// the sequence.
void SdCard::misbehave_on(uint8_t index, bool app, State before, uint64_t now, SdResponse& r) {
    SdDice dice(misbehaviour_.seed, counters_.commands);
    if (dice.below(1000) < misbehaviour_.per_mille) {
        uint32_t kinds = applicable_mischief(index, app, r);
        unsigned count = (unsigned)__builtin_popcount(kinds);
        if (count > 0) {
            // Picks one set bit at random: the loop drops the lowest set bit `pick` times, then
            // the lowest one left is isolated. With kinds 0b10110 and pick 1, the loop leaves
            // 0b10100 and the last step gives 0b00100. This relies on each kind being a single
            // bit.
            unsigned pick = dice.below(count);
            uint32_t kind = kinds;
            for (unsigned i = 0; i < pick; i++)
                kind &= kind - 1;
            kind &= ~(kind - 1);
            mischief_.push_back({counters_.commands, (app ? 100u : 0u) + index, (SdMischief)kind});
            apply((SdMischief)kind, dice, now, r);
        }
    }
    // A card stuck in its power-up stays busy in every OCR it sends, and never becomes ready.
    if (ocr_never_ready_ && r.kind == SdResponseKind::Ocr) {
        r.word &= ~kOcrDone;
        // The handler has already gone to Ready by now. Putting back Idle keeps CMD2 illegal, in
        // line with the busy bit the host sees.
        if (state_ == State::Ready)
            state_ = before;
    }
}

// Some kinds change the answer on the spot; others set flags or countdowns that block_mischief(),
// read_block() or busy() act on later.
void SdCard::apply(SdMischief kind, SdDice& dice, uint64_t now, SdResponse& r) {
    uint32_t saved_word = r.word;
    // For a multiple-block transfer, zero to seven blocks go through before the fault strikes. A
    // single-block transfer has the fault on its one block.
    int32_t blocks_to_go = multiple_ ? (int32_t)dice.below(8) : 0;
    switch (kind) {
    case SdMischiefFlipResponseBits:
        for (unsigned n = 1 + dice.below(3); n > 0; n--)
            r.word ^= 1u << dice.below(32);
        // An eMMC's access mode (OCR bits 30:29) has no second source a host could check it
        // against (an SD card's capacity bit has: the CSD's layout), so it is left as it is.
        if (r.kind == SdResponseKind::Ocr && is_mmc(options_.kind))
            r.word = (r.word & ~kMmcAccessMode) | (saved_word & kMmcAccessMode);
        break;
    case SdMischiefWrongIfCondEcho:
        // The mask is never zero and stays within the low 12 bits, so the echo is sure to differ:
        // 0x1AA with mask 0x001 comes back as 0x1AB.
        r.word ^= 1 + dice.below(0xFFE);
        break;
    case SdMischiefRandomRegister:
        // Random words leave every field random: CSD_STRUCTURE, READ_BL_LEN, C_SIZE and all.
        for (uint32_t& w : r.words)
            w = (uint32_t)dice.next();
        break;
    case SdMischiefOcrNeverReady:
        ocr_never_ready_ = true;
        break;
    case SdMischiefOcrFlipCapacity:
        r.word ^= kOcrHcs;
        break;
    // The SCR goes out highest byte first, so byte 1 holds bits 55:48 and its low half is the
    // width field.
    case SdMischiefScrNarrowBus:
        // SD_BUS_WIDTHS (bits 51:48): 1 bit only.
        register_data_[1] = (uint8_t)((register_data_[1] & 0xF0) | 0x1);
        break;
    case SdMischiefRandomExtCsd:
        // Only the copy being sent is changed; ext_csd_ keeps its values and a later read can be
        // correct again.
        for (unsigned i = 0; i < 4; i++)
            register_data_[ext_csd::kSecCount + i] = (uint8_t)dice.next();
        register_data_[ext_csd::kDeviceType] = (uint8_t)dice.next();
        register_data_[ext_csd::kRevision] = (uint8_t)dice.next();
        break;
    case SdMischiefResponseCrc:
        r.bad_crc = true;
        break;
    case SdMischiefCommandTimeout:
        r = {};
        break;
    case SdMischiefDataCrc:
    case SdMischiefDataNeverArrives:
    case SdMischiefRegisterNeverArrives:
        // A register is one block with its own outcome, while stored blocks need a countdown to
        // the one that fails.
        if (!register_data_.empty()) {
            register_outcome_ = kind == SdMischiefDataCrc ? SdBlock::BadCrc : SdBlock::Missing;
        } else {
            data_fault_ = kind == SdMischiefDataCrc ? SdBlock::BadCrc : SdBlock::Missing;
            data_fault_in_ = blocks_to_go;
        }
        break;
    case SdMischiefEndlessBusy:
        endless_busy_ = true;
        busy_until_ = now + kEndlessBusyCycles;
        break;
    case SdMischiefVanish:
        // During a block transfer the command is still answered and the card disappears later,
        // among the blocks. In other cases it is gone at once and this answer is lost with it.
        if (began_transfer_ && register_data_.empty()) {
            vanish_in_ = blocks_to_go; // part-way through the data
        } else {
            vanished_ = true;
            r = {};
        }
        break;
    }
}

// Called once per block about to move. A countdown of 2 lets two blocks pass (2 to 1, 1 to 0); the
// third call finds 0, strikes and leaves -1, which means off.
SdBlock SdCard::block_mischief() {
    if (vanished_)
        return SdBlock::Missing;
    if (vanish_in_ >= 0 && vanish_in_-- == 0) {
        vanished_ = true;
        return SdBlock::Missing;
    }
    if (data_fault_in_ >= 0 && data_fault_in_-- == 0) {
        // A block that stops coming stops the rest of the transfer; a bad CRC is one block.
        if (data_fault_ == SdBlock::Missing)
            data_fault_in_ = 0;
        return data_fault_;
    }
    return SdBlock::Ok;
}

// Commands that SD and eMMC treat alike. `handled` stays true even when the answer is silence or
// an illegal command, so the caller must test it and not the answer; it turns false only for a
// number not listed here. The state used includes Program, so a busy card refuses CMD16 and new
// transfers.
SdResponse SdCard::common_command(uint8_t index, uint32_t argument, uint64_t now, bool& handled) {
    State s = state(now);
    uint32_t code = (uint32_t)s;
    handled = true;
    switch (index) {
    case 2:
        if (s != State::Ready)
            return illegal();
        state_ = State::Ident;
        {
            SdResponse r;
            r.kind = SdResponseKind::Long;
            r.index = kNoIndex;
            r.words = cid_.words();
            return r;
        }
    case 7:
        // Address 0 deselects, so a card that has not been given an address must not take it as
        // its own.
        if (rca_ != 0 && addressed(argument)) {
            if (s != State::Standby)
                return illegal();
            state_ = State::Transfer;
            return answer(index, code, false);
        }
        // Another card selected: this one goes back to stand-by without answering.
        if (s == State::Transfer || s == State::Data || s == State::Program)
            state_ = State::Standby;
        return {};
    case 9:
    case 10:
        // A command for another address is not an error, so nothing is recorded for the next
        // status.
        if (!addressed(argument))
            return {};
        if (s != State::Standby)
            return illegal();
        {
            SdResponse r;
            r.kind = SdResponseKind::Long;
            r.index = kNoIndex;
            r.words = index == 9 ? csd_.words() : cid_.words();
            return r;
        }
    case 12:
        if (s == State::Data || s == State::Receive) {
            // Stopping a write adds its busy time after any programming still running: with blocks
            // busy until cycle 1000 and CMD12 at cycle 900, the count starts at 1000. Stopping a
            // read adds none.
            if (s == State::Receive)
                busy_until_ =
                    std::max(busy_until_, now) + us_to_cycles(options_.timing.stop_busy_us);
            state_ = State::Transfer;
            transfer_ = SdTransfer::None;
            register_data_.clear();
            return answer(index, code, false);
        }
        return illegal();
    case 13:
        if (!addressed(argument))
            return {};
        if (s == State::Idle || s == State::Ready || s == State::Ident)
            return illegal();
        return answer(index, code, false);
    case 16:
        if (s != State::Transfer)
            return illegal();
        // A bad length is reported in this very answer and the old length stays in use. The length
        // matters for byte-addressed cards; block-addressed ones keep to 512.
        if (argument == 0 || argument > 512)
            pending_errors_ |= kBlockLenError;
        else
            block_length_ = argument;
        return answer(index, code, false);
    case 17:
    case 18:
    case 24:
    case 25:
        if (s != State::Transfer)
            return illegal();
        return start_block_transfer(index, argument, s);
    default:
        handled = false;
        return {};
    }
}

// Application commands are tried first. A number without an application meaning drops through to
// the standard commands, then to the SD-only ones below.
SdResponse SdCard::sd_command(uint8_t index, uint32_t argument, uint64_t now, bool app) {
    State s = state(now);
    uint32_t code = (uint32_t)s;
    bool v1 = options_.kind == SdCardKind::SdV1;
    if (app) {
        switch (index) {
        case 41: {
            // Ready is accepted too, so a host may go on polling after the card has finished
            // powering up.
            if (s != State::Idle && s != State::Ready)
                return illegal();
            SdResponse r;
            r.kind = SdResponseKind::Ocr;
            r.index = kNoIndex;
            r.word = kSdOcrVoltages;
            if ((argument & kSdOcrVoltages) == 0)
                return r; // an inquiry: nothing starts
            if (powered_up(now, argument)) {
                state_ = State::Ready;
                r.word |= kOcrDone | (options_.kind == SdCardKind::SdV2High ? kOcrHcs : 0);
            }
            return r;
        }
        case 6:
            if (s != State::Transfer)
                return illegal();
            // The low two bits choose the width: 0 is one line, 2 is four lines if the card offers
            // them; the rest are illegal.
            if ((argument & 3) == 0)
                bus_width_ = 1;
            else if ((argument & 3) == 2 && options_.wide_bus)
                bus_width_ = 4;
            else
                return illegal();
            return answer(index, code, true);
        case 13:
            if (s != State::Transfer)
                return illegal();
            return start_register_read(
                index,
                sd_build_status(options_.kind, bus_width_ == 4, options_.uhs_speed_grade).bytes(),
                s,
                true);
        case 51:
            if (s != State::Transfer)
                return illegal();
            return start_register_read(
                index, sd_build_scr(options_.kind, options_.wide_bus).bytes(), s, true);
        default:
            break; // not an application command: served as the standard one
        }
    }
    bool handled = false;
    SdResponse r = common_command(index, argument, now, handled);
    if (handled)
        return r;
    switch (index) {
    case 3: {
        if (s != State::Ident && s != State::Standby)
            return illegal();
        state_ = State::Standby;
        // A zero answer leaves rca_ alone, yet the card moves to stand-by. As CMD3 is legal there
        // as well, the host can ask again until it gets a usable address.
        uint16_t published_rca = 0;
        if (zero_rca_answers_ > 0)
            zero_rca_answers_--;
        else
            published_rca = rca_ = options_.rca;
        // R6 has room for 16 status bits, so bits 23 and 22 move to 15 and 14, and bit 19 to 13.
        // An illegal command (bit 22) shows up as 0x4000. From Ident without errors the status is
        // 0x500, and address 0x59B4 makes the answer 0x59B40500.
        uint32_t status = answer(index, code, false).word;
        SdResponse published;
        published.kind = SdResponseKind::Short;
        published.index = index;
        // R6: the address, then status bits 23, 22, 19 and 12:0.
        published.word = ((uint32_t)published_rca << 16) | ((status >> 8) & 0xC000) |
                         ((status >> 6) & 0x2000) | (status & 0x1FFF);
        return published;
    }
    case 6: {
        if (s != State::Transfer || v1)
            return illegal();
        // Bit 31 tells a switch from a mere query, and the low four bits ask for high speed with
        // 1. So 0x80FFFFF1 changes the mode while 0x00FFFFF1 just reads the same status block. The
        // mode changes at once, before the host has read that block.
        bool set = argument & (1u << 31);
        bool high_speed_asked = (argument & 0xF) == 1;
        bool switched = set && high_speed_asked && options_.high_speed;
        if (switched)
            high_speed_mode_ = true;
        return start_register_read(
            index,
            sd_build_switch_status(options_.high_speed, high_speed_asked && options_.high_speed)
                .bytes(),
            s,
            false);
    }
    case 8: {
        if (v1 || s != State::Idle)
            return illegal();
        // Bits 11:8 give the host's voltage range and 1 is the one accepted. The echo then returns
        // range and check pattern, 0x1AA for 0x1AA.
        if (((argument >> 8) & 0xF) != 1)
            return {}; // a voltage the card cannot take: silence
        SdResponse r;
        r.kind = SdResponseKind::Short;
        r.index = index;
        r.word = argument & 0xFFF;
        return r;
    }
    case 55:
        // Before stand-by the card has no settled address, so the argument is not checked. Later a
        // wrong address gets silence, and the next command is not taken as an application command.
        if (s == State::Idle || s == State::Ready || s == State::Ident || addressed(argument)) {
            app_cmd_ = true;
            return answer(index, code, true);
        }
        return {};
    default:
        return illegal();
    }
}

SdResponse SdCard::mmc_command(uint8_t index, uint32_t argument, uint64_t now) {
    State s = state(now);
    bool handled = false;
    SdResponse r = common_command(index, argument, now, handled);
    if (handled)
        return r;
    switch (index) {
    case 1: {
        if (s != State::Idle && s != State::Ready)
            return illegal();
        // Argument 0 passes this test as an inquiry, but unlike ACMD41 it does start the power-up
        // time.
        if (argument != 0 && (argument & kMmcOcrVoltages) == 0) {
            state_ = State::Inactive; // no voltage in common
            return {};
        }
        SdResponse ocr;
        ocr.kind = SdResponseKind::Ocr;
        ocr.index = kNoIndex;
        // Sector mode is shown even while the card is still busy, whereas an SD card shows its
        // capacity bit when ready.
        ocr.word = kMmcOcrVoltages | (options_.kind == SdCardKind::MmcHigh ? kOcrHcs : 0);
        if (powered_up(now, argument)) {
            state_ = State::Ready;
            ocr.word |= kOcrDone;
        }
        return ocr;
    }
    case 3:
        if (s != State::Ident)
            return illegal();
        // On eMMC the host assigns the address instead of the card publishing one. With 0 the card
        // could not be selected by CMD7 afterwards.
        rca_ = (uint16_t)(argument >> 16);
        state_ = State::Standby;
        return answer(index, (uint32_t)s, false);
    case 6:
        if (s != State::Transfer)
            return illegal();
        return mmc_switch(argument, s, now);
    case 8:
        if (s != State::Transfer)
            return illegal();
        return start_register_read(index, ext_csd_, s, false);
    default:
        return illegal();
    }
}

// Changes one extended CSD byte. The argument holds the access mode in bits 25:24, the byte index
// in 23:16 and the value in 15:8, so 0x03B70200 writes 2 to byte 183.
SdResponse SdCard::mmc_switch(uint32_t argument, State s, uint64_t now) {
    uint32_t access = (argument >> 24) & 3;
    uint32_t index = (argument >> 16) & 0xFF;
    uint32_t value = (argument >> 8) & 0xFF;
    bool hs_timing = ext_csd_[ext_csd::kHsTiming] == 1;
    bool ok = access == 3; // write byte
    if (ok) {
        switch (index) {
        case ext_csd::kBusWidth:
            // Values 1 and 2 are 4 and 8 lines; 5 and 6 are the same widths at dual data rate. The
            // latter need high-speed timing in force already, so a host has to switch the timing
            // first.
            ok = value == 0 || (options_.wide_bus && (value == 1 || value == 2)) ||
                 (options_.wide_bus && options_.ddr && hs_timing && (value == 5 || value == 6));
            break;
        case ext_csd::kHsTiming:
            ok = value == 0 || (value == 1 && options_.high_speed);
            break;
        case ext_csd::kPowerClass:
            ok = value <= 15;
            break;
        default:
            ok = false;
        }
    }
    // Built before the outcome is recorded, so a refused switch looks normal here and shows in the
    // following status.
    SdResponse r = answer(6, (uint32_t)s, false);
    if (ok) {
        ext_csd_[index] = (uint8_t)value;
        // The modes are derived again from the stored bytes after any accepted write; width 6, for
        // example, gives 8 lines with ddr_ set.
        uint8_t width = ext_csd_[ext_csd::kBusWidth];
        bus_width_ = (width == 1 || width == 5) ? 4 : (width == 2 || width == 6) ? 8 : 1;
        ddr_ = width == 5 || width == 6;
        high_speed_mode_ = ext_csd_[ext_csd::kHsTiming] == 1;
    } else {
        pending_errors_ |= kSwitchError; // seen by the status read after the busy time
    }
    // A refused switch keeps the card busy as well. No earlier busy time can be cut short, since
    // CMD6 is illegal until that has ended.
    busy_until_ = now + us_to_cycles(options_.timing.switch_busy_us);
    return r;
}

// Checks the address and sets up a transfer without moving data. Block-addressed cards take the
// argument as a block number, others as a byte offset: 1024 is block 2, and 1000 with length 512
// is an address error. On an error the card stays in Transfer and the answer carries the error
// bit.
SdResponse SdCard::start_block_transfer(uint8_t index, uint32_t argument, State s) {
    bool block_addressed = is_block_addressed(options_.kind);
    uint64_t block = block_addressed ? argument : argument / kSdBlockSize;
    if (!block_addressed && argument % block_length_ != 0)
        pending_errors_ |= kAddressError;
    else if (block >= blocks_)
        pending_errors_ |= kOutOfRange;
    if (pending_errors_ & (kAddressError | kOutOfRange))
        return answer(index, (uint32_t)s, false);
    bool read = index == 17 || index == 18;
    transfer_ = read ? SdTransfer::Read : SdTransfer::Write;
    multiple_ = index == 18 || index == 25;
    next_block_ = block;
    register_data_.clear();
    // Countdowns left by an earlier transfer must not strike this one. New ones are set after
    // this, when command() calls misbehave_on().
    data_fault_in_ = vanish_in_ = -1;
    began_transfer_ = true;
    state_ = read ? State::Data : State::Receive;
    return answer(index, (uint32_t)s, false);
}

// Sends a register as a single block. Faults are looked up under 100 + index for application
// commands, so the SCR's is 151. The bytes are the card's own copy, which later changes to the
// registers do not touch.
SdResponse
SdCard::start_register_read(uint8_t index, std::vector<uint8_t> bytes, State s, bool app) {
    register_data_ = std::move(bytes);
    auto fault = register_faults_.find((app ? 100u : 0u) + index);
    register_outcome_ = fault == register_faults_.end() ? SdBlock::Ok : fault->second;
    transfer_ = SdTransfer::Read;
    multiple_ = false;
    began_transfer_ = true;
    state_ = State::Data;
    return answer(index, (uint32_t)s, app);
}

uint32_t SdCard::transfer_block_size() const {
    if (!register_data_.empty())
        return (uint32_t)register_data_.size();
    return is_block_addressed(options_.kind) ? kSdBlockSize : block_length_;
}

// Ends a transfer of one block or one register; a multiple-block transfer stays open for the next
// block.
void SdCard::finish_if_single() {
    if (multiple_)
        return;
    transfer_ = SdTransfer::None;
    state_ = State::Transfer;
}

// Delivers the next block or the pending register. For stored blocks `out` must have room for 512
// bytes whatever `size` says, because the store fills a whole block.
SdBlock SdCard::read_block(uint8_t* out, uint32_t size) {
    if (transfer_ != SdTransfer::Read || vanished_)
        return SdBlock::Missing;
    if (!register_data_.empty()) {
        // The register stays pending and the card stays in Data, so the host needs CMD12 to get
        // back to Transfer.
        if (register_outcome_ == SdBlock::Missing)
            return SdBlock::Missing;
        bool fits = size == register_data_.size() && register_outcome_ == SdBlock::Ok;
        std::memcpy(out, register_data_.data(), std::min<size_t>(size, register_data_.size()));
        // Must be emptied once sent, as a non-empty register_data_ is what marks a transfer as a
        // register read.
        register_data_.clear();
        finish_if_single();
        return fits ? SdBlock::Ok : SdBlock::BadCrc;
    }
    // A multiple-block read may run up to the end of the card; the block after the last never
    // comes, and the answer to CMD12 then reports the range error.
    if (next_block_ >= blocks_) {
        pending_errors_ |= kOutOfRange;
        return SdBlock::Missing;
    }
    uint64_t block = next_block_;
    // next_block_ is not advanced, so asking again fails on the same block until the transfer is
    // stopped.
    if (fail_read_.count(block)) {
        pending_errors_ |= kCardEccFailed;
        return SdBlock::Missing;
    }
    SdBlock mischief = block_mischief();
    if (mischief == SdBlock::Missing)
        return SdBlock::Missing;
    store_->read(block, out);
    counters_.blocks_read++;
    next_block_++;
    finish_if_single();
    // A corrupted block has still been read, counted and passed over, so a multiple-block read
    // goes on with the next one.
    if (size != transfer_block_size() || corrupt_read_.count(block) || mischief == SdBlock::BadCrc)
        return SdBlock::BadCrc;
    return SdBlock::Ok;
}

// Takes one block from the host. A block of another size, or beyond the end, is refused without
// being stored or moving next_block_.
SdBlock SdCard::write_block(const uint8_t* in, uint32_t size, uint64_t now) {
    if (transfer_ != SdTransfer::Write)
        return SdBlock::Missing;
    if (size != kSdBlockSize || next_block_ >= blocks_) {
        if (next_block_ >= blocks_)
            pending_errors_ |= kOutOfRange;
        finish_if_single();
        return SdBlock::BadCrc;
    }
    SdBlock mischief = block_mischief();
    if (mischief == SdBlock::Missing)
        return SdBlock::Missing; // never taken, never stored
    // Advanced before the refusals below, so a refused block leaves a gap and the next block of a
    // multiple write goes to the number after it.
    uint64_t block = next_block_++;
    if (fail_write_.count(block)) {
        pending_errors_ |= kError;
        finish_if_single();
        return SdBlock::BadCrc;
    }
    if (mischief == SdBlock::BadCrc) {
        finish_if_single(); // refused with an error CRC status, not stored
        return SdBlock::BadCrc;
    }
    store_->write(block, in);
    counters_.blocks_written++;
    // Programming times queue up: busy until cycle 1000, a block at cycle 400 and 300 cycles of
    // work give 1300. After a single write, state() reports Program until then.
    busy_until_ = std::max(busy_until_, now) + us_to_cycles(options_.timing.write_busy_us);
    finish_if_single();
    return SdBlock::Ok;
}

// Identification runs at no more than 400 kHz. After it the limit depends on family and timing
// mode; dual data rate does not change it.
uint32_t SdCard::max_clock_hz() const {
    if (state_ == State::Idle || state_ == State::Ready || state_ == State::Ident)
        return 400000;
    if (is_mmc(options_.kind))
        return high_speed_mode_ ? 52000000 : 26000000;
    return high_speed_mode_ ? 50000000 : 25000000;
}

} // namespace sim
