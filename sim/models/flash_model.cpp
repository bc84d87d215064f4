// The embedded flash and its controller (see flash_model.h and flash_README.md).
#include "flash_model.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <stdexcept>

#include "../cpu/bus.h"
#include "../cpu/cpu.h"
#include "../cpu/machine.h"
#include "regs/flash.h"

// The flash contents as the firmware reads them, from 0x08000000 on (FLASH_MEMORY_BASE).
extern "C" uint8_t kova_sim_flash[4096u * 1024u];
uint8_t kova_sim_flash[4096u * 1024u];

namespace sim {

using namespace regs;

namespace {
constexpr uintptr_t kRegisters = FLASH_R_BASE, kMemory = FLASH_BASE, kSizeData = FLASHSIZE_BASE;
constexpr uint32_t kRegistersSize = FLASH_SPAN, kMemorySize = sizeof(kova_sim_flash);
constexpr uint32_t kPageSize = FLASH_PAGE_SIZE, kQuadWord = FLASH_QUAD_WORD_SIZE;
constexpr uint32_t kBurst = 8 * kQuadWord;
constexpr uint64_t kCyclesPerUs = kCpuHz / 1'000'000;

// Register offsets.
constexpr uint32_t kNsKeyr = FLASH_NSKEYR_OFFSET, kOptKeyr = FLASH_OPTKEYR_OFFSET,
                   kNsSr = FLASH_NSSR_OFFSET, kNsCr = FLASH_NSCR_OFFSET;
constexpr uint32_t kOptr = FLASH_OPTR_OFFSET;
constexpr uint32_t kWrp[4] = {
    FLASH_WRP1AR_OFFSET, FLASH_WRP1BR_OFFSET, FLASH_WRP2AR_OFFSET, FLASH_WRP2BR_OFFSET};

// Keys of the unlock sequences.
constexpr uint32_t kKey1 = FLASH_KEY1, kKey2 = FLASH_KEY2;
constexpr uint32_t kOptKey1 = FLASH_OPTKEY1, kOptKey2 = FLASH_OPTKEY2;

// NSSR
constexpr uint32_t kEop = FLASH_NSSR_EOP, kOperr = FLASH_NSSR_OPERR, kProgerr = FLASH_NSSR_PROGERR,
                   kWrperr = FLASH_NSSR_WRPERR;
constexpr uint32_t kPgaerr = FLASH_NSSR_PGAERR, kSizerr = FLASH_NSSR_SIZERR,
                   kPgserr = FLASH_NSSR_PGSERR, kOptwerr = FLASH_NSSR_OPTWERR;
constexpr uint32_t kBsy = FLASH_NSSR_BSY, kWdw = FLASH_NSSR_WDW;
constexpr uint32_t kClearable =
    kEop | kOperr | kProgerr | kWrperr | kPgaerr | kSizerr | kPgserr | kOptwerr;

// NSCR
constexpr uint32_t kPg = FLASH_NSCR_PG, kPer = FLASH_NSCR_PER, kMer1 = FLASH_NSCR_MER1,
                   kPnbShift = FLASH_NSCR_PNB_Pos;
constexpr uint32_t kPnbMask = FLASH_NSCR_PNB_Msk, kBker = FLASH_NSCR_BKER, kBwr = FLASH_NSCR_BWR,
                   kMer2 = FLASH_NSCR_MER2;
constexpr uint32_t kStrt = FLASH_NSCR_STRT, kOptStrt = FLASH_NSCR_OPTSTRT,
                   kEopie = FLASH_NSCR_EOPIE, kErrie = FLASH_NSCR_ERRIE;
constexpr uint32_t kOblLaunch = FLASH_NSCR_OBL_LAUNCH, kOptLock = FLASH_NSCR_OPTLOCK,
                   kLock = FLASH_NSCR_LOCK;
constexpr uint32_t kPlainBits =
    kPg | kPer | kMer1 | kPnbMask | kBker | kBwr | kMer2 | kEopie | kErrie;
constexpr uint32_t kLockBits = kLock | kOptLock;

// OPTR
constexpr uint32_t kRdpMask = FLASH_OPTR_RDP_Msk, kSwapBank = FLASH_OPTR_SWAP_BANK;

// The contents survive the model (a reset keeps the flash); this is the swap state they are laid
// out for, so that a model started with another SWAP_BANK can move the banks to their places.
bool g_contents_valid = false;
bool g_contents_swapped = false;

uint32_t decode_size(uint16_t value) {
    uint32_t kb = (value == 0xFFFF || value == 0) ? 4096 : value;
    if (kb > 4096 || kb % 16 != 0)
        throw std::invalid_argument("flash model: the size register must be 0, 0xFFFF or a whole "
                                    "number of 16 KB up to 4096");
    return kb * 1024;
}

uint32_t merge(uint32_t old_word, uint32_t offset, uint32_t width, uint32_t value) {
    if (width == 4)
        return value;
    uint32_t shift = 8 * (offset & 3), mask = ((1u << (8 * width)) - 1) << shift;
    return (old_word & ~mask) | ((value << shift) & mask);
}

uint32_t extract(uint32_t word, uint32_t offset, uint32_t width) {
    if (width == 4)
        return word;
    return (word >> (8 * (offset & 3))) & ((1u << (8 * width)) - 1);
}
} // namespace

FlashModel::FlashModel(Machine& machine, FlashModelOptions options)
    : machine_(machine), options_(std::move(options)),
      size_bytes_(decode_size(options_.size_register)), bank_bytes_(size_bytes_ / 2),
      programmed_(options_.option_bytes), loaded_(options_.option_bytes),
      pending_(options_.option_bytes), swapped_(options_.option_bytes.optr & kSwapBank),
      nscr_(kLockBits) {
    if (options_.keep_contents && g_contents_valid) {
        if (swapped_ != g_contents_swapped)
            std::swap_ranges(
                kova_sim_flash, kova_sim_flash + bank_bytes_, kova_sim_flash + bank_bytes_);
    } else {
        std::memset(kova_sim_flash, 0xFF, sizeof(kova_sim_flash));
        // A missing file is a fresh chip.
        if (!options_.file.empty())
            load(options_.file);
    }
    g_contents_valid = true;
    g_contents_swapped = swapped_;
    attach();
}

FlashModel::~FlashModel() {
    if (pending_event_)
        machine_.cancel(pending_event_);
    detach();
    if (!options_.file.empty() && !save(options_.file))
        std::fprintf(stderr, "flash model: cannot write %s\n", options_.file.c_str());
}

void FlashModel::attach() {
    Bus& bus = machine_.bus();
    bus.attach(
        kRegisters,
        kRegistersSize,
        BusDevice{
            [this](uint32_t offset, uint32_t width) { return read_register(offset, width); },
            [this](uint32_t offset, uint32_t width, uint32_t value) {
                write_register(offset, width, value);
            }});
    bus.attach(
        kMemory,
        kMemorySize,
        BusDevice{
            [this](uint32_t offset, uint32_t width) { return read_memory(offset, width); },
            [this](uint32_t offset, uint32_t width, uint32_t value) {
                write_memory(offset, width, value);
            }});
    bus.attach(
        kSizeData,
        4,
        BusDevice{
            [this](uint32_t offset, uint32_t width) {
                return extract(options_.size_register, offset, width);
            },
            [](uint32_t, uint32_t, uint32_t) {}});
}

// Afterwards the ranges behave like unclaimed addresses again.
void FlashModel::detach() {
    Bus& bus = machine_.bus();
    for (auto [base, size] :
         {std::pair{kRegisters, kRegistersSize}, {kMemory, kMemorySize}, {kSizeData, 4u}}) {
        bus.attach(
            base,
            size,
            BusDevice{
                [&bus, base = base](uint32_t offset, uint32_t width) {
                    return bus.stored(base + offset, width);
                },
                [&bus, base = base](uint32_t offset, uint32_t width, uint32_t value) {
                    bus.store(base + offset, width, value);
                }});
    }
}

// ---- contents ----------------------------------------------------------------------------------

const uint8_t* FlashModel::contents() const {
    return kova_sim_flash;
}

uint32_t FlashModel::view_offset(uint32_t bank, uint32_t page) const {
    bool upper = (bank == 2) != swapped_;
    return (upper ? bank_bytes_ : 0) + page * kPageSize;
}

uint32_t FlashModel::bank_of(uint32_t offset) const {
    bool upper = offset >= bank_bytes_;
    return upper != swapped_ ? 2 : 1;
}

bool FlashModel::save(const std::string& path) const {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (uint32_t bank : {1u, 2u})
        out.write(
            reinterpret_cast<const char*>(kova_sim_flash + view_offset(bank, 0)), bank_bytes_);
    return bool(out);
}

bool FlashModel::load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::vector<char> image(size_bytes_, char(0xFF));
    in.read(image.data(), image.size());
    for (uint32_t bank : {1u, 2u})
        std::memcpy(
            kova_sim_flash + view_offset(bank, 0),
            image.data() + (bank - 1) * bank_bytes_,
            bank_bytes_);
    return true;
}

uint32_t FlashModel::read_memory(uint32_t offset, uint32_t width) const {
    uint32_t value = 0;
    for (uint32_t i = 0; i < width; i++)
        value |= uint32_t(kova_sim_flash[offset + i]) << (8 * i);
    return value;
}

// ---- registers ---------------------------------------------------------------------------------

uint32_t FlashModel::status() const {
    uint32_t s = nssr_;
    if (busy_ || stuck_busy_)
        s |= kBsy;
    if (buffer_.active || stuck_buffer_)
        s |= kWdw;
    return s;
}

bool FlashModel::locked() const {
    return nscr_ & kLock;
}

uint32_t FlashModel::read_register(uint32_t offset, uint32_t width) {
    uint32_t word_offset = offset & ~3u, word;
    switch (word_offset) {
    case kNsKeyr:
    case kOptKeyr:
        word = 0;
        break; // write-only
    case kNsSr:
        word = status();
        break;
    case kNsCr:
        word = nscr_;
        break;
    case kOptr:
        word = pending_.optr;
        break;
    default: {
        auto wrp = std::find(std::begin(kWrp), std::end(kWrp), word_offset);
        word = wrp != std::end(kWrp) ? pending_.wrp[wrp - std::begin(kWrp)]
                                     : machine_.bus().stored(kRegisters + word_offset, 4);
    }
    }
    return extract(word, offset, width);
}

void FlashModel::write_register(uint32_t offset, uint32_t width, uint32_t value) {
    uint32_t word_offset = offset & ~3u;
    uint32_t word = merge(read_register(word_offset, 4), offset, width, value);
    bool options_open = !(nscr_ & kLock) && !(nscr_ & kOptLock) && !busy_;
    switch (word_offset) {
    case kNsKeyr:
        write_key(word);
        return;
    case kOptKeyr:
        write_option_key(word);
        return;
    case kNsSr:
        nssr_ &= ~(word & kClearable);
        return;
    case kNsCr:
        write_control(word);
        return;
    case kOptr:
        if (options_open)
            pending_.optr = word;
        return;
    default: {
        auto wrp = std::find(std::begin(kWrp), std::end(kWrp), word_offset);
        if (wrp == std::end(kWrp)) {
            machine_.bus().store(kRegisters + word_offset, 4, word);
        } else if (options_open) {
            pending_.wrp[wrp - std::begin(kWrp)] = word;
        }
    }
    }
}

// Keys are taken only while the register is locked; a value out of sequence keeps it locked
// until the next reset.
void FlashModel::write_key(uint32_t value) {
    if (!(nscr_ & kLock) || key_blocked_)
        return;
    if (key_stage_ == 0 && value == kKey1) {
        key_stage_ = 1;
    } else if (key_stage_ == 1 && value == kKey2) {
        key_stage_ = 0;
        nscr_ &= ~kLock;
        counted_unlock();
    } else {
        key_blocked_ = true;
    }
}

void FlashModel::write_option_key(uint32_t value) {
    if ((nscr_ & kLock) || !(nscr_ & kOptLock) || option_key_blocked_)
        return;
    if (option_key_stage_ == 0 && value == kOptKey1) {
        option_key_stage_ = 1;
    } else if (option_key_stage_ == 1 && value == kOptKey2) {
        option_key_stage_ = 0;
        nscr_ &= ~kOptLock;
    } else {
        option_key_blocked_ = true;
    }
}

void FlashModel::counted_unlock() {
    if (busy_at_unlock_ && --busy_at_unlock_ == 0)
        stuck_busy_ = true;
    if (buffer_at_unlock_ && --buffer_at_unlock_ == 0)
        stuck_buffer_ = true;
}

void FlashModel::write_control(uint32_t value) {
    // Setting a lock is always taken; anything else needs the register unlocked.
    uint32_t locks = value & kLockBits;
    if (nscr_ & kLock)
        return;
    if (busy_ || stuck_busy_) {
        // The controller refuses changes in the middle of an operation.
        if ((value & kPlainBits) != (nscr_ & kPlainBits) || (value & (kOptStrt | kOblLaunch)) ||
            ((value & kStrt) && !(nscr_ & kStrt)))
            nssr_ |= kPgserr;
        nscr_ |= locks;
        return;
    }
    nscr_ = (nscr_ & ~kPlainBits) | (value & kPlainBits) | locks;
    if (nscr_ & kLock)
        return;
    if ((value & kOblLaunch) && !(nscr_ & kOptLock)) {
        launch_option_load();
    } else if ((value & kOptStrt) && !(nscr_ & kOptLock)) {
        start_option_bytes();
    } else if (value & kStrt) {
        start_erase();
    }
}

// ---- operations --------------------------------------------------------------------------------

void FlashModel::fail(uint32_t errors) {
    nssr_ |= errors;
    buffer_ = Buffer{};
}

void FlashModel::begin(FlashOperation op, uint32_t us, std::function<void(double)> finish) {
    op.start_cycle = machine_.cycles();
    op.end_cycle = 0;
    op.errors = 0;
    operations_.push_back(op);
    busy_ = true;
    uint32_t errors = 0;
    if (error_at_operation_ && --error_at_operation_ == 0)
        errors = injected_errors_;
    if (hang_at_operation_ && --hang_at_operation_ == 0)
        return; // BSY for ever
    size_t index = operations_.size() - 1;
    uint64_t duration = us * kCyclesPerUs;
    running_duration_ = duration;
    running_ = finish;
    // The end is the cycle the operation is due to end, whenever the CPU next looks.
    pending_event_ =
        machine_.schedule(duration, [this, index, errors, finish, end = op.start_cycle + duration] {
            pending_event_ = 0;
            running_ = nullptr;
            busy_ = false;
            nscr_ &= ~(kStrt | kOptStrt);
            FlashOperation& done = operations_[index];
            done.end_cycle = end;
            if (errors) {
                nssr_ |= errors;
                done.errors = errors;
                return;
            }
            finish(1.0);
            if (nscr_ & kEopie)
                nssr_ |= kEop;
        });
}

void FlashModel::cut_power() {
    if (!pending_event_)
        return;
    machine_.cancel(pending_event_);
    pending_event_ = 0;
    FlashOperation& op = operations_.back();
    uint64_t now = machine_.cycles();
    uint64_t due = op.start_cycle + running_duration_;
    running_(now >= due ? 1.0 : double(now - op.start_cycle) / double(running_duration_));
    running_ = nullptr;
    op.end_cycle = now;
    busy_ = false;
}

void FlashModel::start_erase() {
    // Mass erase is not modelled: only a page erase alone is a valid request.
    if (buffer_.active || stuck_buffer_ || (nscr_ & (kPg | kPer | kMer1 | kMer2)) != kPer) {
        fail(kPgserr);
        return;
    }
    uint32_t bank = (nscr_ & kBker) ? 2 : 1;
    uint32_t page = (nscr_ & kPnbMask) >> kPnbShift;
    if (page >= bank_bytes_ / kPageSize) {
        fail(kOperr);
        return;
    }
    if (write_protected(bank, page)) {
        fail(kWrperr);
        return;
    }
    nscr_ |= kStrt;
    begin(
        FlashOperation{FlashOperation::PageErase, bank, page, 0},
        options_.timing.page_erase_us,
        [this, bank, page](double share) {
            // A cut erase has set the cells it reached.
            std::memset(kova_sim_flash + view_offset(bank, page), 0xFF, size_t(kPageSize * share));
        });
}

void FlashModel::write_memory(uint32_t offset, uint32_t width, uint32_t value) {
    if (stuck_buffer_)
        return; // swallowed by a buffer that never drains
    if (width != 4) {
        fail(kSizerr);
        return;
    }
    if ((nscr_ & kLock) || !(nscr_ & kPg) || (nscr_ & (kPer | kMer1 | kMer2)) || busy_ ||
        stuck_busy_ || offset >= size_bytes_) {
        fail(kPgserr);
        return;
    }
    if (!buffer_.active) {
        bool burst = nscr_ & kBwr;
        if (offset % (burst ? kBurst : kQuadWord) != 0) {
            fail(kPgaerr);
            return;
        }
        buffer_ = Buffer{true, burst, offset, {}};
    } else if (offset != buffer_.offset + 4 * buffer_.words.size()) {
        fail(kPgaerr);
        return;
    }
    buffer_.words.push_back(value);
    if (buffer_.words.size() * 4 == (buffer_.burst ? kBurst : kQuadWord))
        start_program();
}

void FlashModel::start_program() {
    Buffer buffer = std::move(buffer_);
    buffer_ = Buffer{};
    if (buffer_at_handover_ && --buffer_at_handover_ == 0) {
        stuck_buffer_ = true;
        return;
    }
    uint32_t bank = bank_of(buffer.offset);
    uint32_t page = (buffer.offset % bank_bytes_) / kPageSize;
    if (write_protected(bank, page)) {
        fail(kWrperr);
        return;
    }
    std::vector<uint8_t> data(buffer.words.size() * 4);
    std::memcpy(data.data(), buffer.words.data(), data.size());
    // Each quad-word carries its own ECC: it must be erased, unless it is overwritten with zeros.
    for (size_t q = 0; q < data.size(); q += kQuadWord) {
        const uint8_t* target = kova_sim_flash + buffer.offset + q;
        bool erased = std::all_of(target, target + kQuadWord, [](uint8_t b) { return b == 0xFF; });
        bool zeros = std::all_of(&data[q], &data[q] + kQuadWord, [](uint8_t b) { return b == 0; });
        if (!erased && !zeros) {
            fail(kProgerr);
            return;
        }
    }
    FlashOperation op{
        buffer.burst ? FlashOperation::Burst : FlashOperation::QuadWord,
        bank,
        page,
        uint32_t(kMemory + buffer.offset)};
    uint32_t us = buffer.burst ? options_.timing.burst_us : options_.timing.quad_word_us;
    begin(op, us, [offset = buffer.offset, data = std::move(data)](double share) {
        // Programming can only clear bits; a cut one has programmed the words it reached.
        size_t bytes = size_t(data.size() / 4 * share) * 4;
        for (size_t i = 0; i < bytes; i++)
            kova_sim_flash[offset + i] &= data[i];
    });
}

void FlashModel::start_option_bytes() {
    // Read-out protection levels are not modelled: changing RDP is refused.
    if ((pending_.optr & kRdpMask) != (loaded_.optr & kRdpMask)) {
        fail(kOptwerr);
        return;
    }
    nscr_ |= kOptStrt;
    begin(
        FlashOperation{FlashOperation::OptionBytes, 0, 0, 0},
        options_.timing.option_bytes_us,
        [this](double share) {
            // The option bytes change as a whole or not at all.
            if (share >= 1.0)
                programmed_ = pending_;
        });
}

// The option-byte load resets the device; the next model starts with programmed_option_bytes().
void FlashModel::launch_option_load() {
    loaded_ = programmed_;
    option_load_launched_ = true;
    machine_.cpu().request_reset();
}

bool FlashModel::write_protected(uint32_t bank, uint32_t page) const {
    for (uint32_t area = 0; area < 2; area++) {
        uint32_t wrp = loaded_.wrp[(bank - 1) * 2 + area];
        uint32_t first = (wrp & FLASH_WRP1AR_WRP1A_PSTRT_Msk) >> FLASH_WRP1AR_WRP1A_PSTRT_Pos;
        uint32_t last = (wrp & FLASH_WRP1AR_WRP1A_PEND_Msk) >> FLASH_WRP1AR_WRP1A_PEND_Pos;
        if (first <= last && page >= first && page <= last)
            return true;
    }
    return false;
}

// ---- faults ------------------------------------------------------------------------------------

void FlashModel::inject(FlashFault fault, unsigned nth) {
    switch (fault) {
    case FlashFault::BusyNow:
        stuck_busy_ = true;
        break;
    case FlashFault::BusyAtUnlock:
        busy_at_unlock_ = nth;
        break;
    case FlashFault::OperationHangs:
        hang_at_operation_ = nth;
        break;
    case FlashFault::BufferStuckAtUnlock:
        buffer_at_unlock_ = nth;
        break;
    case FlashFault::BufferNeverDrains:
        buffer_at_handover_ = nth;
        break;
    }
}

void FlashModel::inject_error(uint32_t errors, unsigned nth) {
    injected_errors_ = errors & kClearable & ~kEop;
    error_at_operation_ = nth;
}

} // namespace sim
