// The back display's theme: grey text on black, inverted rows when focused.
#include <stdlib.h>

#include <lvgl_addons/fonts/lv_fonts.h>
#include <services/gui/modules/label.h>
#include <services/gui/modules/menu_classes.h>

#include "lv_themes.h"

typedef struct {
    lv_theme_t theme;
    lv_style_t screen, normal, focused, inverted, transparent, scrollbar;
    lv_style_t menu, menu_item, menu_icon, menu_arrow, row, submenu_cursor, var_item_editor;
} ThemeBack;

static ThemeBack* theme_back;

static void init_styles(ThemeBack* t) {
    lv_style_init(&t->screen);
    lv_style_set_bg_opa(&t->screen, LV_OPA_COVER);
    lv_style_set_bg_color(&t->screen, lv_color_black());

    lv_style_init(&t->normal);
    lv_style_set_text_opa(&t->normal, LV_OPA_COVER);
    lv_style_set_text_color(&t->normal, lv_color_hex(0xAAAAAA));
    lv_style_set_text_font(&t->normal, t->theme.font_normal);

    lv_style_init(&t->focused);
    lv_style_set_text_opa(&t->focused, LV_OPA_COVER);
    lv_style_set_text_color(&t->focused, lv_color_white());

    lv_style_init(&t->inverted);
    lv_style_set_bg_opa(&t->inverted, LV_OPA_COVER);
    lv_style_set_text_opa(&t->inverted, LV_OPA_COVER);
    lv_style_set_bg_color(&t->inverted, lv_color_white());
    lv_style_set_text_color(&t->inverted, lv_color_black());
    lv_style_set_image_recolor(&t->inverted, lv_color_black());

    lv_style_init(&t->transparent);
    lv_style_set_bg_opa(&t->transparent, LV_OPA_TRANSP);
    lv_style_set_text_opa(&t->transparent, LV_OPA_TRANSP);

    lv_style_init(&t->scrollbar);
    lv_style_set_bg_opa(&t->scrollbar, LV_OPA_COVER);
    lv_style_set_bg_color(&t->scrollbar, lv_color_white());
    lv_style_set_width(&t->scrollbar, 3);

    lv_style_init(&t->menu);
    lv_style_set_pad_left(&t->menu, 2);
    lv_style_set_pad_top(&t->menu, 2);
    lv_style_set_pad_row(&t->menu, 2);
    lv_style_set_pad_right(&t->menu, 8);

    lv_style_init(&t->menu_item);
    lv_style_set_pad_hor(&t->menu_item, 3);
    lv_style_set_pad_top(&t->menu_item, 2);
    lv_style_set_pad_bottom(&t->menu_item, 1);
    lv_style_set_radius(&t->menu_item, 4);
    lv_style_set_flex_cross_place(&t->menu_item, LV_FLEX_ALIGN_CENTER);

    lv_style_init(&t->menu_icon);
    lv_style_set_margin_right(&t->menu_icon, 6);
    lv_style_set_image_recolor(&t->menu_icon, lv_color_hex(0xAAAAAA));
    lv_style_set_image_recolor_opa(&t->menu_icon, LV_OPA_COVER);

    lv_style_init(&t->menu_arrow);
    lv_style_set_pad_top(&t->menu_arrow, 1);
    lv_style_set_pad_left(&t->menu_arrow, 1);
    lv_style_set_text_font(&t->menu_arrow, t->theme.font_small);

    // submenu_item and var_item share one set of properties.
    lv_style_init(&t->row);
    lv_style_set_pad_hor(&t->row, 3);
    lv_style_set_pad_top(&t->row, 2);
    lv_style_set_pad_bottom(&t->row, 1);
    lv_style_set_pad_column(&t->row, 3);
    lv_style_set_radius(&t->row, 4);

    lv_style_init(&t->submenu_cursor);
    lv_style_set_width(&t->submenu_cursor, 0);
    lv_style_set_margin_right(&t->submenu_cursor, -3);

    lv_style_init(&t->var_item_editor);
    lv_style_set_pad_column(&t->var_item_editor, 4);
    lv_style_set_margin_left(&t->var_item_editor, -3);
    lv_style_set_margin_right(&t->var_item_editor, -3);
    lv_style_set_margin_top(&t->var_item_editor, -2);
    lv_style_set_margin_bottom(&t->var_item_editor, -1);
}

static void apply(lv_theme_t* theme, lv_obj_t* obj) {
    ThemeBack* t = (ThemeBack*)theme;
    const lv_style_selector_t main = LV_PART_MAIN;
    if (lv_obj_get_parent(obj) == NULL) {
        lv_obj_add_style(obj, &t->screen, main);
        lv_obj_add_style(obj, &t->scrollbar, LV_PART_SCROLLBAR);
    } else if (
        lv_obj_check_type(obj, &lv_obj_class) || lv_obj_check_type(obj, &widget_lvgl_class)) {
        lv_obj_add_style(obj, &t->normal, main);
        lv_obj_add_style(obj, &t->scrollbar, LV_PART_SCROLLBAR);
    } else if (lv_obj_check_type(obj, &lv_bar_class)) {
        lv_obj_add_style(obj, &t->normal, main);
        lv_obj_add_style(obj, &t->focused, LV_PART_INDICATOR);
    } else if (lv_obj_check_type(obj, &label_lvgl_class)) {
        lv_obj_add_style(obj, &t->focused, main);
        lv_obj_add_style(obj, &t->scrollbar, LV_PART_SCROLLBAR);
    } else if (
        lv_obj_check_type(obj, &menu_lvgl_class) || lv_obj_check_type(obj, &submenu_lvgl_class) ||
        lv_obj_check_type(obj, &var_item_list_lvgl_class)) {
        lv_obj_add_style(obj, &t->menu, main);
        lv_obj_add_style(obj, &t->scrollbar, LV_PART_SCROLLBAR);
    } else if (lv_obj_check_type(obj, &menu_item_lvgl_class)) {
        lv_obj_add_style(obj, &t->normal, main);
        lv_obj_add_style(obj, &t->inverted, LV_STATE_FOCUSED);
        lv_obj_add_style(obj, &t->menu_item, main);
    } else if (lv_obj_check_type(obj, &menu_icon_lvgl_class)) {
        lv_obj_add_style(obj, &t->menu_icon, main);
        lv_obj_add_style(obj, &t->inverted, LV_STATE_FOCUSED);
    } else if (lv_obj_check_type(obj, &menu_sublabel_lvgl_class)) {
        lv_obj_add_style(obj, &t->transparent, main);
        lv_obj_add_style(obj, &t->inverted, LV_STATE_FOCUSED);
    } else if (lv_obj_check_type(obj, &menu_arrow_lvgl_class)) {
        lv_obj_add_style(obj, &t->menu_arrow, main);
        lv_obj_add_style(obj, &t->transparent, main);
        lv_obj_add_style(obj, &t->inverted, LV_STATE_FOCUSED);
    } else if (lv_obj_check_type(obj, &submenu_item_lvgl_class)) {
        lv_obj_add_style(obj, &t->normal, main);
        lv_obj_add_style(obj, &t->inverted, LV_STATE_FOCUSED);
        lv_obj_add_style(obj, &t->row, main);
    } else if (
        lv_obj_check_type(obj, &submenu_cursor_lvgl_class) ||
        lv_obj_check_type(obj, &var_item_cursor_lvgl_class)) {
        lv_obj_add_style(obj, &t->submenu_cursor, main);
    } else if (lv_obj_check_type(obj, &var_item_lvgl_class)) {
        lv_obj_add_style(obj, &t->normal, main);
        lv_obj_add_style(obj, &t->inverted, LV_STATE_FOCUSED);
        lv_obj_add_style(obj, &t->row, main);
    } else if (lv_obj_check_type(obj, &var_item_editor_lvgl_class)) {
        lv_obj_add_style(obj, &t->row, main);
        lv_obj_add_style(obj, &t->var_item_editor, main);
        lv_obj_add_style(obj, &t->inverted, LV_STATE_EDITED);
    } else if (lv_obj_check_type(obj, &var_item_arrow_lvgl_class)) {
        lv_obj_add_style(obj, &t->normal, LV_STATE_DISABLED);
        lv_obj_add_style(obj, &t->menu_arrow, main);
        lv_obj_add_style(obj, &t->menu_arrow, LV_STATE_DISABLED);
    }
}

lv_theme_t* lv_theme_back_alloc(lv_display_t* display) {
    if (theme_back && theme_back->theme.disp == display)
        return &theme_back->theme;
    ThemeBack* t = (ThemeBack*)malloc(sizeof(ThemeBack));
    t->theme.apply_cb = apply;
    t->theme.disp = display;
    t->theme.font_small = &lv_font_tiny5_8;
    t->theme.font_normal = &lv_font_ark_regular_10;
    t->theme.font_large = &lv_font_ark_regular_10;
    init_styles(t);
    theme_back = t;
    return &t->theme;
}
