#pragma once
// The files vornish-sim keeps memories in, checked before the run: a run that could not save
// them at its end, or would cut a user's file to the memory's size, is refused up front.
#include <cstdint>
#include <string>

namespace vornish_sim {

// Empty when `path` can hold a memory of `bytes`: a missing file in a writable folder, or a
// writable regular file of at most `bytes` (a shorter one is read as far as it goes). Else
// "PATH: reason".
std::string memory_file_problem(const std::string& path, uint64_t bytes);

} // namespace vornish_sim
