#!/usr/bin/env bash
# The include layering of app/: every #include "<folder>/..." of a file in
# another folder must be an edge of the table (tools/layers.txt), every C/C++
# file must lie in a folder of the table, and the table must have no cycle.
# Prints every offence and fails on any.
#   check_layering.sh [app folder] [table]
set -u
here=$(dirname "$0")
app="${1:-$here/../app}"
table="${2:-$here/layers.txt}"
[ -d "$app" ] && [ -f "$table" ] || { echo "usage: $0 [app folder] [table]" >&2; exit 2; }
table=$(realpath "$table")

# The table as "lower upper" pairs: tsort finds a cycle.
edges=$(awk -F: '/^[[:space:]]*(#|$)/ { next }
  { gsub(/[[:space:]]/, "", $1); print $1, $1; n = split($2, d, " "); for (i = 1; i <= n; i++) print d[i], $1 }' "$table")
if ! loop=$(tsort <<<"$edges" 2>&1 >/dev/null) || [ -n "$loop" ]; then
  echo "The layer table has a cycle:"
  echo "$loop"
  exit 1
fi

# file:line:include for every quoted include of app/'s C and C++ files.
offences=$(cd "$app" && find . -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) | sed 's|^\./||' | sort |
  xargs -r grep -nHE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]+"' /dev/null |
  awk -v table="$table" '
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
    }
    {
      file = $0; sub(/:.*/, "", file)
      inc = $0; sub(/^[^"]*"/, "", inc); sub(/".*/, "", inc)
      while (substr(inc, 1, 3) == "../") inc = substr(inc, 4)
      from = folderOf(file)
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
