#!/usr/bin/env bash
# The lower layers (core, data, platform, widgets) never include app/main, the
# composition root. Prints every offending line and fails on any.
set -u
app="${1:-$(dirname "$0")/../app}"
hits=$(grep -rnE '#\s*include\s*[<"](\.\./)*main/' \
  "$app/core" "$app/data" "$app/platform" "$app/widgets" 2>/dev/null)
if [ -n "$hits" ]; then
  echo "Lower layers include app/main:"
  echo "$hits"
  exit 1
fi
echo "layering: no lower layer includes app/main"
