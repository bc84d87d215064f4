#pragma once
// Runs the firmware's own storage service on a simulated board with a card image in the slot,
// and one command body on a firmware thread next to it.
#include <cstdint>
#include <functional>
#include <string>

#include <services/storage/storage.h>

namespace vornish_card {

struct BoardRun {
    bool finished = false; // the body returned (else the firmware halted or stalled)
    int status = 1;        // the body's result
    std::string log;       // everything the firmware logged
    uint64_t virtual_ms = 0;
};

// Boots a board whose card holds `image`, starts "StorageSrv" as the service table does and
// then runs `body` on the thread "Card" with the published service. The body runs on the
// simulated CPU: it may call the storage client interface and plain host I/O.
BoardRun run_on_card(const std::string& image, const std::function<int(Storage*)>& body);

} // namespace vornish_card
