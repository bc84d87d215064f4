#pragma once
// The models' own view of the USARTs and UARTs, in FIFO mode's names (see rcc.h for the
// conventions; where the vendor names a bit for both modes, its name is both joined).
#include <cstdint>

namespace sim::regs {

constexpr uint32_t USART1_BASE = 0x40013800u;
constexpr uint32_t USART2_BASE = 0x40004400u;
constexpr uint32_t USART3_BASE = 0x40004800u;
constexpr uint32_t UART4_BASE = 0x40004C00u;
constexpr uint32_t UART5_BASE = 0x40005000u;
constexpr uint32_t USART6_BASE = 0x40006400u;
constexpr uint32_t USART_SPAN = 0x400u;

// Facts of the manual that are no register: the FIFOs' places, the smallest divider the
// receiver samples with, the prescaler codes that divide (the rest divide by 256).
constexpr uint32_t USART_FIFO_DEPTH = 8u;
constexpr uint32_t USART_BRR_MIN = 16u;
constexpr uint32_t USART_PRESC_CODES = 12u;

constexpr uint32_t USART_CR1_OFFSET = 0x00u;
constexpr uint32_t USART_CR2_OFFSET = 0x04u;
constexpr uint32_t USART_CR3_OFFSET = 0x08u;
constexpr uint32_t USART_BRR_OFFSET = 0x0Cu;
constexpr uint32_t USART_GTPR_OFFSET = 0x10u;
constexpr uint32_t USART_RTOR_OFFSET = 0x14u;
constexpr uint32_t USART_RQR_OFFSET = 0x18u;
constexpr uint32_t USART_ISR_OFFSET = 0x1Cu;
constexpr uint32_t USART_ICR_OFFSET = 0x20u;
constexpr uint32_t USART_RDR_OFFSET = 0x24u;
constexpr uint32_t USART_TDR_OFFSET = 0x28u;
constexpr uint32_t USART_PRESC_OFFSET = 0x2Cu;
constexpr uint32_t USART_AUTOCR_OFFSET = 0x30u;

constexpr uint32_t USART_CR1_UE = 1u << 0;
constexpr uint32_t USART_CR1_RE = 1u << 2;
constexpr uint32_t USART_CR1_TE = 1u << 3;
constexpr uint32_t USART_CR1_RXNEIE_RXFNEIE = 1u << 5;
constexpr uint32_t USART_CR1_TCIE = 1u << 6;
constexpr uint32_t USART_CR1_TXEIE_TXFNFIE = 1u << 7;
constexpr uint32_t USART_CR1_PEIE = 1u << 8;
constexpr uint32_t USART_CR1_PS = 1u << 9;
constexpr uint32_t USART_CR1_PCE = 1u << 10;
constexpr uint32_t USART_CR1_WAKE = 1u << 11;
// M1:M0 is the word length: 00 8 bits, 01 9 bits, 10 7 bits (the parity bit included).
constexpr uint32_t USART_CR1_M0 = 1u << 12;
constexpr uint32_t USART_CR1_OVER8 = 1u << 15;
constexpr uint32_t USART_CR1_DEDT_Pos = 16u;
constexpr uint32_t USART_CR1_DEDT_Msk = 0x1Fu << USART_CR1_DEDT_Pos;
constexpr uint32_t USART_CR1_DEAT_Pos = 21u;
constexpr uint32_t USART_CR1_DEAT_Msk = 0x1Fu << USART_CR1_DEAT_Pos;
constexpr uint32_t USART_CR1_M1 = 1u << 28;
constexpr uint32_t USART_CR1_FIFOEN = 1u << 29;
constexpr uint32_t USART_CR1_TXFEIE = 1u << 30;
constexpr uint32_t USART_CR1_RXFFIE = 1u << 31;

// STOP: 0 one stop bit, 1 half, 2 two, 3 one and a half.
constexpr uint32_t USART_CR2_STOP_Pos = 12u;
constexpr uint32_t USART_CR2_STOP_Msk = 0x3u << USART_CR2_STOP_Pos;
constexpr uint32_t USART_CR2_STOP_HALF = 1u;
constexpr uint32_t USART_CR2_STOP_TWO = 2u;
constexpr uint32_t USART_CR2_STOP_ONE_AND_HALF = 3u;
constexpr uint32_t USART_CR2_ABREN = 1u << 20;
constexpr uint32_t USART_CR2_ABRMODE_Pos = 21u;
constexpr uint32_t USART_CR2_ABRMODE_Msk = 0x3u << USART_CR2_ABRMODE_Pos;

constexpr uint32_t USART_CR3_EIE = 1u << 0;
constexpr uint32_t USART_CR3_IREN = 1u << 1;
constexpr uint32_t USART_CR3_IRLP = 1u << 2;
constexpr uint32_t USART_CR3_HDSEL = 1u << 3;
constexpr uint32_t USART_CR3_NACK = 1u << 4;
constexpr uint32_t USART_CR3_SCEN = 1u << 5;
constexpr uint32_t USART_CR3_RTSE = 1u << 8;
constexpr uint32_t USART_CR3_CTSE = 1u << 9;
constexpr uint32_t USART_CR3_ONEBIT = 1u << 11;
constexpr uint32_t USART_CR3_OVRDIS = 1u << 12;
constexpr uint32_t USART_CR3_DDRE = 1u << 13;
constexpr uint32_t USART_CR3_DEM = 1u << 14;
constexpr uint32_t USART_CR3_DEP = 1u << 15;
constexpr uint32_t USART_CR3_SCARCNT_Pos = 17u;
constexpr uint32_t USART_CR3_SCARCNT_Msk = 0x7u << USART_CR3_SCARCNT_Pos;
constexpr uint32_t USART_CR3_TXFTIE = 1u << 23;
// RXFTCFG/TXFTCFG: the FIFO threshold, 0..5 for 1/8, 1/4, 1/2, 3/4, 7/8 and full.
constexpr uint32_t USART_CR3_RXFTCFG_Pos = 25u;
constexpr uint32_t USART_CR3_RXFTCFG_Msk = 0x7u << USART_CR3_RXFTCFG_Pos;
constexpr uint32_t USART_CR3_RXFTIE = 1u << 28;
constexpr uint32_t USART_CR3_TXFTCFG_Pos = 29u;
constexpr uint32_t USART_CR3_TXFTCFG_Msk = 0x7u << USART_CR3_TXFTCFG_Pos;

constexpr uint32_t USART_BRR_BRR = 0xFFFFu; // the divider fills the register's low half

constexpr uint32_t USART_RQR_ABRRQ = 1u << 0;
constexpr uint32_t USART_RQR_RXFRQ = 1u << 3;
constexpr uint32_t USART_RQR_TXFRQ = 1u << 4;

constexpr uint32_t USART_ISR_PE = 1u << 0;
constexpr uint32_t USART_ISR_FE = 1u << 1;
constexpr uint32_t USART_ISR_NE = 1u << 2;
constexpr uint32_t USART_ISR_ORE = 1u << 3;
constexpr uint32_t USART_ISR_RXNE_RXFNE = 1u << 5;
constexpr uint32_t USART_ISR_TC = 1u << 6;
constexpr uint32_t USART_ISR_TXE_TXFNF = 1u << 7;
constexpr uint32_t USART_ISR_ABRE = 1u << 14;
constexpr uint32_t USART_ISR_ABRF = 1u << 15;
constexpr uint32_t USART_ISR_TEACK = 1u << 21;
constexpr uint32_t USART_ISR_REACK = 1u << 22;
constexpr uint32_t USART_ISR_TXFE = 1u << 23;
constexpr uint32_t USART_ISR_RXFF = 1u << 24;
constexpr uint32_t USART_ISR_RXFT = 1u << 26;
constexpr uint32_t USART_ISR_TXFT = 1u << 27;

constexpr uint32_t USART_ICR_PECF = 1u << 0;
constexpr uint32_t USART_ICR_FECF = 1u << 1;
constexpr uint32_t USART_ICR_NECF = 1u << 2;
constexpr uint32_t USART_ICR_ORECF = 1u << 3;
constexpr uint32_t USART_ICR_TXFECF = 1u << 5;
constexpr uint32_t USART_ICR_TCCF = 1u << 6;

constexpr uint32_t USART_PRESC_PRESCALER_Pos = 0u;
constexpr uint32_t USART_PRESC_PRESCALER_Msk = 0xFu << USART_PRESC_PRESCALER_Pos;

} // namespace sim::regs
