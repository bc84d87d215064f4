// A failed assertion in library or container code (newlib's assert) crashes with the failed
// expression's text.
#include <kova/core/check.h>

extern "C" void
__assert_func(const char* file, int line, const char* function, const char* expression) {
    kova_crash(expression);
}
