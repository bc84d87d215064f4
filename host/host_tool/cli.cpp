#include "cli.h"

#include <cctype>
#include <cstdio>

#include <version/version.h>

#include "progress.h"

namespace host_tool {

ToolCommandLine::ToolCommandLine(const std::string& tool, const std::string& description)
    : tool_(tool), app_(description, tool) {
    tool_set_name(tool);
    app_.set_version_flag("--version", [tool] { return cli_version_text(tool); });
    app_.option_defaults()->always_capture_default();
}

void ToolCommandLine::add_commands_help() {
    app_.require_subcommand(1);
    app_.fallthrough();
    for (CLI::App* command : app_.get_subcommands({}))
        command->fallthrough();
    help_ = app_.add_subcommand("help", "Show the help of COMMAND (or of the tool)");
    help_->add_option("command", help_topic_, "a command of the tool");
}

std::optional<int> ToolCommandLine::parse(int argc, char** argv) {
    if (help_ && argc < 2) {
        std::fputs(app_.help().c_str(), stderr);
        return kUsageStatus;
    }
    try {
        app_.parse(argc, argv);
    } catch (const CLI::CallForHelp& answered) {
        return app_.exit(answered);
    } catch (const CLI::CallForAllHelp& answered) {
        return app_.exit(answered);
    } catch (const CLI::CallForVersion& answered) {
        return app_.exit(answered);
    } catch (const CLI::ParseError& error) {
        return explain(error, argc, argv);
    }
    if (help_ && help_->parsed()) {
        if (help_topic_.empty()) {
            std::fputs(app_.help().c_str(), stdout);
            return 0;
        }
        CLI::App* topic = nullptr;
        try {
            topic = app_.get_subcommand(help_topic_);
        } catch (const CLI::OptionNotFound&) {
        }
        if (!topic || topic == help_) {
            std::fprintf(stderr, "%s: unknown command '%s'\n", tool_.c_str(), help_topic_.c_str());
            return kUsageStatus;
        }
        std::fputs(topic->help(tool_).c_str(), stdout);
        return 0;
    }
    return std::nullopt;
}

std::optional<int> ToolCommandLine::explain(const CLI::ParseError& error, int argc, char** argv) {
    std::string hint = tool_ + " --help";
    if (help_) {
        std::vector<CLI::App*> chosen = app_.get_subcommands();
        if (chosen.empty()) {
            // The first word that is not an option names the command.
            for (int i = 1; i < argc; i++) {
                std::string word = argv[i];
                if (word.empty() || word[0] == '-')
                    continue;
                std::fprintf(stderr, "%s: unknown command '%s'\n", tool_.c_str(), word.c_str());
                std::fprintf(stderr, "Run '%s' for the commands.\n", hint.c_str());
                return kUsageStatus;
            }
        } else {
            hint = tool_ + " help " + chosen[0]->get_name();
        }
    }
    std::fprintf(stderr, "%s: %s\n", tool_.c_str(), error.what());
    std::fprintf(stderr, "Run '%s' for help.\n", hint.c_str());
    return kUsageStatus;
}

int ToolCommandLine::usage_error(const std::string& message, CLI::App* command) {
    std::fprintf(stderr, "%s: %s\n", tool_.c_str(), message.c_str());
    std::fprintf(
        stderr, "Run '%s help %s' for help.\n", tool_.c_str(), command->get_name().c_str());
    return kUsageStatus;
}

std::string cli_version_text(const std::string& tool) {
    std::string text = tool + " " + version_get_version(nullptr) + " (git " +
                       version_get_githash(nullptr) + " on " + version_get_gitbranch(nullptr);
    if (version_get_dirty_flag(version_get()))
        text += ", with local changes";
    return text + ", built " + version_get_builddate(nullptr) + ")";
}

std::string cli_shell_word(const std::string& path) {
    bool plain = !path.empty();
    for (char c : path) {
        if (!std::isalnum((unsigned char)c) &&
            std::string("_./-+:@,=%").find(c) == std::string::npos)
            plain = false;
    }
    std::string word = path;
    if (!plain) {
        word = "'";
        for (char c : path)
            word += c == '\'' ? std::string("'\\''") : std::string(1, c);
        word += "'";
    }
    // A leading "-" would be read as an option.
    if (!path.empty() && path[0] == '-')
        word = plain ? "./" + word : "'./" + word.substr(1);
    return word;
}

} // namespace host_tool
