// `put`: a host file or tree onto the card. Everything about the source (names, types, access)
// and its place on the card is checked before the first byte is written; the copy then goes
// file by file, and a file that cannot be finished (a full volume, Ctrl-C) is removed again.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include "card_commands.h"
#include "card_common.h"
#include "card_names.h"
#include "interrupt.h"
#include "progress.h"

namespace fs = std::filesystem;
using host_tool::tool_fail;

namespace vornish_card {

namespace {

struct PutItem {
    fs::path host;
    std::string target;
    bool folder = false;
    uint64_t size = 0;
    std::time_t mtime = 0;
};

struct PutPlan {
    std::vector<PutItem> items;
    std::vector<std::string> problems;
    uint64_t bytes = 0;
    uint64_t files = 0;
};

const char* kind_of(const fs::file_status& status) {
    switch (status.type()) {
    case fs::file_type::fifo:
        return "a FIFO";
    case fs::file_type::socket:
        return "a socket";
    case fs::file_type::block:
    case fs::file_type::character:
        return "a device";
    default:
        return "not a regular file or folder";
    }
}

fs::file_type type_of(mode_t mode) {
    if (S_ISREG(mode))
        return fs::file_type::regular;
    if (S_ISDIR(mode))
        return fs::file_type::directory;
    if (S_ISLNK(mode))
        return fs::file_type::symlink;
    if (S_ISFIFO(mode))
        return fs::file_type::fifo;
    if (S_ISSOCK(mode))
        return fs::file_type::socket;
    if (S_ISBLK(mode))
        return fs::file_type::block;
    if (S_ISCHR(mode))
        return fs::file_type::character;
    return fs::file_type::unknown;
}

// The source tree in copy order, each folder before its contents, names in byte order.
void plan_tree(const fs::path& host, const std::string& target, bool top, PutPlan* plan) {
    std::string name = host.filename().string();
    std::string problem = card_name_problem(name);
    if (!problem.empty()) {
        plan->problems.push_back(host.string() + ": the name " + problem);
        return;
    }
    std::error_code ec;
    // The source named on the command line is resolved already; links inside a tree could loop
    // or reach outside it. One lstat gives the kind, the size and the time of each.
    struct stat info {};
    fs::file_status status = fs::file_status(fs::file_type::not_found);
    if (::lstat(host.c_str(), &info) == 0)
        status = fs::file_status(type_of(info.st_mode));
    if (!top && fs::is_symlink(status)) {
        plan->problems.push_back(
            host.string() + ": a symbolic link (only files and folders are copied)");
        return;
    }
    if (fs::is_regular_file(status)) {
        if (::access(host.c_str(), R_OK) != 0) {
            plan->problems.push_back(host.string() + ": " + std::strerror(errno));
            return;
        }
        uint64_t size = (uint64_t)info.st_size;
        plan->items.push_back(PutItem{host, target, false, size, info.st_mtime});
        plan->bytes += size;
        plan->files++;
        return;
    }
    if (!fs::is_directory(status)) {
        plan->problems.push_back(host.string() + ": " + kind_of(status) + ", not copied");
        return;
    }
    plan->items.push_back(PutItem{host, target, true, 0});
    std::vector<fs::path> children;
    for (fs::directory_iterator it(host, ec), end; !ec && it != end; it.increment(ec))
        children.push_back(it->path());
    if (ec) {
        plan->problems.push_back(host.string() + ": " + ec.message());
        return;
    }
    std::sort(children.begin(), children.end());
    std::map<std::string, fs::path> keys;
    for (const fs::path& child : children) {
        std::string child_name = child.filename().string();
        if (card_name_problem(child_name).empty()) {
            auto [it, fresh] = keys.emplace(card_name_key(child_name), child);
            if (!fresh) {
                plan->problems.push_back(
                    it->second.string() + " and " + child_name +
                    ": one name on the card, which ignores case");
                continue;
            }
        }
        plan_tree(child, target + "/" + child_name, false, plan);
    }
}

// Where the items meet what the card holds already. Nothing is below a folder the card does not
// hold, so the items inside one (they follow it in the plan) are not looked up one by one.
void check_targets(Storage* storage, bool force, PutPlan* plan) {
    std::string missing; // "FOLDER/" of the last folder found missing
    for (const PutItem& item : plan->items) {
        if (!missing.empty() && item.target.compare(0, missing.size(), missing) == 0)
            continue;
        FileInfo info{};
        FS_Error error = storage_common_stat(storage, item.target.c_str(), &info);
        if (error == FSE_NOT_EXIST) {
            if (item.folder)
                missing = item.target + "/";
            continue;
        }
        if (error != FSE_OK) {
            plan->problems.push_back(card_describe(error, item.target));
        } else if (file_info_is_dir(&info) != item.folder) {
            plan->problems.push_back(
                item.target + " is a " + (item.folder ? "file" : "folder") + " on the card; " +
                item.host.string() + " is a " + (item.folder ? "folder" : "file"));
        } else if (!item.folder && !force) {
            plan->problems.push_back(item.target + " exists (--force replaces it)");
        }
    }
}

enum class Copy { Done, Failed, Interrupted };

// The host file goes through `buffer` (one for the whole put: small files are many).
Copy put_file(Storage* storage, const PutItem& item, std::vector<char>& buffer) {
    int in = ::open(item.host.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        tool_fail(item.host.string() + ": " + std::strerror(errno));
        return Copy::Failed;
    }
    File* file = storage_file_alloc(storage);
    if (!storage_file_open(file, item.target.c_str(), FSAM_WRITE, FSOM_CREATE_ALWAYS)) {
        FS_Error error = storage_file_get_error(file);
        storage_file_free(file);
        ::close(in);
        tool_fail(card_describe(error, item.target));
        return Copy::Failed;
    }
    uint64_t total = 0;
    Copy result = Copy::Done;
    while (result == Copy::Done) {
        if (host_tool::interrupt_requested()) {
            result = Copy::Interrupted;
            break;
        }
        ssize_t count = ::read(in, buffer.data(), buffer.size());
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            tool_fail(item.host.string() + ": read error");
            result = Copy::Failed;
            break;
        }
        if (count == 0)
            break;
        size_t written = storage_file_write(file, buffer.data(), (size_t)count);
        total += written;
        host_tool::progress_add_bytes(written);
        if (written != (size_t)count) {
            FS_Error error = storage_file_get_error(file);
            if (error == FSE_OK || error == FSE_DENIED) {
                tool_fail(
                    volume_of(item.target) + " is full: " + item.target + " got " +
                    std::to_string(total) + " of " + std::to_string(item.size) + " bytes");
            } else {
                tool_fail(card_describe(error, item.target));
            }
            result = Copy::Failed;
        }
    }
    ::close(in);
    if (!storage_file_close(file) && result == Copy::Done) {
        tool_fail(card_describe(storage_file_get_error(file), item.target));
        result = Copy::Failed;
    }
    storage_file_free(file);
    // A partial copy is not left behind looking complete; removing it frees its clusters.
    if (result != Copy::Done)
        storage_common_remove(storage, item.target.c_str());
    return result;
}

// Makes every missing folder of path.
FS_Error make_folders(Storage* storage, const std::string& path) {
    for (size_t slash = path.find('/', 5);; slash = path.find('/', slash + 1)) {
        std::string prefix = path.substr(0, slash);
        FS_Error error = storage_common_mkdir(storage, prefix.c_str());
        if (error != FSE_OK && error != FSE_EXIST)
            return error;
        if (slash == std::string::npos)
            return FSE_OK;
    }
}

} // namespace

FS_Error card_make_folders(Storage* storage, const std::string& path) {
    return make_folders(storage, path);
}

int card_put(
    Storage* storage,
    const std::string& source,
    const std::string& folder,
    const PutOptions& options) {
    std::error_code ec;
    fs::path resolved = fs::canonical(source, ec);
    if (ec)
        return tool_fail(source + ": " + ec.message());
    FS_Error error = FSE_OK;
    if (!card_is_folder(storage, folder, &error)) {
        if (error == FSE_NOT_EXIST && options.parents)
            error = make_folders(storage, folder);
        else if (error == FSE_OK || error == FSE_NOT_EXIST)
            return tool_fail(card_describe_missing_folder(storage, folder) + "; put -p makes it");
        if (error != FSE_OK)
            return tool_fail(card_describe(error, folder));
    }
    PutPlan plan;
    plan_tree(resolved, folder + "/" + resolved.filename().string(), true, &plan);
    if (plan.problems.empty())
        check_targets(storage, options.force, &plan);
    if (!plan.problems.empty()) {
        for (const std::string& problem : plan.problems)
            tool_fail(problem);
        return tool_fail("nothing was copied");
    }

    host_tool::progress_begin("put", plan.bytes, plan.files);
    std::vector<char> buffer(kChunk);
    uint64_t copied = 0;
    int status = 0;
    for (const PutItem& item : plan.items) {
        Copy result = Copy::Done;
        if (host_tool::interrupt_requested()) {
            result = Copy::Interrupted;
        } else if (item.folder) {
            error = storage_common_mkdir(storage, item.target.c_str());
            if (error != FSE_OK && error != FSE_EXIST) {
                tool_fail(card_describe(error, item.target));
                result = Copy::Failed;
            }
        } else {
            result = put_file(storage, item, buffer);
        }
        if (result != Copy::Done) {
            std::string summary = std::to_string(copied) + " of " + std::to_string(plan.files) +
                                  " file(s) were copied (listed above); " + item.host.string() +
                                  " and what follows it were not";
            if (result == Copy::Interrupted) {
                tool_fail("interrupted: " + summary);
                status = host_tool::kInterruptedStatus;
            } else {
                status = tool_fail(summary);
            }
            break;
        }
        if (!item.folder) {
            copied++;
            if (options.copied)
                options.copied->emplace_back(item.target, item.mtime);
            host_tool::progress_file_done();
            host_tool::progress_result(item.host.string() + " -> " + item.target);
        }
    }
    host_tool::progress_end();
    return status;
}

} // namespace vornish_card
