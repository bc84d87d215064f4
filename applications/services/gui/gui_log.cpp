// The toolkit's log lines on the system log, tag "Gui".
#include <stdlib.h>
#include <string.h>

#include <kova/core/log.h>

#include "gui.h"

void gui_log_callback(lv_log_level_t level, const char* text) {
    KovaLogLevel kova_level;
    switch (level) {
    case LV_LOG_LEVEL_INFO:
        kova_level = KovaLogLevelInfo;
        break;
    case LV_LOG_LEVEL_WARN:
        kova_level = KovaLogLevelWarn;
        break;
    case LV_LOG_LEVEL_ERROR:
        kova_level = KovaLogLevelError;
        break;
    default:
        kova_level = KovaLogLevelDebug;
        break;
    }
    // The toolkit ends its lines with a line feed; the system log adds its own line end.
    char* line = lv_strdup(text);
    size_t n = strlen(line);
    if (n)
        line[n - 1] = 0;
    kova_log_print_format(kova_level, "Gui", "%s", line);
    lv_free(line);
}
