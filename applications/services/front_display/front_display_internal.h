#pragma once
// Between the scan and the frame driver: the scan timer's sync point starts the armed transfer.

// Interrupt context (the scan timer's compare-1 interrupt, right after a full scan cycle).
void front_display_driver_sync_point(void);
