#!/usr/bin/env bash
# The include layering of app/: every #include "<folder>/..." of a file in
# another folder must be an edge of the table (tools/layers.txt), a bare
# #include "x.h" must name a file of the includer's own folder, every C/C++
# file must lie in a folder of the table, and the table must have no cycle.
# The README's folder map names the table's folders, no more and no fewer.
# Prints every offence and fails on any.
#   check_layering.sh [app folder] [table] [README]
set -u
here=$(dirname "$0")
app="${1:-$here/../app}"
table="${2:-$here/layers.txt}"
readme="${3:-$here/../README.md}"
[ -d "$app" ] && [ -f "$table" ] && [ -f "$readme" ] ||
  { echo "usage: $0 [app folder] [table] [README]" >&2; exit 2; }
table=$(realpath "$table")

# The table as "lower upper" pairs: tsort finds a cycle.
edges=$(awk -F: '/^[[:space:]]*(#|$)/ { next }
  { gsub(/[[:space:]]/, "", $1); print $1, $1; n = split($2, d, " "); for (i = 1; i <= n; i++) print d[i], $1 }' "$table")
if ! loop=$(tsort <<<"$edges" 2>&1 >/dev/null) || [ -n "$loop" ]; then
  echo "The layer table has a cycle:"
  echo "$loop"
  exit 1
fi

# The map: the indented "folder/  what it holds" lines of the README's section
# "The folders of `app/`".
mapped=$(awk '/^## The folders of `app\/`/ { on = 1; next } on && /^## / { on = 0 }
  on && /^    [a-z_][a-z0-9_\/]*\/ / { sub(/^    /, ""); sub(/\/ .*/, ""); print }' "$readme" | sort -u)
tabled=$(awk -F: '/^[[:space:]]*(#|$)/ { next } { gsub(/[[:space:]]/, "", $1); print $1 }' "$table" | sort -u)
drift=$(comm -23 <(echo "$tabled") <(echo "$mapped") | sed 's/^/the README'"'"'s folder map lacks /'
  comm -13 <(echo "$tabled") <(echo "$mapped") | sed 's/^/the layer table lacks /')
if [ -n "$drift" ]; then
  echo "The README's folder map ($readme) and the layer table differ:"
  echo "$drift"
  exit 1
fi

# file:line:include for every quoted include of app/'s C and C++ files.
files=$(mktemp)
trap 'rm -f "$files"' EXIT
(cd "$app" && find . -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) | sed 's|^\./||' | sort) >"$files"
offences=$(cd "$app" && xargs -r grep -nHE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]+"' /dev/null <"$files" |
  awk -v table="$table" -v files="$files" '
    function folderOf(path,   best, f) {
      best = ""
      for (f in allowed) if (index(path, f "/") == 1 && length(f) > length(best)) best = f
      return best
    }
    BEGIN {
      while ((getline line < table) > 0) {
        if (line ~ /^[[:space:]]*(#|$)/) continue
        split(line, kv, ":")
        gsub(/[[:space:]]/, "", kv[1])
        allowed[kv[1]] = " " kv[2] " "
      }
      # Where each bare name lives, for includes that name no folder.
      while ((getline path < files) > 0) {
        exists[path] = 1
        base = path; sub(/.*\//, "", base)
        if (base in where) where[base] = where[base] " " path
        else where[base] = path
      }
    }
    {
      file = $0; sub(/:.*/, "", file)
      inc = $0; sub(/^[^"]*"/, "", inc); sub(/".*/, "", inc)
      from = folderOf(file)
      if (index(inc, "/") == 0) {
        # The compiler finds a bare name beside the includer first; one that
        # lives in another folder of app/ hides an edge of the table.
        dir = file; sub(/\/[^\/]*$/, "", dir)
        if (dir == file) dir = ""
        if (((dir == "" ? "" : dir "/") inc) in exists || !(inc in where)) next
        print $0 "    (bare name of " where[inc] ")"
        next
      }
      while (substr(inc, 1, 3) == "../") inc = substr(inc, 4)
      if (from == "") { if (!(file in told)) print file ": not in a folder of the layer table"; told[file] = 1; next }
      to = folderOf(inc)
      if (to == "" || to == from) next
      if (index(allowed[from], " " to " ") == 0) print $0 "    (" from " -> " to ")"
    }')
if [ -n "$offences" ]; then
  echo "Includes the layer table ($table) does not allow:"
  echo "$offences"
  exit 1
fi
echo "layering: every include follows the layer table"
