// vornish-card: puts files on a card image for the simulator, and takes them off, through the
// firmware's own storage service running on a simulated board.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "card_board.h"
#include "card_commands.h"

namespace fs = std::filesystem;
using namespace vornish_card;

namespace {

void usage(FILE* out) {
    std::fprintf(
        out,
        "usage: vornish-card [--log] COMMAND IMAGE [ARGUMENTS]\n"
        "  create IMAGE --size SIZE   a new card image of SIZE (K, M, G suffixes, a whole number\n"
        "                             of MiB): /bkp on 256 MiB and /ext on the rest, both exFAT\n"
        "  ls IMAGE [PATH]            list a card folder (default /ext)\n"
        "  put IMAGE SOURCE FOLDER    copy a host file or folder tree into the card FOLDER\n"
        "  get IMAGE PATH FOLDER      copy a card file or folder tree into the host FOLDER\n"
        "  rm IMAGE [-r] PATH         remove a file or an empty folder (-r: a whole tree)\n"
        "  mkdir IMAGE [-p] PATH      make a folder (-p: with its parents)\n"
        "  info IMAGE                 the card and both volumes\n"
        "Card paths start with /ext (the card's main volume) or /bkp (its backup volume, which\n"
        "the device keeps read-only). --log prints what the firmware logged.\n");
}

int error(const std::string& message) {
    std::fprintf(stderr, "vornish-card: %s\n", message.c_str());
    return 1;
}

bool parse_size(const std::string& text, uint64_t* bytes) {
    char* end = nullptr;
    unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    if (end == text.c_str())
        return false;
    std::string suffix = end;
    uint64_t unit = 1;
    if (suffix == "K" || suffix == "k")
        unit = 1ull << 10;
    else if (suffix == "M" || suffix == "m")
        unit = 1ull << 20;
    else if (suffix == "G" || suffix == "g")
        unit = 1ull << 30;
    else if (!suffix.empty())
        return false;
    *bytes = value * unit;
    return value > 0 && *bytes / unit == value;
}

// The storage service's own messages, shown when a volume did not mount.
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

int run(const std::string& image, bool show_log, const std::function<int(Storage*)>& body) {
    BoardRun result = run_on_card(image, body);
    if (show_log)
        std::fwrite(result.log.data(), 1, result.log.size(), stderr);
    if (!result.finished) {
        if (!show_log)
            std::fwrite(result.log.data(), 1, result.log.size(), stderr);
        return error("the simulated board stopped before the command finished");
    }
    if (result.status != 0 && !show_log)
        show_storage_log(result.log);
    return result.status;
}

int create(const std::string& image, const std::vector<std::string>& args, bool show_log) {
    uint64_t bytes = 0;
    if (args.size() != 2 || args[0] != "--size")
        return error("create wants IMAGE --size SIZE");
    if (!parse_size(args[1], &bytes))
        return error("'" + args[1] + "' is not a size (examples: 1G, 512M)");
    if (bytes % (1ull << 20) != 0)
        return error("--size must be a whole number of MiB");
    if (bytes < (300ull << 20))
        return error("--size must be at least 300M: /bkp alone takes 256 MiB");
    if (bytes > (2048ull << 30))
        return error("--size must be at most 2048G (an SDXC card)");
    if (fs::exists(image))
        return error(image + " exists already; remove it first to make a new card");
    {
        FILE* file = std::fopen(image.c_str(), "wb");
        if (!file)
            return error("cannot create " + image + ": " + std::strerror(errno));
        std::fclose(file);
        fs::resize_file(image, bytes);
    }
    int status = run(image, show_log, card_make_partitions);
    if (status == 0)
        status = run(image, show_log, card_info);
    if (status != 0) {
        fs::remove(image);
        return error("no card image was made");
    }
    return 0;
}

bool card_path(const std::string& text, std::string* path, int* status) {
    std::string message;
    if (card_path_normalise(text, path, &message))
        return true;
    *status = error(message);
    return false;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    bool show_log = false;
    if (!args.empty() && args[0] == "--log") {
        show_log = true;
        args.erase(args.begin());
    }
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
        usage(stdout);
        return 0;
    }
    if (args.size() < 2) {
        usage(stderr);
        return 2;
    }
    std::string command = args[0], image = args[1];
    std::vector<std::string> rest(args.begin() + 2, args.end());
    if (command == "create")
        return create(image, rest, show_log);

    if (!fs::is_regular_file(image)) {
        return error(
            "no card image at '" + image + "' (make one with: vornish-card create " + image +
            " --size 1G)");
    }
    const char* wanted = command == "rm" ? "-r" : command == "mkdir" ? "-p" : "";
    bool flag = !rest.empty() && rest[0] == wanted;
    if (flag)
        rest.erase(rest.begin());
    std::string path;
    int status = 2;

    if (command == "ls" && rest.size() <= 1 && !flag) {
        if (!card_path(rest.empty() ? "/ext" : rest[0], &path, &status))
            return status;
        return run(image, show_log, [&](Storage* s) { return card_ls(s, path); });
    }
    if (command == "put" && rest.size() == 2 && !flag) {
        if (!fs::exists(rest[0]))
            return error("no file or folder at '" + rest[0] + "'");
        if (!card_path(rest[1], &path, &status))
            return status;
        return run(image, show_log, [&](Storage* s) { return card_put(s, rest[0], path); });
    }
    if (command == "get" && rest.size() == 2 && !flag) {
        if (!card_path(rest[0], &path, &status))
            return status;
        if (!fs::is_directory(rest[1]))
            return error("'" + rest[1] + "' is not a host folder");
        return run(image, show_log, [&](Storage* s) { return card_get(s, path, rest[1]); });
    }
    if (command == "rm" && rest.size() == 1) {
        if (!card_path(rest[0], &path, &status))
            return status;
        return run(image, show_log, [&](Storage* s) { return card_rm(s, path, flag); });
    }
    if (command == "mkdir" && rest.size() == 1) {
        if (!card_path(rest[0], &path, &status))
            return status;
        return run(image, show_log, [&](Storage* s) { return card_mkdir(s, path, flag); });
    }
    if (command == "info" && rest.empty() && !flag)
        return run(image, show_log, card_info);

    usage(stderr);
    return 2;
}
