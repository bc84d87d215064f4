#include "temp_card.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>

#include "card_board.h"
#include "card_commands.h"
#include "pkg_error.h"

namespace fs = std::filesystem;

namespace vornish_pkg {

namespace {

constexpr uint64_t kMiB = 1ull << 20;
// /bkp takes 256 MiB of every card; the rest is /ext, which also carries the file system's
// own tables.
constexpr uint64_t kBackupAndTables = 300 * kMiB;
// The card is sparse, so its size costs nothing but what is written: as large as a
// high-capacity card gets, so that it is never what an unpack runs out of. (Every file takes
// whole clusters, 32 KiB on such a card: 20,000 files of 10 KiB take 640 MiB, not 200.)
constexpr uint64_t kLargestCard = 32ull << 30;

} // namespace

TempCard::TempCard(uint64_t payload) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vornish-pkg-XXXXXX.img";
    int fd = mkstemps(pattern.data(), 4);
    if (fd < 0)
        throw PkgError("cannot make a temporary card image: " + std::string(std::strerror(errno)));
    close(fd);
    path_ = pattern;
    uint64_t bytes =
        std::max(kLargestCard, kBackupAndTables + (payload + payload / 8 + kMiB - 1) / kMiB * kMiB);
    std::error_code ec;
    fs::resize_file(path_, bytes, ec);
    if (ec) {
        fs::remove(path_, ec);
        throw PkgError("cannot make a temporary card image: " + ec.message());
    }
    image_ =
        std::make_unique<host_tool::CardImage>(path_, host_tool::CardImageAccess::ReadWrite, false);
    vornish_card::BoardRun run = vornish_card::run_on_card(
        *image_, vornish_card::card_make_partitions, vornish_card::BoardOptions{true, {}});
    if (run.abandoned) {
        image_.reset();
        fs::remove(path_, ec);
        throw PkgInterrupted();
    }
    if (!run.finished || run.status != 0) {
        image_.reset();
        fs::remove(path_, ec);
        throw PkgError("the simulated board could not format a temporary card:\n" + run.log);
    }
}

TempCard::~TempCard() {
    image_.reset();
    std::error_code ec;
    fs::remove(path_, ec);
}

} // namespace vornish_pkg
