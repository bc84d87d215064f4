#!/usr/bin/env bash
# Fails when a C or C++ file of the tree is not as clang-format (.clang-format) would write it,
# naming each such file. Generated sources opt out with "clang-format off".
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || { echo "format_check: clang-format is not installed" >&2; exit 1; }
mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h' '*.hpp')
if ! clang-format --dry-run -Werror "${files[@]}" 2>/tmp/format_check.$$; then
    grep -o '^[^:]*:[0-9]*' /tmp/format_check.$$ | cut -d: -f1 | sort -u | sed 's/^/not formatted: /' >&2
    rm -f /tmp/format_check.$$
    echo "format_check: run clang-format -i on the files above" >&2
    exit 1
fi
rm -f /tmp/format_check.$$
