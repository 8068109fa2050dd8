#!/usr/bin/env bash
# Writes app/startup_order.txt: app.so's functions in the order they first
# run from load until the launcher has been at rest for 2 s (one start with
# two repositories installed, one with six), then the compiled QML of their
# files. The module is built once more with every function instrumented (in
# build-order), then that program runs from a private copy on an X server of
# its own. Run it again after large changes to start-up;
# functions it does not list are laid out after the listed ones as before.
#   tools/startup_order.sh [build folder]
set -euo pipefail
# Without a display the whole script runs again under an X server of its
# own: xvfb-run's sh would drop a bash function handed to it.
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "$@"
fi
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$top/build-order}"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 -DZEB_STARTUP_PROFILE=ON >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target installation app_hooked zebnimo_hooked

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$build/install" "$work/install"
cp "$build/hooked/zebnimo" "$work/install/zebnimo"
cp "$build/hooked/app.so" "$work/install/data/app.so"
# One start with two repositories (the launcher's cards), one with six (the
# news row too): the functions of the first, then those only the second ran.
seed() {
  local store="$work/home/.config/Vorlanex/ZEB Nimo"
  rm -rf "$work/home"
  mkdir -p "$store"
  python3 - "$store/store.json" "$@" <<'PY'
import json, sys
repos = [{"enabled": True, "installedAt": "2026-01-01T10:00:00.000",
          "manifest": {"id": i, "name": "Repositorio " + i, "version": "1.0",
                       "description": "Catálogo de prueba", "repo": "own/" + i,
                       "capabilities": ["home", "discover", "search", "meta", "streams"]},
          "sourceUrl": "own/" + i, "userConfig": {}} for i in sys.argv[2:]]
json.dump({"nimo.installed_repos": json.dumps(repos)}, open(sys.argv[1], "w"))
PY
}

# Runs the program until its launcher has been at rest for 2 s; the
# functions' offsets go to $work/offsets.$1.
run() {
  cd "$work/install"
  HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache" \
    XDG_RUNTIME_DIR="$work/home" QT_QPA_PLATFORM=xcb ZEB_BENCH_FIRST_FRAME=1 \
    https_proxy=http://127.0.0.1:9 no_proxy=127.0.0.1,localhost \
    ZEB_STARTUP_ORDER_OUT="$work/offsets" ./zebnimo >"$work/log" 2>&1 &
  local pid=$!
  for _ in $(seq 1 600); do grep -q "launcher frame" "$work/log" && break; sleep 0.1; done
  grep -q "launcher frame" "$work/log" || { echo "startup_order: no launcher frame" >&2; tail "$work/log" >&2; exit 1; }
  sleep 2
  cp "$work/offsets" "$work/offsets.$1"
  kill "$pid"
  wait "$pid" || true
}
record() { (run "$1"); }
seed alfa beta
record two
seed alfa beta gamma delta epsilon zeta
record six

# Offsets to symbol names: every name defined at a function's first byte.
# Then the compiled QML of each file whose code ran: its units are read
# when its type loads.
nm --defined-only "$build/hooked/app.so" >"$work/symbols"
python3 - "$work/symbols" "$work/offsets.two" "$work/offsets.six" >"$top/app/startup_order.txt" <<'PY'
import re, sys
functions, data = {}, set()
for line in open(sys.argv[1]):
    parts = line.split()
    if len(parts) != 3:
        continue
    if parts[1] in "tTwW":
        functions.setdefault(int(parts[0], 16), []).append(parts[2])
    elif parts[1] in "rRdD":
        data.add(parts[2])
out, seen = [], set()
for offsets in sys.argv[2:]:
    for line in open(offsets):
        for name in functions.get(int(line, 16), []):
            if name not in seen and name != "__cyg_profile_func_enter":
                seen.add(name)
                out.append(name)
unit = re.compile(r"^_ZN21QmlCacheGeneratedCode(\d+)")
files = []
for name in out:
    m = unit.match(name)
    if m:
        prefix = name[:m.end() + int(m.group(1))]
        if prefix not in files:
            files.append(prefix)
for prefix in files:
    out += sorted(n for n in data if n.startswith(prefix))
sys.stdout.write("".join(n + "\n" for n in out))
PY
echo "startup_order: $(wc -l <"$top/app/startup_order.txt") symbols in app/startup_order.txt"
