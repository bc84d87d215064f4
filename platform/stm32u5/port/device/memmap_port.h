#pragma once
#define BKPSRAM_BASE 0x40036400u
