// vornish-pkg: builds update packages for the device, checks them with the firmware's own code
// on a simulated board, and installs them on card images.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "hsds_container.h"
#include "package_build.h"
#include "package_install.h"
#include "package_verify.h"
#include "pkg_error.h"

using namespace vornish_pkg;

namespace {

constexpr int kUsageError = 2;

void usage(FILE* out) {
    std::fprintf(
        out,
        "usage: vornish-pkg [--log] COMMAND ARGUMENTS\n"
        "  build OUT_DIR --stage UPDATER.bin [--dfu FW.bin@ADDRESS | --dfu FW.elf]...\n"
        "        [--radio NWP.rps] [--app MCU.rps] [--resources DIR] [--target N] [--name TEXT]\n"
        "                       write a package folder (OUT_DIR must be new or empty)\n"
        "  compress IN OUT [-w W] [-l L]\n"
        "                       write IN as an HSDS container (window W 4..15, default %d;\n"
        "                       lookahead L 3..W-1, default %d)\n"
        "  verify DIR           check a package with the firmware's own code on a simulated board\n"
        "  install CARD.img DIR put a package on a card image and point the device at it\n"
        "--log prints everything the firmware logged (verify, install).\n",
        kDefaultWindowSz2,
        kDefaultLookaheadSz2);
}

// A command line that cannot be run: the message, then the usage.
struct UsageError : PkgError {
    using PkgError::PkgError;
};

int parse_int(const std::string& option, const std::string& text) {
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end || value < -1000000 || value > 1000000)
        throw UsageError(option + " wants a whole number, not '" + text + "'");
    return (int)value;
}

// The value after args[*i], which is an option; moves *i onto it.
const std::string& value_of(const std::vector<std::string>& args, size_t* i) {
    if (*i + 1 >= args.size())
        throw UsageError(args[*i] + " wants a value");
    return args[++*i];
}

int build(const std::vector<std::string>& args) {
    if (args.empty() || args[0].rfind("--", 0) == 0)
        throw UsageError("build wants OUT_DIR first");
    BuildOptions options;
    options.out_dir = args[0];
    options.target = VORNISH_HW_TARGET;
    for (size_t i = 1; i < args.size(); i++) {
        const std::string& option = args[i];
        if (option == "--stage")
            options.stage = value_of(args, &i);
        else if (option == "--dfu")
            options.dfu.push_back(value_of(args, &i));
        else if (option == "--radio")
            options.radio = value_of(args, &i);
        else if (option == "--app")
            options.app = value_of(args, &i);
        else if (option == "--resources")
            options.resources = value_of(args, &i);
        else if (option == "--target")
            options.target = parse_int(option, value_of(args, &i));
        else if (option == "--name")
            options.name = value_of(args, &i);
        else
            throw UsageError("build does not know '" + option + "'");
    }
    build_package(options);
    return 0;
}

int compress(const std::vector<std::string>& args) {
    if (args.size() < 2)
        throw UsageError("compress wants IN and OUT");
    int window = kDefaultWindowSz2, lookahead = kDefaultLookaheadSz2;
    for (size_t i = 2; i < args.size(); i++) {
        if (args[i] == "-w")
            window = parse_int("-w", value_of(args, &i));
        else if (args[i] == "-l")
            lookahead = parse_int("-l", value_of(args, &i));
        else
            throw UsageError("compress does not know '" + args[i] + "'");
    }
    compress_file(args[0], args[1], window, lookahead);
    return 0;
}

int run(const std::vector<std::string>& all) {
    std::vector<std::string> args = all;
    bool show_log = false;
    if (!args.empty() && args[0] == "--log") {
        show_log = true;
        args.erase(args.begin());
    }
    if (args.empty())
        throw UsageError("no command given");
    std::string command = args[0];
    std::vector<std::string> rest(args.begin() + 1, args.end());
    if (command == "build")
        return build(rest);
    if (command == "compress")
        return compress(rest);
    if (command == "verify") {
        if (rest.size() != 1)
            throw UsageError("verify wants one package folder");
        return verify_package(rest[0], show_log);
    }
    if (command == "install") {
        if (rest.size() != 2)
            throw UsageError("install wants CARD.img and a package folder");
        return install_package(rest[0], rest[1], show_log);
    }
    throw UsageError("unknown command '" + command + "'");
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
        usage(stdout);
        return 0;
    }
    try {
        return run(args);
    } catch (const UsageError& error) {
        std::fprintf(stderr, "vornish-pkg: %s\n", error.what());
        usage(stderr);
        return kUsageError;
    } catch (const PkgError& error) {
        std::fprintf(stderr, "vornish-pkg: %s\n", error.what());
        return 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "vornish-pkg: %s\n", error.what());
        return 1;
    }
}
