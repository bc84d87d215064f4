// The front display's theme: dim grey text on black, white when focused, menus snapped to the
// centre of the 16-row matrix.
#include <stdlib.h>

#include <lvgl_addons/fonts/lv_fonts.h>
#include <services/gui/modules/label.h>
#include <services/gui/modules/menu_classes.h>

#include "lv_themes.h"

// Builds one record that holds an LVGL theme together with the styles it hands out, and styles
// objects by giving them pointers into that record. lv_theme_front_alloc fills in the callback,
// display and fonts, has init_styles prepare the styles, and keeps the record in theme_front. Once
// the theme is set on the display, LVGL calls apply for new objects. LVGL stores style pointers,
// not copies, so the record must outlive the objects. theme must stay the first member, because
// apply casts the theme pointer back to the whole record.
typedef struct {
    lv_theme_t theme;
    lv_style_t screen, normal, focused, transparent, scrollbar, menu_item, menu_icon;
    lv_style_t menu_sublabel, menu_arrow, submenu, submenu_cursor, var_item_editor, margin_right;
} ThemeFront;

static ThemeFront* theme_front;

// A style carries only the properties it is meant to change. A text property left out is inherited
// from the parent object, so a style without a font keeps the one set by normal further up the
// tree.
static void init_styles(ThemeFront* t) {
    lv_style_init(&t->screen);
    lv_style_set_bg_opa(&t->screen, LV_OPA_COVER);
    lv_style_set_bg_color(&t->screen, lv_color_black());

    lv_style_init(&t->normal);
    lv_style_set_text_opa(&t->normal, LV_OPA_COVER);
    // 0x66 is 102 of 255, so unfocused text has 40 percent of the channel value of focused white.
    lv_style_set_text_color(&t->normal, lv_color_hex(0x666666));
    lv_style_set_text_font(&t->normal, t->theme.font_normal);

    lv_style_init(&t->focused);
    // A white colour alone would not bring back text hidden by transparent, whose text opacity is
    // 0; the focused state has to override the opacity as well.
    lv_style_set_text_opa(&t->focused, LV_OPA_COVER);
    lv_style_set_text_color(&t->focused, lv_color_white());

    lv_style_init(&t->transparent);
    lv_style_set_bg_opa(&t->transparent, LV_OPA_TRANSP);
    lv_style_set_text_opa(&t->transparent, LV_OPA_TRANSP);
    lv_style_set_image_opa(&t->transparent, LV_OPA_TRANSP);

    lv_style_init(&t->scrollbar);
    lv_style_set_bg_opa(&t->scrollbar, LV_OPA_COVER);
    lv_style_set_bg_color(&t->scrollbar, lv_color_white());
    // With zero width there is nothing to draw, so the bar stays invisible despite its covering
    // white background.
    lv_style_set_width(&t->scrollbar, 0);

    lv_style_init(&t->menu_item);
    lv_style_set_pad_hor(&t->menu_item, 0);
    lv_style_set_pad_ver(&t->menu_item, 0);

    // focused sets no image opacity, so icons need this style of their own to reappear on focus.
    lv_style_init(&t->menu_icon);
    lv_style_set_image_opa(&t->menu_icon, LV_OPA_COVER);

    lv_style_init(&t->menu_sublabel);
    // A cap, not a fixed width: a computed width of 40 pixels is held to 26, while 15 stays 15.
    lv_style_set_max_width(&t->menu_sublabel, 26);

    lv_style_init(&t->menu_arrow);
    lv_style_set_pad_left(&t->menu_arrow, 1);

    lv_style_init(&t->submenu);
    lv_style_set_pad_row(&t->submenu, 1);

    lv_style_init(&t->submenu_cursor);
    lv_style_set_pad_left(&t->submenu_cursor, 2);
    lv_style_set_pad_right(&t->submenu_cursor, 1);

    lv_style_init(&t->var_item_editor);
    lv_style_set_pad_column(&t->var_item_editor, 2);

    lv_style_init(&t->margin_right);
    lv_style_set_margin_right(&t->margin_right, 2);
}

// The first matching branch wins, and a class that is not listed gets nothing. While an object is
// focused, a style added for LV_STATE_FOCUSED outranks one added for the plain main part; for
// equal selectors, the style added last wins.
static void apply(lv_theme_t* theme, lv_obj_t* obj) {
    ThemeFront* t = (ThemeFront*)theme;
    const lv_style_selector_t main = LV_PART_MAIN;
    // Must come before the class tests: a screen is usually a plain lv_obj_class object too, and
    // would otherwise take the normal style and lose its black background.
    if (lv_obj_get_parent(obj) == NULL) {
        lv_obj_add_style(obj, &t->screen, main);
        lv_obj_add_style(obj, &t->scrollbar, LV_PART_SCROLLBAR);
    } else if (lv_obj_check_type(obj, &lv_obj_class)) {
        lv_obj_add_style(obj, &t->normal, main);
        lv_obj_add_style(obj, &t->scrollbar, LV_PART_SCROLLBAR);
    } else if (lv_obj_check_type(obj, &lv_bar_class)) {
        lv_obj_add_style(obj, &t->normal, main);
        lv_obj_add_style(obj, &t->focused, LV_PART_INDICATOR);
    } else if (lv_obj_check_type(obj, &widget_lvgl_class)) {
        lv_obj_add_style(obj, &t->normal, main);
    } else if (lv_obj_check_type(obj, &label_lvgl_class)) {
        lv_obj_add_style(obj, &t->focused, main);
    } else if (lv_obj_check_type(obj, &menu_lvgl_class)) {
        lv_obj_set_scroll_snap_y(obj, LV_SCROLL_SNAP_CENTER);
    } else if (lv_obj_check_type(obj, &menu_item_lvgl_class)) {
        lv_obj_add_style(obj, &t->normal, main);
        lv_obj_add_style(obj, &t->menu_item, main);
        lv_obj_add_style(obj, &t->focused, LV_STATE_FOCUSED);
    } else if (lv_obj_check_type(obj, &menu_icon_lvgl_class)) {
        // Wins over transparent although it is added first, since a matching state outranks the
        // default one. Opacity does not affect layout, so a hidden icon still takes up its width
        // and the 2-pixel margin.
        lv_obj_add_style(obj, &t->menu_icon, LV_STATE_FOCUSED);
        lv_obj_add_style(obj, &t->transparent, main);
        lv_obj_add_style(obj, &t->margin_right, main);
        lv_obj_add_style(obj, &t->margin_right, LV_STATE_FOCUSED);
    } else if (lv_obj_check_type(obj, &menu_sublabel_lvgl_class)) {
        lv_obj_add_style(obj, &t->menu_sublabel, main);
        lv_obj_add_style(obj, &t->transparent, main);
        lv_obj_add_style(obj, &t->focused, LV_STATE_FOCUSED);
    } else if (lv_obj_check_type(obj, &menu_arrow_lvgl_class)) {
        lv_obj_add_style(obj, &t->menu_arrow, main);
        lv_obj_add_style(obj, &t->transparent, main);
        lv_obj_add_style(obj, &t->focused, LV_STATE_FOCUSED);
    } else if (lv_obj_check_type(obj, &submenu_lvgl_class)) {
        lv_obj_set_scroll_snap_y(obj, LV_SCROLL_SNAP_CENTER);
        lv_obj_add_style(obj, &t->normal, main);
        lv_obj_add_style(obj, &t->submenu, main);
        lv_obj_add_style(obj, &t->scrollbar, LV_PART_SCROLLBAR);
    } else if (lv_obj_check_type(obj, &submenu_item_lvgl_class)) {
        // No normal style here: an unfocused item inherits its grey text and font from its parent.
        lv_obj_add_style(obj, &t->focused, LV_STATE_FOCUSED);
    } else if (lv_obj_check_type(obj, &submenu_cursor_lvgl_class)) {
        // Unfocused cursors are hidden by opacity alone. Their padding of 2 + 1 = 3 pixels applies
        // in both states, so moving the focus does not shift the text beside them.
        lv_obj_add_style(obj, &t->transparent, main);
        lv_obj_add_style(obj, &t->focused, LV_STATE_FOCUSED);
        lv_obj_add_style(obj, &t->submenu_cursor, main);
    } else if (lv_obj_check_type(obj, &var_item_list_lvgl_class)) {
        lv_obj_set_scroll_snap_y(obj, LV_SCROLL_SNAP_CENTER);
        lv_obj_add_style(obj, &t->normal, main);
        lv_obj_add_style(obj, &t->scrollbar, LV_PART_SCROLLBAR);
    } else if (lv_obj_check_type(obj, &var_item_lvgl_class)) {
        lv_obj_add_style(obj, &t->normal, main);
        lv_obj_add_style(obj, &t->focused, LV_STATE_FOCUSED);
    } else if (lv_obj_check_type(obj, &var_item_editor_lvgl_class)) {
        lv_obj_add_style(obj, &t->normal, main);
        // Keyed to the edited state, so focus by itself leaves the editor grey and it turns white
        // only while its value is being edited.
        lv_obj_add_style(obj, &t->focused, LV_STATE_EDITED);
        lv_obj_add_style(obj, &t->var_item_editor, main);
    }
}

lv_theme_t* lv_theme_front_alloc(lv_display_t* display) {
    // Without this a repeated call would build a second set of styles for the same display. Only
    // the record built last is remembered.
    if (theme_front && theme_front->theme.disp == display)
        return &theme_front->theme;
    ThemeFront* t = (ThemeFront*)malloc(sizeof(ThemeFront));
    t->theme.apply_cb = apply;
    t->theme.disp = display;
    t->theme.font_small = &lv_font_tiny_6;
    t->theme.font_normal = &lv_font_tiny5_8;
    t->theme.font_large = &lv_font_ark_numerals_regular_10;
    // Has to follow the font assignments, because the normal style copies the theme.font_normal
    // pointer.
    init_styles(t);
    theme_front = t;
    return &t->theme;
}
