#pragma once
// `vornish-pkg compress`: a file as an "HSDS" container, the 7-byte header (magic, version 1,
// window and lookahead sizes) in front of its heatshrink stream.
#include <string>

namespace vornish_pkg {

inline constexpr int kDefaultWindowSz2 = 13;
inline constexpr int kDefaultLookaheadSz2 = 6;

// PkgError for sizes the device cannot decode (window 4..15, lookahead 3..window-1) and for
// unreadable input or unwritable output. The output is written whole or not at all.
void compress_file(
    const std::string& in, const std::string& out, int window_sz2, int lookahead_sz2);

} // namespace vornish_pkg
