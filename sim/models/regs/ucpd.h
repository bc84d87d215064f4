#pragma once
// The models' own view of UCPD1, the USB Power Delivery interface (see rcc.h for the conventions;
// the vendor shortens the manual's register names: CFG1 for CFGR1, TX_ORDSET for TX_ORDSETR).
#include <cstdint>

namespace sim::regs {

constexpr uint32_t UCPD1_BASE = 0x4000DC00u;
constexpr uint32_t UCPD_SPAN = 0x400u;
// The SOP ordered set as TX_ORDSET sends it: Sync-1, Sync-1, Sync-1, Sync-2, first in the low
// five bits.
constexpr uint32_t UCPD_ORDSET_SOP = 0x18u | 0x18u << 5 | 0x18u << 10 | 0x11u << 15;

constexpr uint32_t UCPD_CFG1_OFFSET = 0x00u;
constexpr uint32_t UCPD_CFG2_OFFSET = 0x04u;
constexpr uint32_t UCPD_CFG3_OFFSET = 0x08u;
constexpr uint32_t UCPD_CR_OFFSET = 0x0Cu;
constexpr uint32_t UCPD_IMR_OFFSET = 0x10u;
constexpr uint32_t UCPD_SR_OFFSET = 0x14u;
constexpr uint32_t UCPD_ICR_OFFSET = 0x18u;
constexpr uint32_t UCPD_TX_ORDSET_OFFSET = 0x1Cu;
constexpr uint32_t UCPD_TX_PAYSZ_OFFSET = 0x20u;
constexpr uint32_t UCPD_TXDR_OFFSET = 0x24u;
constexpr uint32_t UCPD_RX_ORDSET_OFFSET = 0x28u;
constexpr uint32_t UCPD_RX_PAYSZ_OFFSET = 0x2Cu;
constexpr uint32_t UCPD_RXDR_OFFSET = 0x30u;

// CFG1 RXORDSETEN: the ordered sets the receiver takes, bit 0 SOP, 1 SOP', 2 SOP'', 3 hard reset.
constexpr uint32_t UCPD_CFG1_RXORDSETEN_0 = 1u << 20;
constexpr uint32_t UCPD_CFG1_RXORDSETEN_3 = 1u << 23;
constexpr uint32_t UCPD_CFG1_TXDMAEN = 1u << 29;
constexpr uint32_t UCPD_CFG1_RXDMAEN = 1u << 30;
constexpr uint32_t UCPD_CFG1_UCPDEN = 1u << 31;

constexpr uint32_t UCPD_CR_TXSEND = 1u << 2;
constexpr uint32_t UCPD_CR_TXHRST = 1u << 3;
constexpr uint32_t UCPD_CR_PHYRXEN = 1u << 5;
constexpr uint32_t UCPD_CR_PHYCCSEL = 1u << 6; // the PHY on CC2 (else CC1)
constexpr uint32_t UCPD_CR_ANAMODE = 1u << 9;  // sink
// CCENABLE: bit 0 CC1's analog front end, bit 1 CC2's.
constexpr uint32_t UCPD_CR_CCENABLE_0 = 1u << 10;
constexpr uint32_t UCPD_CR_CCENABLE_1 = 1u << 11;
constexpr uint32_t UCPD_CR_CC1TCDIS = 1u << 20;
constexpr uint32_t UCPD_CR_CC2TCDIS = 1u << 21;

constexpr uint32_t UCPD_SR_TXIS = 1u << 0;
constexpr uint32_t UCPD_SR_TXMSGDISC = 1u << 1;
constexpr uint32_t UCPD_SR_TXMSGSENT = 1u << 2;
constexpr uint32_t UCPD_SR_TXMSGABT = 1u << 3;
constexpr uint32_t UCPD_SR_HRSTDISC = 1u << 4;
constexpr uint32_t UCPD_SR_HRSTSENT = 1u << 5;
constexpr uint32_t UCPD_SR_TXUND = 1u << 6;
constexpr uint32_t UCPD_SR_RXNE = 1u << 8;
constexpr uint32_t UCPD_SR_RXORDDET = 1u << 9;
constexpr uint32_t UCPD_SR_RXHRSTDET = 1u << 10;
constexpr uint32_t UCPD_SR_RXOVR = 1u << 11;
constexpr uint32_t UCPD_SR_RXMSGEND = 1u << 12;
constexpr uint32_t UCPD_SR_RXERR = 1u << 13;
constexpr uint32_t UCPD_SR_TYPECEVT1 = 1u << 14;
constexpr uint32_t UCPD_SR_TYPECEVT2 = 1u << 15;
// TYPEC_VSTATE_CCx: the level the CC line's comparators see, 0 (lowest) .. 3.
constexpr uint32_t UCPD_SR_TYPEC_VSTATE_CC1_Pos = 16u;
constexpr uint32_t UCPD_SR_TYPEC_VSTATE_CC1_Msk = 0x3u << UCPD_SR_TYPEC_VSTATE_CC1_Pos;
constexpr uint32_t UCPD_SR_TYPEC_VSTATE_CC2_Pos = 18u;
constexpr uint32_t UCPD_SR_TYPEC_VSTATE_CC2_Msk = 0x3u << UCPD_SR_TYPEC_VSTATE_CC2_Pos;
constexpr uint32_t UCPD_SR_FRSEVT = 1u << 20;

constexpr uint32_t UCPD_TX_ORDSET_TXORDSET_Pos = 0u;
constexpr uint32_t UCPD_TX_ORDSET_TXORDSET_Msk = 0xFFFFFu << UCPD_TX_ORDSET_TXORDSET_Pos;
constexpr uint32_t UCPD_TX_PAYSZ_TXPAYSZ_Pos = 0u;
constexpr uint32_t UCPD_TX_PAYSZ_TXPAYSZ_Msk = 0x3FFu << UCPD_TX_PAYSZ_TXPAYSZ_Pos;

} // namespace sim::regs
