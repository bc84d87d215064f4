#pragma once
// Runs the firmware's own storage service on a simulated board with a card image in the slot,
// and one command body on a firmware thread next to it.
#include <cstdint>
#include <functional>
#include <string>

#include <services/storage/storage.h>

#include "card_image.h"

namespace sim {
class SdCard;
}

namespace vornish_card {

struct BoardRun {
    bool finished = false; // the body returned (else the firmware halted or stalled)
    int status = 1;        // the body's result
    std::string log;       // everything the firmware logged
    uint64_t virtual_ms = 0;
    bool abandoned = false; // stopped on a signal before the body returned (abandon_on_signal)
};

struct BoardOptions {
    // Stop the board wherever it is on SIGINT or SIGTERM, for scratch images that are thrown
    // away anyway; otherwise a body that writes looks at host_tool::interrupt_requested()
    // between files itself.
    bool abandon_on_signal = false;
    // Faults given to the simulated card before the board boots (tests).
    std::function<void(sim::SdCard&)> card_faults;
};

// Boots a board whose card holds `image`, starts "StorageSrv" as the service table does and
// then runs `body` on the thread "Card" with the published service. The body runs on the
// simulated CPU: it may call the storage client interface and plain host I/O.
BoardRun run_on_card(
    const host_tool::CardImage& image,
    const std::function<int(Storage*)>& body,
    const BoardOptions& options = {});
// The same on the image file at `path`, held read-write for the run.
BoardRun run_on_card(const std::string& path, const std::function<int(Storage*)>& body);

} // namespace vornish_card
