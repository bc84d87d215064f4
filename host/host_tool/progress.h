#pragma once
// What a tool prints. The progress line of a long command: bytes and files done, rate and time
// left, redrawn on standard error when that is a terminal (and never written otherwise). Results go
// to standard output through progress_result, which keeps the two apart on a shared terminal.
#include <cstdint>
#include <string>

namespace host_tool {

// Starts the line for a job of this many bytes and files (replacing any earlier one).
void progress_begin(const std::string& what, uint64_t total_bytes, uint64_t total_files);
void progress_add_bytes(uint64_t bytes);
void progress_file_done();
// Erases the line; nothing more is drawn until the next progress_begin.
void progress_end();

// The name failures are reported under ("vornish-card"), set once by the tool's main.
void tool_set_name(const std::string& name);
const std::string& tool_name();
// "tool: message" on standard error; returns 1, the status of a failed command.
int tool_fail(const std::string& message);

// One line of results on standard output, flushed at once so that a reader of a pipe sees each
// file as it is done.
void progress_result(const std::string& line);

} // namespace host_tool
