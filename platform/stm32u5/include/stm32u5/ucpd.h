#pragma once
// UCPD1, the USB Type-C and Power Delivery interface (non-secure alias). Bit names follow the
// reference manual's register descriptions; only what the power service and the simulated port
// use is named.

#include "reg.h"

typedef struct UCPD_Type {
    KovaReg32 CFGR1;      // 0x00 clocking, inter-frame gap, ordered sets, DMA, enable
    KovaReg32 CFGR2;      // 0x04
    KovaReg32 CFGR3;      // 0x08 trimming
    KovaReg32 CR;         // 0x0C CC lines, analog mode, transmit and receive control
    KovaReg32 IMR;        // 0x10 interrupt enables (same bit positions as SR)
    KovaReg32 SR;         // 0x14 status
    KovaReg32 ICR;        // 0x18 flag clear (same bit positions as SR)
    KovaReg32 TX_ORDSETR; // 0x1C the K-codes of the ordered set to send
    KovaReg32 TX_PAYSZR;  // 0x20 bytes to send
    KovaReg32 TXDR;       // 0x24 next byte to send
    KovaReg32 RX_ORDSETR; // 0x28 the ordered set received
    KovaReg32 RX_PAYSZR;  // 0x2C bytes received
    KovaReg32 RXDR;       // 0x30 next byte received
    KovaReg32 RX_ORDEXTR1;
    KovaReg32 RX_ORDEXTR2;
} UCPD_Type;

#define UCPD1_BASE 0x4000DC00u
#define UCPD1 ((UCPD_Type*)UCPD1_BASE)
#define UCPD_REGISTER_SPAN 0x400u

// CFGR1. Every field but UCPDEN, TXDMAEN and RXDMAEN is written only while UCPDEN is clear.
#define UCPD_CFGR1_HBITCLKDIV_SHIFT 0u // half-bit clock = UCPD clock / (HBITCLKDIV + 1)
#define UCPD_CFGR1_HBITCLKDIV_MASK (0x3Fu << UCPD_CFGR1_HBITCLKDIV_SHIFT)
#define UCPD_CFGR1_IFRGAP_SHIFT 6u // inter-frame gap in UCPD clocks, minus 1
#define UCPD_CFGR1_IFRGAP_MASK (0x1Fu << UCPD_CFGR1_IFRGAP_SHIFT)
#define UCPD_CFGR1_TRANSWIN_SHIFT 11u // transition window in half-bit clocks, minus 1
#define UCPD_CFGR1_TRANSWIN_MASK (0x1Fu << UCPD_CFGR1_TRANSWIN_SHIFT)
#define UCPD_CFGR1_PSC_SHIFT 17u // UCPD clock = kernel clock >> PSC_USBPDCLK
#define UCPD_CFGR1_PSC_MASK (0x7u << UCPD_CFGR1_PSC_SHIFT)
#define UCPD_CFGR1_RXORDSETEN_SHIFT 20u
#define UCPD_CFGR1_RXORDSETEN_MASK (0x1FFu << UCPD_CFGR1_RXORDSETEN_SHIFT)
#define UCPD_CFGR1_RXORDSETEN_SOP KOVA_BIT(20)
#define UCPD_CFGR1_RXORDSETEN_SOP1 KOVA_BIT(21)
#define UCPD_CFGR1_RXORDSETEN_SOP2 KOVA_BIT(22)
#define UCPD_CFGR1_RXORDSETEN_HRST KOVA_BIT(23)
#define UCPD_CFGR1_RXORDSETEN_CRST KOVA_BIT(24)
#define UCPD_CFGR1_TXDMAEN KOVA_BIT(29)
#define UCPD_CFGR1_RXDMAEN KOVA_BIT(30)
#define UCPD_CFGR1_UCPDEN KOVA_BIT(31)

// CFGR2.
#define UCPD_CFGR2_RXFILTDIS KOVA_BIT(0)
#define UCPD_CFGR2_FORCECLK KOVA_BIT(2)

// CR.
#define UCPD_CR_TXMODE_SHIFT 0u // 0 a packet from TX_ORDSETR and TXDR, 1 cable reset, 2 BIST
#define UCPD_CR_TXMODE_MASK (0x3u << UCPD_CR_TXMODE_SHIFT)
#define UCPD_CR_TXSEND KOVA_BIT(2)
#define UCPD_CR_TXHRST KOVA_BIT(3)
#define UCPD_CR_RXMODE KOVA_BIT(4)
#define UCPD_CR_PHYRXEN KOVA_BIT(5)
#define UCPD_CR_PHYCCSEL KOVA_BIT(6) // 0 CC1, 1 CC2 for the physical layer
#define UCPD_CR_ANASUBMODE_SHIFT 7u  // source current advertisement (source mode only)
#define UCPD_CR_ANASUBMODE_MASK (0x3u << UCPD_CR_ANASUBMODE_SHIFT)
#define UCPD_CR_ANAMODE KOVA_BIT(9) // 1 sink (Rd), 0 source (Rp)
#define UCPD_CR_CCENABLE_SHIFT 10u
#define UCPD_CR_CCENABLE_MASK (0x3u << UCPD_CR_CCENABLE_SHIFT)
#define UCPD_CR_CCENABLE_CC1 KOVA_BIT(10)
#define UCPD_CR_CCENABLE_CC2 KOVA_BIT(11)
#define UCPD_CR_FRSRXEN KOVA_BIT(16)
#define UCPD_CR_FRSTX KOVA_BIT(17)
#define UCPD_CR_CC1TCDIS KOVA_BIT(20) // Type-C detector of CC1 off
#define UCPD_CR_CC2TCDIS KOVA_BIT(21)

// SR, IMR (…IE) and ICR (…CF) share these positions.
#define UCPD_SR_TXIS KOVA_BIT(0)      // TXDR wants the next byte
#define UCPD_SR_TXMSGDISC KOVA_BIT(1) // transmission discarded: the line was busy receiving
#define UCPD_SR_TXMSGSENT KOVA_BIT(2)
#define UCPD_SR_TXMSGABT KOVA_BIT(3)
#define UCPD_SR_HRSTDISC KOVA_BIT(4)
#define UCPD_SR_HRSTSENT KOVA_BIT(5)
#define UCPD_SR_TXUND KOVA_BIT(6) // TXDR was empty when the next byte was due
#define UCPD_SR_RXNE KOVA_BIT(8)
#define UCPD_SR_RXORDDET KOVA_BIT(9)
#define UCPD_SR_RXHRSTDET KOVA_BIT(10)
#define UCPD_SR_RXOVR KOVA_BIT(11)
#define UCPD_SR_RXMSGEND KOVA_BIT(12)
#define UCPD_SR_RXERR KOVA_BIT(13) // with RXMSGEND: bad CRC, bad symbol or cut-off frame
#define UCPD_SR_TYPECEVT1 KOVA_BIT(14)
#define UCPD_SR_TYPECEVT2 KOVA_BIT(15)
#define UCPD_SR_VSTATE_CC1_SHIFT 16u // 0 open/Ra, 1 Rp default USB, 2 Rp 1.5 A, 3 Rp 3.0 A
#define UCPD_SR_VSTATE_CC2_SHIFT 18u
#define UCPD_SR_VSTATE_MASK 0x3u
#define UCPD_SR_FRSEVT KOVA_BIT(20)

// TX_ORDSETR: the K-code sets of the ordered sets, first symbol in the lowest bits.
#define UCPD_ORDSET_SOP 0x8E318u

// RX_ORDSETR.
#define UCPD_RX_ORDSETR_RXORDSET_MASK 0x7u // 0 SOP, 1 SOP', 2 SOP'', 3/4 debug, 5 cable reset
