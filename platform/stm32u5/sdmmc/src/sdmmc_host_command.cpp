// Sending a command and checking its response.
#include <sdmmc_host.h>

#include <stddef.h>

namespace {

// The command path always ends a command within 64 card clocks of it; this bound only ends the
// wait when the peripheral is not clocked at all (it is far beyond a command at 400 kHz).
constexpr uint32_t kCommandPolls = 1000000;

constexpr uint32_t kResponseFlags =
    SDMMC_STAR_CCRCFAIL | SDMMC_STAR_CTIMEOUT | SDMMC_STAR_CMDREND | SDMMC_STAR_CMDSENT;

// The index field of R2 and R3 responses is all ones; the others echo the command.
constexpr uint32_t kNoIndex = 0x3F;

struct StatusError {
    uint32_t status_bit;
    uint32_t error;
};

// Error bits of the card status (R1) and the code each one reports.
constexpr StatusError kStatusErrors[] = {
    {KOVA_BIT(31), SdmmcErrorAddrOutOfRange},
    {KOVA_BIT(30), SdmmcErrorAddrMisaligned},
    {KOVA_BIT(29), SdmmcErrorBlockLenErr},
    {KOVA_BIT(28), SdmmcErrorEraseSeqErr},
    {KOVA_BIT(27), SdmmcErrorBadEraseParam},
    {KOVA_BIT(26), SdmmcErrorWriteProtViolation},
    {KOVA_BIT(24), SdmmcErrorLockUnlockFailed},
    {KOVA_BIT(23), SdmmcErrorComCrcFailed},
    {KOVA_BIT(22), SdmmcErrorIllegalCmd},
    {KOVA_BIT(21), SdmmcErrorCardEccFailed},
    {KOVA_BIT(20), SdmmcErrorCcErr},
    {KOVA_BIT(19), SdmmcErrorGeneralUnknownErr},
    {KOVA_BIT(18), SdmmcErrorStreamReadUnderrun},
    {KOVA_BIT(17), SdmmcErrorStreamWriteOverrun},
    {KOVA_BIT(16), SdmmcErrorCidCsdOverwrite},
    {KOVA_BIT(15), SdmmcErrorWpEraseSkip},
    {KOVA_BIT(14), SdmmcErrorCardEccDisabled},
    {KOVA_BIT(13), SdmmcErrorEraseReset},
    {KOVA_BIT(3), SdmmcErrorAkeSeqErr},
};

// Waits for the command path to report an outcome; returns the flags seen, 0 when it never did.
uint32_t wait_outcome(SDMMC_Type* sdmmc, uint32_t wanted) {
    for (uint32_t polls = 0; polls < kCommandPolls; polls++) {
        uint32_t star = sdmmc->STAR;
        if (star & wanted)
            return star;
    }
    return 0;
}

// The common part of every response check: an outcome, no time-out, a valid CRC.
uint32_t wait_response(SDMMC_Type* sdmmc) {
    uint32_t star =
        wait_outcome(sdmmc, SDMMC_STAR_CCRCFAIL | SDMMC_STAR_CTIMEOUT | SDMMC_STAR_CMDREND);
    sdmmc->ICR = SDMMC_STAR_COMMAND_FLAGS;
    if (star == 0 || (star & SDMMC_STAR_CTIMEOUT))
        return SdmmcErrorCmdTimeout;
    if (star & SDMMC_STAR_CCRCFAIL)
        return SdmmcErrorCmdCrcFail;
    return SdmmcErrorNone;
}

} // namespace

void sdmmc_host_send_command(
    SDMMC_Type* sdmmc,
    uint32_t index,
    uint32_t argument,
    SdmmcResponse response,
    uint32_t options) {
    static const uint32_t waitresp[] = {
        SDMMC_CMDR_WAITRESP_NONE,
        SDMMC_CMDR_WAITRESP_SHORT,
        SDMMC_CMDR_WAITRESP_SHORT_NOCRC,
        SDMMC_CMDR_WAITRESP_LONG,
    };
    sdmmc->ICR = SDMMC_STAR_COMMAND_FLAGS;
    sdmmc->ARGR = argument;
    sdmmc->CMDR = (index & SDMMC_CMDR_CMDINDEX_MASK) | waitresp[response] |
                  (options & (SDMMC_CMDR_CMDTRANS | SDMMC_CMDR_CMDSTOP)) | SDMMC_CMDR_CPSMEN;
}

uint32_t sdmmc_host_card_status_errors(uint32_t status) {
    uint32_t errors = SdmmcErrorNone;
    for (const StatusError& e : kStatusErrors)
        if (status & e.status_bit)
            errors |= e.error;
    return errors;
}

uint32_t sdmmc_host_wait_sent(SDMMC_Type* sdmmc) {
    uint32_t star = wait_outcome(sdmmc, kResponseFlags);
    sdmmc->ICR = SDMMC_STAR_COMMAND_FLAGS;
    return (star & SDMMC_STAR_CMDSENT) ? SdmmcErrorNone : SdmmcErrorCmdTimeout;
}

uint32_t sdmmc_host_wait_r1(SDMMC_Type* sdmmc, uint32_t index, uint32_t* status) {
    uint32_t error = wait_response(sdmmc);
    if (error != SdmmcErrorNone)
        return error;
    if ((sdmmc->RESPCMDR & SDMMC_CMDR_CMDINDEX_MASK) != index)
        return SdmmcErrorCmdCrcFail;
    uint32_t card_status = sdmmc->RESPR[0];
    if (status != NULL)
        *status = card_status;
    return sdmmc_host_card_status_errors(card_status);
}

uint32_t sdmmc_host_wait_r2(SDMMC_Type* sdmmc, uint32_t words[4]) {
    uint32_t error = wait_response(sdmmc);
    if (error != SdmmcErrorNone)
        return error;
    for (uint32_t n = 0; n < 4; n++)
        words[n] = sdmmc->RESPR[n];
    return SdmmcErrorNone;
}

uint32_t sdmmc_host_wait_r3(SDMMC_Type* sdmmc, uint32_t* ocr) {
    uint32_t error = wait_response(sdmmc);
    if (error != SdmmcErrorNone)
        return error;
    if ((sdmmc->RESPCMDR & SDMMC_CMDR_CMDINDEX_MASK) != kNoIndex)
        return SdmmcErrorCmdCrcFail;
    *ocr = sdmmc->RESPR[0];
    return SdmmcErrorNone;
}

uint32_t sdmmc_host_wait_r6(SDMMC_Type* sdmmc, uint32_t index, uint16_t* rca) {
    uint32_t error = wait_response(sdmmc);
    if (error != SdmmcErrorNone)
        return error;
    if ((sdmmc->RESPCMDR & SDMMC_CMDR_CMDINDEX_MASK) != index)
        return SdmmcErrorCmdCrcFail;
    uint32_t response = sdmmc->RESPR[0];
    // R6 carries status bits 23, 22 and 19 in its bits 15, 14 and 13.
    uint32_t status = ((response & KOVA_BIT(15)) << 8) | ((response & KOVA_BIT(14)) << 8) |
                      ((response & KOVA_BIT(13)) << 6);
    error = sdmmc_host_card_status_errors(status);
    if (error == SdmmcErrorNone)
        *rca = (uint16_t)(response >> 16);
    return error;
}

uint32_t sdmmc_host_wait_r7(SDMMC_Type* sdmmc, uint32_t argument) {
    uint32_t error = wait_response(sdmmc);
    if (error != SdmmcErrorNone)
        return error;
    if ((sdmmc->RESPCMDR & SDMMC_CMDR_CMDINDEX_MASK) != 8)
        return SdmmcErrorCmdCrcFail;
    // The voltage accepted and the check pattern come back as sent.
    if ((sdmmc->RESPR[0] & 0xFFFu) != (argument & 0xFFFu))
        return SdmmcErrorInvalidVoltRange;
    return SdmmcErrorNone;
}
