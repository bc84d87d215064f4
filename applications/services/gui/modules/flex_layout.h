#pragma once
// Flex layout: a widget that places its children in a row or a column. A child created in a row
// fills the row's height; one created in a column fills the column's width.
//
// GUI lock held for every call.
#include <services/gui/widget.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    FlexLayoutTypeRow = 0,
    FlexLayoutTypeColumn = 1,
    FlexLayoutTypeMax = 2,
} FlexLayoutType;

typedef struct FlexLayout FlexLayout;

extern const lv_obj_class_t flex_layout_lvgl_class;

// A NULL parent or a type of FlexLayoutTypeMax or more: "kova_check failed".
FlexLayout* flex_layout_alloc(Widget* parent, FlexLayoutType type);
// The layout as the parent of its children. NULL: "kova_check failed".
Widget* flex_layout_get_base(FlexLayout* flex);
// Deletes the layout and its children.
void flex_layout_free(FlexLayout* flex);

#ifdef __cplusplus
}
#endif
