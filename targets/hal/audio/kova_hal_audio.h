#pragma once
// Audio interface and its amplifier.

#ifdef __cplusplus
extern "C" {
#endif

// Thread context (board bring-up on "Init"). The updater plays no sound, so the interface and
// the amplifier stay off; the step keeps its place in the order.
void kova_hal_audio_init(void);

#ifdef __cplusplus
}
#endif
