// vornish-pkg: builds update packages for the device, checks them with the firmware's own code
// on a simulated board, and installs them on card images.
#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"
#include "hsds_container.h"
#include "interrupt.h"
#include "package_build.h"
#include "package_info.h"
#include "package_install.h"
#include "package_verify.h"
#include "pkg_error.h"
#include "progress.h"

using namespace vornish_pkg;
using host_tool::tool_fail;

int main(int argc, char** argv) {
    host_tool::ToolCommandLine cli(
        "vornish-pkg",
        "Update packages for the device: built here, checked with the firmware's own code on a "
        "simulated board, installed on card images.");
    CLI::App& app = cli.app();
    bool show_log = false, force = false;
    app.add_flag("--log", show_log, "print everything the firmware logged (verify, install)");

    BuildOptions build;
    build.target = VORNISH_HW_TARGET;
    std::string name;
    CLI::App* build_cmd = app.add_subcommand("build", "write a package folder");
    build_cmd->add_option("out_dir", build.out_dir, "the package folder (new or empty)")
        ->required();
    build_cmd->add_option("--stage", build.stage, "the updater stage (UPDATER.bin)")->required();
    build_cmd->add_option(
        "--dfu", build.dfu, "firmware for the flash: FW.bin@ADDRESS or FW.elf (repeatable)");
    build_cmd->add_option("--radio", build.radio, "the SiWx917 radio image (NWP.rps)");
    build_cmd->add_option("--app", build.app, "the SiWx917 application image (MCU.rps)");
    build_cmd->add_option("--resources", build.resources, "the resource folder");
    build_cmd->add_option("--target", build.target, "the hardware target (default: this board's)")
        ->check(CLI::Range(0, 255));
    build_cmd->add_option("--name", name, "the update's name (default: the folder's name)");
    build_cmd->add_flag(
        "--force",
        force,
        "write firmware the device does not write too (a package verify refuses)");

    std::string in, out;
    int window = kDefaultWindowSz2, lookahead = kDefaultLookaheadSz2;
    CLI::App* compress_cmd =
        app.add_subcommand("compress", "write a file as an HSDS container (heatshrink)");
    compress_cmd->add_option("in", in, "the file to compress")->required();
    compress_cmd->add_option("out", out, "the container to write (must not exist)")->required();
    compress_cmd->add_option("-w,--window", window, "window bits")->check(CLI::Range(4, 15));
    compress_cmd->add_option("-l,--lookahead", lookahead, "lookahead bits, below the window")
        ->check(CLI::Range(3, 14));

    std::string dir, image;
    CLI::App* verify_cmd =
        app.add_subcommand("verify", "check a package with the firmware's own code");
    verify_cmd->add_option("dir", dir, "the package folder")->required();
    CLI::App* info_cmd = app.add_subcommand("info", "print what a package holds");
    info_cmd->add_option("dir", dir, "the package folder")->required();
    CLI::App* install_cmd =
        app.add_subcommand("install", "put a package on a card image and point the device at it");
    install_cmd->add_option("card", image, "the card image (from vornish-card create)")->required();
    install_cmd->add_option("dir", dir, "the package folder")->required();
    install_cmd->add_flag("--force", force, "install a package that fails verify");
    cli.add_commands_help();
    if (std::optional<int> answered = cli.parse(argc, argv))
        return *answered;
    if (compress_cmd->parsed() && lookahead >= window) {
        return cli.usage_error(
            "--lookahead " + std::to_string(lookahead) + " must be below the window (" +
                std::to_string(window) + ")",
            compress_cmd);
    }
    host_tool::interrupt_watch();

    try {
        if (build_cmd->parsed()) {
            if (!name.empty())
                build.name = name;
            build.allow_outside_flash = force;
            build_package(build);
            return 0;
        }
        if (compress_cmd->parsed()) {
            compress_file(in, out, window, lookahead);
            return 0;
        }
        if (verify_cmd->parsed())
            return verify_package(dir, show_log);
        if (info_cmd->parsed())
            return print_package_info(dir);
        return install_package(image, dir, InstallOptions{show_log, force});
    } catch (const PkgInterrupted&) {
        tool_fail("interrupted; nothing was left half-done");
        return host_tool::kInterruptedStatus;
    } catch (const std::exception& error) {
        return tool_fail(error.what());
    }
}
