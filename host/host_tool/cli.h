#pragma once
// The command-line conventions of the host tools, on top of CLI11: exit status 0 for success,
// 1 for a failure, 2 for a command line that cannot be run; `--help` anywhere and
// `help COMMAND` for a command's own help; `--version` from the version record; options
// accepted before, between or after the arguments, and as `--opt=value`.
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

namespace host_tool {

inline constexpr int kUsageStatus = 2;

class ToolCommandLine {
  public:
    ToolCommandLine(const std::string& tool, const std::string& description);

    // Declare the tool's options and commands on this.
    CLI::App& app() { return app_; }

    // For tools with commands: one is required, `help [COMMAND]` prints a command's help,
    // and options of the tool itself may also stand after the command's.
    void add_commands_help();

    // Parses argv. An exit status when the command line was answered already (help, version:
    // 0) or cannot be run (2, after the reason on standard error); nullopt to go on.
    std::optional<int> parse(int argc, char** argv);

    // A command line that parsed but cannot be run: the reason and where help is; returns 2.
    int usage_error(const std::string& message, CLI::App* command);

  private:
    std::optional<int> explain(const CLI::ParseError& error, int argc, char** argv);

    std::string tool_;
    CLI::App app_;
    CLI::App* help_ = nullptr;
    std::string help_topic_;
};

// "tool 1.0 (git 1234abcd on main, built 18-12-2026)": the tool's version record.
std::string cli_version_text(const std::string& tool);

// The path as one shell word a user can paste: quoted when needed, and never read as an option.
std::string cli_shell_word(const std::string& path);

} // namespace host_tool
