#!/usr/bin/env bash
# Every C++ file of the tree in the form .clang-format gives; prints the
# files that drift (run `clang-format-16 -i` on them) and fails on any.
set -u
root="${1:-$(dirname "$0")/..}"
cd "$root" || exit 2
files=$(git ls-files -- '*.cpp' '*.h' 2>/dev/null || find app tests bench windows engine linux plugins tools -name '*.cpp' -o -name '*.h')
[ -n "$files" ] || { echo "format: no files"; exit 2; }
drift=$(echo "$files" | xargs clang-format-16 --dry-run -Werror 2>&1 | grep -oE '^[^:]+\.(cpp|h):' | sort -u | tr -d ':')
if [ -n "$drift" ]; then
  echo "Not formatted:"
  echo "$drift"
  exit 1
fi
echo "format: $(echo "$files" | wc -l) files formatted"
