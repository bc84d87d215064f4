#pragma once
// The class descriptors of menus, submenus and variable-item lists and of their rows, which the
// themes style. Filling them (adding items, selection, editing) is for the services that show
// them; the constructors build each row's children and the events move the focused state onto
// them.
#include <services/gui/widget.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*MenuItemCallback)(void* context, uint32_t index);
typedef void (*SubmenuItemCallback)(void* context, uint32_t index);
typedef struct VarItemEditor VarItemEditor;
typedef void (*VarItemChangeCallback)(VarItemEditor* editor, int32_t value, void* context);

typedef enum {
    VarItemTypeSpinbox = 0,
    VarItemTypeTimebox = 1,
    VarItemTypeSelector = 2,
    VarItemTypeSwitch = 3,
    VarItemTypeMax = 4,
} VarItemType;

typedef struct {
    char** text; // owned strings
    uint32_t count;
} VarItemSelectorChoices;

typedef struct {
    const char* key;
    int32_t value;
} VarItemKeyValue;

typedef struct {
    Widget base;
    lv_group_t* group;
} Menu;
typedef Menu Submenu;

typedef struct {
    Widget base;
    lv_group_t* group;
    VarItemEditor* edited;
} VarItemList;

typedef struct {
    lv_obj_t obj;
    lv_obj_t* icon;
    lv_obj_t* label;
    lv_obj_t* sub_label;
    lv_obj_t* arrow;
    uint32_t index;
    MenuItemCallback callback;
    void* context;
} MenuItem;

typedef struct {
    lv_obj_t obj;
    lv_obj_t* cursor;
    lv_obj_t* label;
    uint32_t index;
    SubmenuItemCallback callback;
    void* context;
} SubmenuItem;

struct VarItemEditor {
    lv_obj_t obj;
    lv_obj_t* arrow_left;
    lv_obj_t* text;
    lv_obj_t* arrow_right;
    int32_t min;
    int32_t max;
    int32_t step;
    int32_t value;
    uint32_t flags;
    char* suffix;                    // owned, or NULL
    VarItemSelectorChoices* choices; // owned, or NULL
    VarItemChangeCallback callback;
    void* context;
    VarItemType type;
};

typedef struct {
    lv_obj_t obj;
    lv_obj_t* cursor;
    lv_obj_t* label;
    VarItemEditor* editor;
} VarItem;

extern const lv_obj_class_t menu_lvgl_class;
extern const lv_obj_class_t menu_item_lvgl_class;
extern const lv_obj_class_t menu_icon_lvgl_class;
extern const lv_obj_class_t menu_sublabel_lvgl_class;
extern const lv_obj_class_t menu_arrow_lvgl_class;
extern const lv_obj_class_t submenu_lvgl_class;
extern const lv_obj_class_t submenu_item_lvgl_class;
extern const lv_obj_class_t submenu_cursor_lvgl_class;
extern const lv_obj_class_t var_item_list_lvgl_class;
extern const lv_obj_class_t var_item_lvgl_class;
extern const lv_obj_class_t var_item_editor_lvgl_class;
extern const lv_obj_class_t var_item_cursor_lvgl_class;
extern const lv_obj_class_t var_item_arrow_lvgl_class;

// Creates and initialises an object of the class under `parent` (GUI lock held).
lv_obj_t* menu_classes_create(const lv_obj_class_t* class_p, lv_obj_t* parent);

#ifdef __cplusplus
}
#endif
