// vornish-card: puts files on a card image for the simulator, and takes them off, through the
// firmware's own storage service running on a simulated board.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "card_board.h"
#include "card_commands.h"
#include "card_image.h"
#include "exfat_times.h"
#include "cli.h"
#include "interrupt.h"
#include "progress.h"

namespace fs = std::filesystem;
using namespace vornish_card;
using host_tool::CardImage;
using host_tool::CardImageAccess;
using host_tool::tool_fail;

namespace {

constexpr uint64_t kMiB = 1ull << 20;

// "512M", "1G": a whole number of MiB from 300 MiB (/bkp alone takes 256) to 2048 GiB (SDXC).
std::string size_problem(const std::string& text, uint64_t* bytes) {
    char* end = nullptr;
    errno = 0;
    unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    std::string suffix = end;
    uint64_t unit = suffix == "K" || suffix == "k"   ? 1ull << 10
                    : suffix == "M" || suffix == "m" ? kMiB
                    : suffix == "G" || suffix == "g" ? 1ull << 30
                    : suffix.empty()                 ? 1
                                                     : 0;
    if (end == text.c_str() || text[0] == '-' || errno || unit == 0 || value == 0 ||
        value > UINT64_MAX / unit)
        return "'" + text + "' is not a size (examples: 1G, 512M)";
    *bytes = value * unit;
    if (*bytes % kMiB != 0)
        return "the size must be a whole number of MiB";
    if (*bytes < 300 * kMiB)
        return "the size must be at least 300M: /bkp alone takes 256 MiB";
    if (*bytes > (2048ull << 30))
        return "the size must be at most 2048G (an SDXC card)";
    return "";
}

// The storage service's own messages, shown when a command failed.
void show_storage_log(const std::string& log) {
    size_t pos = 0;
    const std::string marker = "[Storage] \033[0m";
    while ((pos = log.find(marker, pos)) != std::string::npos) {
        pos += marker.size();
        size_t end = log.find("\r\n", pos);
        std::fprintf(stderr, "card: %s\n", log.substr(pos, end - pos).c_str());
        pos = end;
    }
}

int run(
    const CardImage& image,
    bool show_log,
    const std::function<int(Storage*)>& body,
    bool abandon_on_signal = false) {
    BoardRun result = run_on_card(image, body, BoardOptions{abandon_on_signal, {}});
    if (show_log)
        std::fwrite(result.log.data(), 1, result.log.size(), stderr);
    if (result.abandoned)
        return host_tool::kInterruptedStatus;
    if (!result.finished) {
        if (!show_log)
            std::fwrite(result.log.data(), 1, result.log.size(), stderr);
        return tool_fail("the simulated board stopped before the command finished");
    }
    if (result.status == 1 && !show_log)
        show_storage_log(result.log);
    return result.status;
}

int create(const std::string& path, uint64_t bytes, bool show_log) {
    // Never over an existing file, not even one made between a check and the creation.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST)
        return tool_fail(path + ": exists already; remove it first to make a new card");
    if (fd < 0)
        return tool_fail(path + ": " + std::strerror(errno));
    int grown = ::ftruncate(fd, (off_t)bytes) == 0 ? 0 : errno;
    ::close(fd);
    int status = grown ? tool_fail(path + ": " + std::strerror(grown)) : 0;
    if (status == 0) {
        CardImage image(path, CardImageAccess::ReadWrite, false);
        // The image is removed again on a signal, so the board need not finish.
        status = run(image, show_log, card_make_partitions, true);
        if (status == 0)
            status = run(image, show_log, card_info);
    }
    if (status != 0) {
        std::error_code ec;
        fs::remove(path, ec);
        if (status == 1)
            tool_fail("no card image was made");
    }
    return status;
}

// A card path from the command line, checked and normalised; false after the message.
bool card_path(const std::string& text, std::string* path) {
    std::string message;
    if (card_path_normalise(text, path, &message))
        return true;
    tool_fail(message);
    return false;
}

} // namespace

int main(int argc, char** argv) {
    host_tool::ToolCommandLine cli(
        "vornish-card",
        "Card images for the simulator, made and filled through the firmware's own storage "
        "service.\nCard paths start with /ext (the card's main volume) or /bkp (its backup "
        "volume, which the device keeps read-only).");
    CLI::App& app = cli.app();
    bool show_log = false, recursive = false, parents = false, force = false;
    std::string image, path = "/ext", source, folder, size;
    app.add_flag("--log", show_log, "print everything the firmware logged");

    CLI::App* create_cmd = app.add_subcommand(
        "create", "a new card image: /bkp on 256 MiB and /ext on the rest, both exFAT");
    create_cmd->add_option("image", image, "the image file to make (must not exist)")->required();
    create_cmd
        ->add_option("--size", size, "a whole number of MiB, with K, M or G (examples: 1G, 512M)")
        ->required()
        ->check([](const std::string& text) {
            uint64_t bytes = 0;
            return size_problem(text, &bytes);
        });
    CLI::App* ls_cmd = app.add_subcommand("ls", "list a card folder (or show a file)");
    ls_cmd->add_option("image", image, "the card image")->required();
    ls_cmd->add_option("path", path, "the card folder or file (default /ext)");
    bool long_listing = false;
    ls_cmd->add_flag("-l", long_listing, "with each entry's modification time (UTC)");
    CLI::App* put_cmd =
        app.add_subcommand("put", "copy a host file or folder tree into a card folder");
    put_cmd->add_option("image", image, "the card image")->required();
    put_cmd->add_option("source", source, "the host file or folder")->required();
    put_cmd->add_option("folder", path, "the card folder it goes into")->required();
    put_cmd->add_flag("-f,--force", force, "replace files the card holds already");
    put_cmd->add_flag("-p,--parents", parents, "make the card folder and its parents if missing");
    CLI::App* get_cmd =
        app.add_subcommand("get", "copy a card file, folder tree or volume into a host folder");
    get_cmd->add_option("image", image, "the card image")->required();
    get_cmd->add_option("path", path, "the card file, folder or volume (/ext)")->required();
    get_cmd->add_option("folder", folder, "the host folder it goes into")->required();
    get_cmd->add_flag("-f,--force", force, "replace host files that exist already");
    CLI::App* rm_cmd = app.add_subcommand("rm", "remove a card file or empty folder");
    rm_cmd->add_option("image", image, "the card image")->required();
    rm_cmd->add_option("path", path, "the card file or folder")->required();
    rm_cmd->add_flag("-r,--recursive", recursive, "remove a folder with everything in it");
    CLI::App* mkdir_cmd = app.add_subcommand("mkdir", "make a card folder");
    mkdir_cmd->add_option("image", image, "the card image")->required();
    mkdir_cmd->add_option("path", path, "the card folder")->required();
    mkdir_cmd->add_flag("-p,--parents", parents, "make missing parent folders too");
    CLI::App* info_cmd = app.add_subcommand("info", "the card and both of its volumes");
    info_cmd->add_option("image", image, "the card image")->required();
    cli.add_commands_help();
    if (std::optional<int> answered = cli.parse(argc, argv))
        return *answered;
    host_tool::interrupt_watch();

    try {
        if (create_cmd->parsed()) {
            uint64_t bytes = 0;
            size_problem(size, &bytes);
            return create(image, bytes, show_log);
        }
        if (!card_path(path, &path))
            return 1;
        if (ls_cmd->parsed() || info_cmd->parsed() || get_cmd->parsed()) {
            if (get_cmd->parsed() && !fs::is_directory(folder))
                return tool_fail(folder + ": not a host folder");
            CardImage card(image, CardImageAccess::ReadOnly);
            if (ls_cmd->parsed())
                return run(card, show_log, [&](Storage* s) {
                    return card_ls(s, path, long_listing, card.store().get());
                });
            if (info_cmd->parsed())
                return run(card, show_log, card_info);
            return run(card, show_log, [&](Storage* s) {
                return card_get(s, path, folder, GetOptions{force, card.store().get()});
            });
        }
        if (put_cmd->parsed() && !fs::exists(fs::symlink_status(source)))
            return tool_fail(source + ": no such file or folder");
        CardImage card(image, CardImageAccess::ReadWrite);
        if (put_cmd->parsed()) {
            std::vector<std::pair<std::string, std::time_t>> copied;
            int status = run(card, show_log, [&](Storage* s) {
                return card_put(s, source, path, PutOptions{force, parents, &copied});
            });
            // The host files' times, as `mcopy -m` keeps them, once the board has written all.
            ExfatTimes times(*card.store());
            for (const auto& [target, mtime] : copied)
                times.set(target, mtime);
            times.flush();
            return status;
        }
        if (rm_cmd->parsed())
            return run(card, show_log, [&](Storage* s) { return card_rm(s, path, recursive); });
        return run(card, show_log, [&](Storage* s) { return card_mkdir(s, path, parents); });
    } catch (const std::exception& error) {
        return tool_fail(error.what());
    }
}
