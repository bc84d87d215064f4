#pragma once
// Shared by the sender's files: sending a built packet.
#include "kermit.h"

// Sends the packet with one comms_send call and frees it; true when all of it was taken.
bool kermit_send_packet(kermit_t* kermit, kermit_packet_t* packet);
