// `get`: a card file, folder or whole volume onto the host. Each file is written under a
// temporary name beside its place and renamed into place when complete, so a failed file
// leaves nothing half-written (and an existing file, replaced with --force, intact until
// then); a failure is reported and the rest still fetched. The host's disk is synced once, when
// the command ends: a sync a file costs a disk flush each, many times the copy of a small file.
#include <cerrno>
#include <fcntl.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "card_commands.h"
#include "card_common.h"
#include "exfat_times.h"
#include "interrupt.h"
#include "progress.h"

namespace fs = std::filesystem;
using host_tool::tool_fail;

namespace vornish_card {

namespace {

struct GetItem {
    std::string card;
    fs::path host;
    bool folder = false;
    uint64_t size = 0;
};

struct GetPlan {
    std::vector<GetItem> items;
    std::vector<std::string> problems;
    uint64_t bytes = 0;
    uint64_t files = 0;
};

// Names read from the card become host file names only when they cannot leave the folder.
bool safe_host_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

void plan_tree(
    Storage* storage,
    const std::string& card,
    bool folder,
    uint64_t size,
    const fs::path& host,
    bool force,
    GetPlan* plan) {
    std::error_code ec;
    fs::file_status there = fs::symlink_status(host, ec);
    if (fs::exists(there)) {
        if (folder != fs::is_directory(there)) {
            plan->problems.push_back(
                host.string() + " is " + (folder ? "not a folder" : "a folder") + "; " + card +
                " is a " + (folder ? "folder" : "file"));
            return;
        }
        if (!folder && !force) {
            plan->problems.push_back(host.string() + " exists (--force replaces it)");
            return;
        }
    }
    plan->items.push_back(GetItem{card, host, folder, size});
    if (!folder) {
        plan->bytes += size;
        plan->files++;
        return;
    }
    std::vector<CardEntry> entries;
    FS_Error error;
    if (!card_list_folder(storage, card, &entries, &error)) {
        plan->problems.push_back(card_describe(error, card));
        return;
    }
    for (const CardEntry& entry : entries) {
        if (!safe_host_name(entry.name)) {
            plan->problems.push_back("refusing the card name '" + entry.name + "' in " + card);
            continue;
        }
        plan_tree(
            storage,
            card + "/" + entry.name,
            file_info_is_dir(&entry.info),
            entry.info.size,
            host / entry.name,
            force,
            plan);
    }
}

enum class Copy { Done, Failed, Interrupted };

constexpr uint64_t kWriteBehind = 4u << 20;

Copy get_file(Storage* storage, const GetItem& item, ExfatTimes* times) {
    File* file = storage_file_alloc(storage);
    if (!storage_file_open(file, item.card.c_str(), FSAM_READ, FSOM_OPEN_EXISTING)) {
        FS_Error error = storage_file_get_error(file);
        storage_file_free(file);
        tool_fail(card_describe(error, item.card));
        return Copy::Failed;
    }
    std::string partial =
        (item.host.parent_path() / ("." + item.host.filename().string() + ".partial-XXXXXX"))
            .string();
    int fd = mkstemp(partial.data());
    if (fd < 0) {
        storage_file_free(file);
        tool_fail(item.host.parent_path().string() + ": " + std::strerror(errno));
        return Copy::Failed;
    }
    std::vector<char> buffer(kChunk);
    uint64_t total = 0;
    uint64_t started_out = 0; // bytes whose writing out has been started
    Copy result = Copy::Done;
    while (result == Copy::Done) {
        if (host_tool::interrupt_requested()) {
            result = Copy::Interrupted;
            break;
        }
        size_t count = storage_file_read(file, buffer.data(), buffer.size());
        if (count == 0) {
            if (storage_file_get_error(file) != FSE_OK || total != item.size) {
                tool_fail(
                    item.card + ": reading stopped after " + std::to_string(total) + " of " +
                    std::to_string(item.size) + " bytes (the card says: " +
                    storage_error_get_desc(storage_file_get_error(file)) + ")");
                result = Copy::Failed;
            }
            break;
        }
        if (::write(fd, buffer.data(), count) != (ssize_t)count) {
            tool_fail(item.host.string() + ": " + std::strerror(errno));
            result = Copy::Failed;
        }
        total += count;
        // The disk gets the file while the board reads the rest, so the sync at the end has
        // little left to wait for.
        if (total - started_out >= kWriteBehind) {
            ::sync_file_range(
                fd, (off_t)started_out, (off_t)(total - started_out), SYNC_FILE_RANGE_WRITE);
            started_out = total;
        }
        host_tool::progress_add_bytes(count);
    }
    storage_file_free(file);
    // The file keeps the permissions of a new file under the user's umask.
    mode_t mask = ::umask(0);
    ::umask(mask);
    if (result == Copy::Done && ::fchmod(fd, 0666 & ~mask) != 0) {
        tool_fail(item.host.string() + ": " + std::strerror(errno));
        result = Copy::Failed;
    }
    if (::close(fd) != 0 && result == Copy::Done) {
        tool_fail(item.host.string() + ": " + std::strerror(errno));
        result = Copy::Failed;
    }
    if (result == Copy::Done && times) {
        if (std::optional<std::time_t> mtime = times->get(item.card)) {
            struct timespec stamps[2] = {{0, UTIME_OMIT}, {*mtime, 0}};
            ::utimensat(AT_FDCWD, partial.c_str(), stamps, 0);
        }
    }
    if (result == Copy::Done && ::rename(partial.c_str(), item.host.c_str()) != 0) {
        tool_fail(item.host.string() + ": " + std::strerror(errno));
        result = Copy::Failed;
    }
    if (result != Copy::Done)
        ::unlink(partial.c_str());
    return result;
}

} // namespace

int card_get(
    Storage* storage,
    const std::string& source,
    const std::string& folder,
    const GetOptions& options) {
    FileInfo info{};
    FS_Error error = FSE_OK;
    bool is_folder = card_is_folder(storage, source, &error);
    if (!is_folder && !is_volume(source))
        error = storage_common_stat(storage, source.c_str(), &info);
    if (error != FSE_OK)
        return tool_fail(card_describe(error, source));
    GetPlan plan;
    std::string name = source.substr(source.rfind('/') + 1);
    plan_tree(storage, source, is_folder, info.size, fs::path(folder) / name, options.force, &plan);
    if (!plan.problems.empty()) {
        for (const std::string& problem : plan.problems)
            tool_fail(problem);
        return tool_fail("nothing was fetched");
    }

    std::optional<ExfatTimes> times;
    if (options.image)
        times.emplace(*options.image);
    host_tool::progress_begin("get", plan.bytes, plan.files);
    uint64_t failed = 0;
    int status = 0;
    fs::path skipped; // a folder that could not be made: its contents are skipped
    for (const GetItem& item : plan.items) {
        if (!skipped.empty() && item.host.string().rfind(skipped.string() + "/", 0) == 0)
            continue;
        if (host_tool::interrupt_requested()) {
            status = host_tool::kInterruptedStatus;
            break;
        }
        if (item.folder) {
            std::error_code ec;
            fs::create_directory(item.host, ec);
            if (ec) {
                tool_fail(item.host.string() + ": " + ec.message() + "; its contents are skipped");
                skipped = item.host;
                failed++;
            }
            continue;
        }
        Copy result = get_file(storage, item, times ? &*times : nullptr);
        if (result == Copy::Interrupted) {
            status = host_tool::kInterruptedStatus;
            break;
        }
        if (result == Copy::Failed) {
            failed++;
            continue;
        }
        host_tool::progress_file_done();
        host_tool::progress_result(item.card + " -> " + item.host.string());
    }
    host_tool::progress_end();
    // What was fetched is on the disk when the command says so (an interrupted get included).
    if (int where = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); where >= 0) {
        if (::syncfs(where) != 0 && status == 0)
            status = tool_fail(folder + ": " + std::strerror(errno));
        ::close(where);
    }
    if (status == host_tool::kInterruptedStatus) {
        tool_fail("interrupted: the files listed above were fetched, nothing after them");
    } else if (failed) {
        status = tool_fail(std::to_string(failed) + " item(s) could not be fetched (see above)");
    }
    return status;
}

} // namespace vornish_card
