// Audio. The updater plays no sound.
#include <hal/audio/kova_hal_audio.h>

void kova_hal_audio_init(void) {}
