// Block transfers: the internal DMA moves the data, the SDMMC1 interrupt reports the end of the
// transfer on an event flag, and buffers the DMA cannot take go through a bounce buffer.
#include "sdmmc_internal.h"

#include <hal/kova_hal_interrupt.h>
#include <kova/core/check.h>
#include <kova/core/log.h>
#include <kova/core/thread.h>

#include <string.h>

#define SDMMC_DATA_ERRORS                                                                          \
    (SDMMC_STAR_DCRCFAIL | SDMMC_STAR_DTIMEOUT | SDMMC_STAR_TXUNDERR | SDMMC_STAR_RXOVERR)
#define SDMMC_DATA_IRQS (SDMMC_DATA_ERRORS | SDMMC_STAR_DATAEND)
// DLENR is 25 bits wide: the largest whole number of blocks one transfer can move.
#define SDMMC_MAX_BLOCKS_PER_TRANSFER (SDMMC_DLENR_MAX / SDMMC_BLOCK_SIZE)

static void sdmmc_signal(SdMmcDmaContext* context, uint32_t event) {
    if (context->event != NULL)
        kova_event_flag_set(context->event, event);
    else
        context->event_flags = context->event_flags | event;
}

static uint32_t sdmmc_data_error_codes(uint32_t star) {
    uint32_t error = KovaHalSdErrorNone;
    if (star & SDMMC_STAR_DCRCFAIL)
        error |= KovaHalSdErrorDataCrcFail;
    if (star & SDMMC_STAR_DTIMEOUT)
        error |= KovaHalSdErrorDataTimeout;
    if (star & SDMMC_STAR_TXUNDERR)
        error |= KovaHalSdErrorTxUnderrun;
    if (star & SDMMC_STAR_RXOVERR)
        error |= KovaHalSdErrorRxOverrun;
    return error;
}

static bool sdmmc_transfer_is_multiple(SdMmcTransfer transfer) {
    return transfer == SdMmcTransferReadMultiple || transfer == SdMmcTransferWriteMultiple;
}

static void sdmmc_irq_handler(void* context_pointer) {
    SdMmcDmaContext* context = (SdMmcDmaContext*)context_pointer;
    uint32_t star = sdmmc_host_status(SDMMC1);
    if ((star & SDMMC_STAR_DATAEND) && context->state != SdMmcTransferNone) {
        sdmmc_host_clear(SDMMC1, SDMMC_STAR_DATAEND);
        sdmmc_host_irq_disable(SDMMC1, SDMMC_DATA_IRQS);
        sdmmc_host_stop_data(SDMMC1);
        sdmmc_host_idma_stop(SDMMC1);
        bool multiple = sdmmc_transfer_is_multiple(context->state);
        context->state = SdMmcTransferNone;
        if (multiple) {
            // The card streams blocks until told to stop.
            uint32_t error = sdmmc_cmd_stop_transmission(SDMMC1);
            if (error != KovaHalSdErrorNone) {
                context->error = context->error | error;
                sdmmc_signal(context, SDMMC_EVENT_ERROR);
            }
        }
        sdmmc_host_clear(SDMMC1, SDMMC_STAR_DATA_FLAGS);
        sdmmc_signal(context, SDMMC_EVENT_COMPLETE);
    }
    if (star & SDMMC_DATA_ERRORS) {
        context->error = context->error | sdmmc_data_error_codes(star);
        sdmmc_host_clear(SDMMC1, SDMMC_DATA_ERRORS);
        context->error = context->error | sdmmc_cmd_stop_transmission(SDMMC1);
        if (context->state != SdMmcTransferNone) {
            sdmmc_host_irq_disable(SDMMC1, SDMMC_DATA_IRQS);
            sdmmc_host_idma_stop(SDMMC1);
            context->state = SdMmcTransferNone;
            sdmmc_signal(context, SDMMC_EVENT_ERROR);
        }
    }
}

// Waits for the completion or the error event; the result is the transfer's error, or
// KovaHalSdErrorTimeout.
static uint32_t sdmmc_wait_transfer_end(uint32_t timeout_ms) {
    uint32_t events;
    if (sdmmc_dma.event != NULL) {
        events = kova_event_flag_wait(
            sdmmc_dma.event,
            SDMMC_EVENT_COMPLETE | SDMMC_EVENT_ERROR,
            KovaFlagWaitAny,
            kova_ms_to_ticks(timeout_ms));
        if (events & KovaFlagError)
            return KovaHalSdErrorTimeout;
    } else {
        KovaHalCortexDeadline deadline;
        kova_hal_cortex_deadline_start(&deadline, (uint64_t)timeout_ms * 1000u);
        while (!(sdmmc_dma.event_flags & (SDMMC_EVENT_COMPLETE | SDMMC_EVENT_ERROR))) {
            if (kova_hal_cortex_deadline_expired(&deadline))
                return KovaHalSdErrorTimeout;
        }
        events = sdmmc_dma.event_flags;
        sdmmc_dma.event_flags = 0;
    }
    if (events & SDMMC_EVENT_ERROR)
        return sdmmc_dma.error != KovaHalSdErrorNone ? sdmmc_dma.error
                                                     : (uint32_t)KovaHalSdErrorGeneralUnknownErr;
    return KovaHalSdErrorNone;
}

// Leaves the peripheral ready for the next transfer after one that did not end normally.
static void sdmmc_abandon_transfer(void) {
    sdmmc_host_irq_disable(SDMMC1, SDMMC_DATA_IRQS);
    sdmmc_dma.state = SdMmcTransferNone;
    sdmmc_host_stop_data(SDMMC1);
    sdmmc_host_idma_stop(SDMMC1);
    sdmmc_host_clear(SDMMC1, SDMMC_STAR_DATA_FLAGS);
}

static uint32_t sdmmc_card_address(uint32_t block) {
    bool block_addressed = sdmmc_card.info.type == KovaHalSdTypeHCXC ||
                           sdmmc_card.info.type == KovaHalSdTypeMMCHighCapacity;
    return block_addressed ? block : block * SDMMC_BLOCK_SIZE;
}

// One DMA transfer of `count` blocks; `buffer` must be word aligned.
static uint32_t
sdmmc_blocks_dma(bool write, uint8_t* buffer, uint32_t block, uint32_t count, uint32_t timeout_ms) {
    if ((uintptr_t)buffer & 3u) {
        if (write)
            kova_crash("sdmmc_write_blocks_dma: data pointer is not aligned");
        kova_crash("sdmmc_read_blocks_dma: data pointer is not aligned");
    }
    uint32_t size = count * SDMMC_BLOCK_SIZE;
    if (write) {
        sdmmc_dma.tx_buffer = buffer;
        sdmmc_dma.tx_size = size;
        sdmmc_dma.state = count > 1 ? SdMmcTransferWriteMultiple : SdMmcTransferWriteSingle;
    } else {
        sdmmc_dma.rx_buffer = buffer;
        sdmmc_dma.rx_size = size;
        sdmmc_dma.state = count > 1 ? SdMmcTransferReadMultiple : SdMmcTransferReadSingle;
    }
    sdmmc_dma.error = KovaHalSdErrorNone;
    sdmmc_dma.event_flags = 0;
    if (sdmmc_dma.event != NULL)
        kova_event_flag_clear(sdmmc_dma.event, SDMMC_EVENT_COMPLETE | SDMMC_EVENT_ERROR);

    SdmmcDataConfig data = {SDMMC_DATA_TIMEOUT_CLOCKS, size, SDMMC_BLOCK_SIZE, !write};
    sdmmc_host_arm_data(SDMMC1, &data);
    sdmmc_host_idma_start(SDMMC1, buffer);
    sdmmc_host_clear(SDMMC1, SDMMC_STAR_DATA_FLAGS);

    uint32_t address = sdmmc_card_address(block);
    uint32_t error;
    if (write)
        error = count > 1 ? sdmmc_cmd_write_multi_block(SDMMC1, address)
                          : sdmmc_cmd_write_single_block(SDMMC1, address);
    else
        error = count > 1 ? sdmmc_cmd_read_multi_block(SDMMC1, address)
                          : sdmmc_cmd_read_single_block(SDMMC1, address);
    if (error != KovaHalSdErrorNone) {
        if (write)
            KOVA_LOG_E(
                SDMMC_TAG,
                "SDMMC_CmdWriteSingle/MultiBlock failed with error 0x%08x",
                (unsigned)error);
        else
            KOVA_LOG_E(
                SDMMC_TAG,
                "SDMMC_CmdReadSingle/MultiBlock failed with error 0x%08x",
                (unsigned)error);
        sdmmc_abandon_transfer();
        return error;
    }
    // Only now may the interrupt come: after a multiple-block transfer it sends CMD12, which
    // clears the command flags, and a thread that lost the CPU while the transfer ran would then
    // never see the response it waits for. An end or error that came meanwhile stays flagged and
    // raises the interrupt as soon as it is unmasked.
    sdmmc_host_irq_enable(SDMMC1, SDMMC_DATA_IRQS);

    error = sdmmc_wait_transfer_end(timeout_ms);
    if (error == KovaHalSdErrorTimeout) {
        KOVA_LOG_E(
            SDMMC_TAG,
            "DMA operation timeout for %lu blocks at 0x%08lx",
            (unsigned long)count,
            (unsigned long)block);
        sdmmc_abandon_transfer();
        return error;
    }
    if (error != KovaHalSdErrorNone) {
        KOVA_LOG_E(
            SDMMC_TAG,
            "DMA operation error 0x%08x for %lu blocks at 0x%08lx",
            (unsigned)error,
            (unsigned long)count,
            (unsigned long)block);
        sdmmc_abandon_transfer();
        return error;
    }

    // The card may still be programming; it is the next command's problem only if it is not done
    // within the caller's whole time-out.
    if (sdmmc_wait_for_transfer_state((uint64_t)timeout_ms * 1000u) != KovaHalSdErrorNone)
        KOVA_LOG_E(
            SDMMC_TAG,
            "sdmmc_wait_for_transfer_state failed after DMA for %lu blocks at 0x%08lx",
            (unsigned long)count,
            (unsigned long)block);
    return KovaHalSdErrorNone;
}

static bool sdmmc_move_blocks(
    bool write, uint8_t* buffer, uint32_t block, uint32_t count, uint32_t timeout_ms) {
    if (count == 0)
        return true;
    if ((uint64_t)block + count > sdmmc_card.info.logical_block_count) {
        KOVA_LOG_E(SDMMC_TAG, "Address out of range");
        return false;
    }
    sdmmc_host_irq_disable(SDMMC1, SDMMC_DATA_IRQS);
    sdmmc_host_clear(SDMMC1, SDMMC_STAR_DATA_FLAGS);
    kova_hal_interrupt_set_isr(KovaHalInterruptIdSdMmc1, sdmmc_irq_handler, &sdmmc_dma);

    uint32_t error = KovaHalSdErrorNone;
    while (count > 0 && error == KovaHalSdErrorNone) {
        uint32_t blocks;
        if (((uintptr_t)buffer & 3u) == 0) {
            blocks = count < SDMMC_MAX_BLOCKS_PER_TRANSFER ? count : SDMMC_MAX_BLOCKS_PER_TRANSFER;
            error = sdmmc_blocks_dma(write, buffer, block, blocks, timeout_ms);
        } else {
            // The DMA moves whole words from word addresses only.
            uint32_t bounce[SDMMC_BLOCK_SIZE / sizeof(uint32_t)];
            blocks = 1;
            if (write)
                memcpy(bounce, buffer, SDMMC_BLOCK_SIZE);
            error = sdmmc_blocks_dma(write, (uint8_t*)bounce, block, 1, timeout_ms);
            if (!write && error == KovaHalSdErrorNone)
                memcpy(buffer, bounce, SDMMC_BLOCK_SIZE);
        }
        buffer += blocks * SDMMC_BLOCK_SIZE;
        block += blocks;
        count -= blocks;
    }

    if (error != KovaHalSdErrorNone) {
        sdmmc_card.card_alive = false;
        sdmmc_host_clear(SDMMC1, SDMMC_STAR_DATA_FLAGS);
    }
    kova_hal_interrupt_set_isr(KovaHalInterruptIdSdMmc1, NULL, NULL);
    return error == KovaHalSdErrorNone;
}

bool kova_hal_sdmmc_read_blocks(void* buffer, uint32_t block, uint32_t count, uint32_t timeout_ms) {
    return sdmmc_move_blocks(false, (uint8_t*)buffer, block, count, timeout_ms);
}

bool kova_hal_sdmmc_write_blocks(
    const void* buffer, uint32_t block, uint32_t count, uint32_t timeout_ms) {
    // The DMA only reads the buffer of a write.
    return sdmmc_move_blocks(true, (uint8_t*)(uintptr_t)buffer, block, count, timeout_ms);
}
