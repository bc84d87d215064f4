// The updater service thread: the progress screens built, the update task started, its progress
// shown on both displays.
#include "updater.h"

#include <kova/core/event_loop.h>
#include <kova/core/kova_string.h>
#include <kova/core/log.h>
#include <kova/core/record.h>
#include <services/gui/gui.h>
#include <services/gui/modules/canvas.h>
#include <services/gui/modules/flex_layout.h>
#include <services/gui/modules/label.h>
#include <services/storage/storage.h>
#include <stdlib.h>
#include <system/updater/worker/update_task.h>

#define TAG "UpdaterSrv"

// The front matrix: 72 x 16, the bar across 70 columns from column 1, on rows 7 to 14.
#define UPDATER_CANVAS_WIDTH 72
#define UPDATER_CANVAS_HEIGHT 16
#define UPDATER_BAR_SPAN 70

static const Color ColorGreen = {20, 140, 0};
static const Color ColorRed = {10, 0, 140};
static const Color ColorWhite = {255, 255, 255};

struct Updater {
    Gui* gui;
    Storage* storage; // kept open for the service's life
    KovaEventLoop* event_loop;
    FlexLayout* flex;
    Label* stage_label;
    Label* progress_label;
    Canvas* canvas;
    UpdateTask* update_task;
    KovaString* startup_arg;
};

// The bar with cut-off corners: a full-height middle and, from width 3 on, ends one row shorter
// at top and bottom.
static void updater_draw_bar(Canvas* canvas, int32_t width) {
    if (width >= 3) {
        canvas_draw_rect(canvas, 2, 7, width - 2, 8, true);
        canvas_draw_rect(canvas, 1, 8, width, 6, true);
    } else if (width > 0) {
        canvas_draw_rect(canvas, 1, 7, width, 8, true);
    }
}

static void
updater_show_progress(Updater* updater, const char* status, uint8_t percent, bool failed) {
    KovaString* percent_text = kova_string_alloc_printf("%d%%", percent);
    gui_lock(updater->gui);
    if (failed) {
        label_set_text_fmt(updater->stage_label, "Error: %s", status ? status : "Unknown error");
        label_set_text_fmt(updater->progress_label, "Failed at %d%%", percent);
    } else {
        label_set_text_fmt(updater->stage_label, "%s", status ? status : "Unknown stage");
        label_set_text_fmt(updater->progress_label, "Update progress: %d%%", percent);
    }
    Canvas* canvas = updater->canvas;
    canvas_draw_begin(canvas);
    canvas_clear(canvas);
    Color bar = failed ? ColorRed : ColorGreen;
    canvas_set_fill_color(canvas, bar);
    canvas_set_line_color(canvas, bar);
    canvas_set_line_width(canvas, 1);
    updater_draw_bar(canvas, percent * UPDATER_BAR_SPAN / 100);
    canvas_set_fill_color(canvas, ColorWhite);
    canvas_draw_text(canvas, 16, 0, kova_string_get_cstr(percent_text));
    canvas_draw_end(canvas);
    gui_unlock(updater->gui);
    kova_string_free(percent_text);
}

// Runs on the worker thread: both screens under the GUI lock, then the log line.
void updater_task_on_progress(const char* status, uint8_t percent, bool failed, void* context) {
    updater_show_progress(static_cast<Updater*>(context), status, percent, failed);
    // A failure's text holds a line feed before "#[stage-percent]": one log line is kept whole.
    KovaString* line = kova_string_alloc_set_str(status ? status : "");
    size_t at;
    while ((at = kova_string_search_char(line, '\n', 0)) != KovaStringFailure)
        kova_string_replace_at(line, at, 1, " ");
    if (failed)
        KOVA_LOG_E(TAG, "Error: %s, failed at %d%%", kova_string_get_cstr(line), percent);
    else
        KOVA_LOG_I(TAG, "%s, update progress: %d%%", kova_string_get_cstr(line), percent);
    kova_string_free(line);
}

Updater* updater_alloc(void* arg) {
    Updater* updater = static_cast<Updater*>(malloc(sizeof(Updater)));
    updater->storage = static_cast<Storage*>(kova_record_open(RECORD_STORAGE));
    updater->startup_arg = kova_string_alloc_set_str(arg ? static_cast<const char*>(arg) : "");
    updater->update_task = update_task_alloc();
    updater->gui = static_cast<Gui*>(kova_record_open(RECORD_GUI));
    updater->event_loop = kova_event_loop_alloc();

    gui_lock(updater->gui);
    GuiLayer* layer = gui_get_layer(updater->gui, GuiLayerIdMain);
    updater->flex =
        flex_layout_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdBack), FlexLayoutTypeColumn);
    Widget* column = flex_layout_get_base(updater->flex);
    updater->stage_label = label_alloc(column);
    label_set_text(updater->stage_label, "Updater is starting...");
    updater->progress_label = label_alloc(column);
    label_set_text(updater->progress_label, "Waiting for update...");
    updater->canvas = canvas_alloc(
        gui_layer_get_root_widget(layer, GuiDisplayIdFront),
        UPDATER_CANVAS_WIDTH,
        UPDATER_CANVAS_HEIGHT);
    gui_unlock(updater->gui);

    update_task_set_progress_cb(updater->update_task, updater_task_on_progress, updater);
    update_task_start(updater->update_task);
    return updater;
}

void updater_free(Updater* updater) {
    update_task_set_progress_cb(updater->update_task, NULL, NULL);
    update_task_free(updater->update_task);
    gui_lock(updater->gui);
    canvas_free(updater->canvas);
    label_free(updater->progress_label);
    label_free(updater->stage_label);
    flex_layout_free(updater->flex);
    gui_unlock(updater->gui);
    kova_event_loop_free(updater->event_loop);
    kova_string_free(updater->startup_arg);
    kova_record_close(RECORD_GUI);
    kova_record_close(RECORD_STORAGE);
    free(updater);
}

int32_t updater_srv(void* arg) {
    Updater* updater = updater_alloc(arg);
    kova_event_loop_run(updater->event_loop);
    updater_free(updater);
    return 0;
}
