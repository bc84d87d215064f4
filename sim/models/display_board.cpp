#include "display_board.h"

namespace sim {

DisplayBoard attach_display_board(Machine& machine) {
    return DisplayBoard{attach_back_display(machine), attach_front_display(machine)};
}

} // namespace sim
