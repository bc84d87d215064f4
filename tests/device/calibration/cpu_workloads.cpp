// The pieces of plain computation the boards' costs are compared on. Each input is made from a
// fixed generator, so both boards run exactly the same work.
#include "cpu_workloads.h"

#include <stdlib.h>
#include <string.h>

#include <toolbox/crc32/crc32.h>
#include <toolbox/update_lib/dfu/dfu_file.h>
#include <heatshrink_decoder.h>
#include <kova/core/check.h>
#include <kova/core/log.h>
#include <lvgl.h>
#include <lvgl_addons/fonts/lv_fonts.h>
#include <microtar.h>

#include "work_file.h"

#define TAG "Calibration"

#define WORK_BUFFER_SIZE (1024u * 1024u)

// One buffer serves every piece in turn: the CRC's data, the compressed stream and its output,
// the archive.
static uint8_t work_buffer[WORK_BUFFER_SIZE];

static uint32_t work_random_state;

static uint32_t work_random(void) {
    work_random_state = work_random_state * 1664525u + 1013904223u;
    return work_random_state >> 8;
}

static void work_report(const char* piece, uint32_t start) {
    uint32_t count = cpu_workloads_board_count() - start;
    kova_log_print_format(KovaLogLevelInfo, TAG, "%s %lu", piece, (unsigned long)count);
}

// ---- CRC-32 over 1 MiB -------------------------------------------------------------------------

static void work_crc32(void) {
    work_random_state = 1;
    for (uint32_t i = 0; i < WORK_BUFFER_SIZE; i++)
        work_buffer[i] = (uint8_t)work_random();
    uint32_t start = cpu_workloads_board_count();
    uint32_t crc = crc32_calc_buffer(0, work_buffer, WORK_BUFFER_SIZE);
    work_report("crc32", start);
    kova_log_print_format(KovaLogLevelInfo, TAG, "crc32 value %08lx", (unsigned long)crc);
}

// ---- heatshrink decoding -----------------------------------------------------------------------

#define WORK_HS_WINDOW 8
#define WORK_HS_LOOKAHEAD 4
#define WORK_HS_OUTPUT (128u * 1024u)
#define WORK_HS_STREAM_MAX (256u * 1024u)

typedef struct {
    uint8_t* data;
    uint32_t bits;
} WorkBits;

static void work_put_bits(WorkBits* out, uint32_t value, uint32_t count) {
    for (uint32_t i = count; i-- > 0;) {
        if (value & (1u << i))
            out->data[out->bits / 8] |= (uint8_t)(0x80u >> (out->bits % 8));
        out->bits++;
    }
}

// A stream of literals and back-references (about half each, over text-like bytes) that decodes
// to WORK_HS_OUTPUT bytes.
static uint32_t work_make_stream(uint8_t* stream) {
    WorkBits out = {stream, 0};
    memset(stream, 0, WORK_HS_STREAM_MAX);
    work_random_state = 2;
    uint32_t produced = 0;
    while (produced < WORK_HS_OUTPUT) {
        uint32_t r = work_random();
        uint32_t longest = WORK_HS_OUTPUT - produced;
        if (produced < 16 || (r & 1u) || longest < 2) {
            work_put_bits(&out, 1, 1);
            work_put_bits(&out, 'a' + (r >> 1) % 26, 8);
            produced++;
        } else {
            uint32_t reach = produced < (1u << WORK_HS_WINDOW) ? produced : (1u << WORK_HS_WINDOW);
            uint32_t offset = 1 + (r >> 1) % reach;
            uint32_t count = 2 + (r >> 12) % ((1u << WORK_HS_LOOKAHEAD) - 1);
            if (count > longest)
                count = longest;
            work_put_bits(&out, 0, 1);
            work_put_bits(&out, offset - 1, WORK_HS_WINDOW);
            work_put_bits(&out, count - 1, WORK_HS_LOOKAHEAD);
            produced += count;
        }
    }
    return (out.bits + 7) / 8;
}

static void work_heatshrink(void) {
    uint8_t* stream = work_buffer;
    uint8_t* output = work_buffer + WORK_HS_STREAM_MAX;
    uint32_t stream_size = work_make_stream(stream);
    uint32_t start = cpu_workloads_board_count();
    HeatshrinkDecoder* decoder = heatshrink_decoder_alloc(256, WORK_HS_WINDOW, WORK_HS_LOOKAHEAD);
    kova_check(decoder);
    size_t taken_total = 0, written_total = 0;
    while (taken_total < stream_size) {
        size_t taken = 0;
        heatshrink_decoder_sink(decoder, stream + taken_total, stream_size - taken_total, &taken);
        taken_total += taken;
        HeatshrinkPollResult more;
        do {
            size_t written = 0;
            more = heatshrink_decoder_poll(
                decoder, output + written_total, WORK_HS_OUTPUT - written_total, &written);
            written_total += written;
        } while (more == HeatshrinkPollMore && written_total < WORK_HS_OUTPUT);
    }
    heatshrink_decoder_free(decoder);
    work_report("heatshrink", start);
    kova_check(written_total == WORK_HS_OUTPUT);
    kova_log_print_format(
        KovaLogLevelInfo,
        TAG,
        "heatshrink value %08lx",
        (unsigned long)crc32_calc_buffer(0, output, WORK_HS_OUTPUT));
}

// ---- DfuSe walk -------------------------------------------------------------------------------

// The CRC-32 of what the walk and the check handed over: each block's page, length and bytes, and
// each progress step. The page callback takes no context.
static uint32_t work_dfu_crc;

static bool work_dfu_page(uint8_t page, const uint8_t* data, uint16_t length) {
    const uint8_t where[3] = {page, (uint8_t)length, (uint8_t)(length >> 8)};
    work_dfu_crc = crc32_calc_buffer(work_dfu_crc, where, sizeof(where));
    work_dfu_crc = crc32_calc_buffer(work_dfu_crc, data, length);
    return true;
}

static void work_dfu_progress(uint8_t progress, void* context) {
    work_dfu_crc = crc32_calc_buffer(work_dfu_crc, &progress, sizeof(progress));
}

// The update's check and walk of its firmware file, over the board's DfuSe file in memory: the
// whole-file CRC-32, the prefix and suffix, then the elements page by page under the update's
// address rule.
static void work_dfuse(void) {
    uint32_t size = 0;
    const uint8_t* data = cpu_workloads_board_dfuse(&size);
    File* file = work_file_open(data, size);
    const DfuUpdateTask task = {work_dfu_page, work_dfu_progress, dfu_file_device_admits, NULL};
    work_dfu_crc = 0;
    uint32_t start = cpu_workloads_board_count();
    bool whole = dfu_file_validate_crc(file, work_dfu_progress, NULL);
    uint8_t targets = whole ? dfu_file_validate_headers(file, &zel_dfu_params) : 0;
    bool walked = targets > 0 && dfu_file_process_targets(&task, file, targets);
    work_report("dfuse", start);
    kova_check(walked);
    kova_log_print_format(KovaLogLevelInfo, TAG, "dfuse value %08lx", (unsigned long)work_dfu_crc);
}

// ---- tar walk ----------------------------------------------------------------------------------

#define WORK_TAR_ENTRIES 300
#define WORK_TAR_RECORD 512u

typedef struct {
    const uint8_t* data;
    uint32_t size;
    uint32_t position;
} WorkTarStream;

static int work_tar_read(void* stream, void* data, uint32_t size) {
    WorkTarStream* s = (WorkTarStream*)stream;
    if (s->size - s->position < size)
        return MTAR_ERR_READ;
    memcpy(data, s->data + s->position, size);
    s->position += size;
    return (int)size;
}

static int work_tar_seek(void* stream, uint32_t offset) {
    WorkTarStream* s = (WorkTarStream*)stream;
    if (offset > s->size)
        return MTAR_ERR_SEEK;
    s->position = offset;
    return MTAR_OK;
}

static int work_tar_close(void* stream) {
    return MTAR_OK;
}

static void work_octal(char* field, uint32_t width, uint32_t value) {
    field[width - 1] = 0;
    for (uint32_t i = width - 1; i-- > 0; value >>= 3)
        field[i] = (char)('0' + (value & 7u));
}

// A ustar archive of files of 0 to 4 KiB in a few folders, with its two closing records.
static uint32_t work_make_archive(uint8_t* archive) {
    work_random_state = 3;
    uint32_t at = 0;
    for (uint32_t n = 0; n < WORK_TAR_ENTRIES; n++) {
        uint8_t* header = archive + at;
        memset(header, 0, WORK_TAR_RECORD);
        uint32_t size = work_random() % 4096u;
        char* name = (char*)header;
        name[0] = 'r';
        name[1] = (char)('0' + n % 7);
        name[2] = '/';
        for (uint32_t i = 0; i < 12; i++)
            name[3 + i] = (char)('a' + (n * 7 + i * 3) % 26);
        work_octal((char*)header + 100, 8, 0644);
        work_octal((char*)header + 108, 8, 0);
        work_octal((char*)header + 116, 8, 0);
        work_octal((char*)header + 124, 12, size);
        work_octal((char*)header + 136, 12, 1767225600u);
        header[156] = '0';
        memcpy(header + 257, "ustar", 6);
        memcpy(header + 263, "00", 2);
        memset(header + 148, ' ', 8);
        uint32_t sum = 0;
        for (uint32_t i = 0; i < WORK_TAR_RECORD; i++)
            sum += header[i];
        work_octal((char*)header + 148, 7, sum);
        at += WORK_TAR_RECORD;
        for (uint32_t i = 0; i < size; i++)
            archive[at + i] = (uint8_t)work_random();
        at += (size + WORK_TAR_RECORD - 1) / WORK_TAR_RECORD * WORK_TAR_RECORD;
    }
    memset(archive + at, 0, 2 * WORK_TAR_RECORD);
    return at + 2 * WORK_TAR_RECORD;
}

typedef struct {
    uint32_t entries;
    uint32_t crc;
} WorkTarWalk;

static int work_tar_entry(mtar_t* tar, const mtar_header_t* header, void* context) {
    WorkTarWalk* walk = (WorkTarWalk*)context;
    uint8_t chunk[512];
    walk->entries++;
    for (uint32_t left = header->size; left > 0;) {
        uint32_t piece = left < sizeof(chunk) ? left : (uint32_t)sizeof(chunk);
        if (mtar_read_data(tar, chunk, piece) != (int)piece)
            return 1;
        walk->crc = crc32_calc_buffer(walk->crc, chunk, piece);
        left -= piece;
    }
    return 0;
}

static void work_tar(void) {
    static const mtar_ops_t ops = {work_tar_read, NULL, work_tar_seek, work_tar_close};
    WorkTarStream stream = {work_buffer, work_make_archive(work_buffer), 0};
    kova_check(stream.size <= WORK_BUFFER_SIZE);
    static mtar_t tar;
    WorkTarWalk walk = {0, 0};
    uint32_t start = cpu_workloads_board_count();
    kova_check(mtar_init(&tar, 'r', &ops, &stream) == MTAR_OK);
    mtar_foreach(&tar, work_tar_entry, &walk);
    mtar_close(&tar);
    work_report("tar", start);
    kova_check(walk.entries == WORK_TAR_ENTRIES);
    kova_log_print_format(KovaLogLevelInfo, TAG, "tar value %08lx", (unsigned long)walk.crc);
}

// ---- a GUI frame -------------------------------------------------------------------------------

#define WORK_GUI_WIDTH 160
#define WORK_GUI_HEIGHT 80

static void work_gui_flush(lv_display_t* display, const lv_area_t* area, uint8_t* pixels) {
    lv_display_flush_ready(display);
}

// The back display's kind of screen: a title, a status line and a progress bar, grey on black,
// rendered whole (the second frame: the first also lays the objects out).
static void work_gui(void) {
    static uint8_t frame[WORK_GUI_WIDTH * WORK_GUI_HEIGHT];
    static lv_style_t big, small;
    lv_init();
    lv_display_t* display = lv_display_create(WORK_GUI_WIDTH, WORK_GUI_HEIGHT);
    lv_display_set_color_format(display, LV_COLOR_FORMAT_L8);
    lv_display_set_buffers(display, frame, NULL, sizeof(frame), LV_DISPLAY_RENDER_MODE_DIRECT);
    lv_display_set_flush_cb(display, work_gui_flush);
    lv_style_init(&big);
    lv_style_set_text_font(&big, &lv_font_ark_regular_20);
    lv_style_init(&small);
    lv_style_set_text_font(&small, &lv_font_ark_regular_10);
    lv_obj_t* screen = lv_display_get_screen_active(display);
    lv_obj_set_style_bg_color(screen, lv_color_hex(0x000000), LV_PART_MAIN);
    lv_obj_set_style_bg_opa(screen, LV_OPA_COVER, LV_PART_MAIN);
    lv_obj_t* title = lv_label_create(screen);
    lv_obj_add_style(title, &big, LV_PART_MAIN);
    lv_obj_set_style_text_color(title, lv_color_hex(0xAAAAAA), LV_PART_MAIN);
    lv_obj_set_pos(title, 4, 2);
    lv_label_set_text(title, "Updating 47%");
    lv_obj_t* status = lv_label_create(screen);
    lv_obj_add_style(status, &small, LV_PART_MAIN);
    lv_obj_set_style_text_color(status, lv_color_hex(0xFFFFFF), LV_PART_MAIN);
    lv_obj_set_pos(status, 4, 30);
    lv_label_set_text(status, "Writing internal flash: page 112 of 240");
    lv_obj_t* bar = lv_bar_create(screen);
    lv_obj_set_pos(bar, 4, 56);
    lv_obj_set_size(bar, 152, 16);
    lv_bar_set_value(bar, 47, LV_ANIM_OFF);
    lv_display_refresh_now(display);

    lv_obj_invalidate(screen);
    uint32_t start = cpu_workloads_board_count();
    lv_display_refresh_now(display);
    work_report("gui", start);
    kova_check(lv_display_get_flush_count(display) == 2);
    kova_log_print_format(
        KovaLogLevelInfo,
        TAG,
        "gui value %08lx",
        (unsigned long)crc32_calc_buffer(0, frame, sizeof(frame)));
}

void cpu_workloads_run(void) {
    work_crc32();
    work_heatshrink();
    work_dfuse();
    work_tar();
    work_gui();
    kova_log_print_format(KovaLogLevelInfo, TAG, "done");
}
