#!/usr/bin/env bash
# Builds the benchmarks, runs each one and prints one table: every figure
# beside its anchor measured in the same run, and their ratio. A benchmark
# whose set-up is wrong fails, and so does this script (after the table).
set -uo pipefail
build="${1:-build}"
# The benchmarks serve their addons on loopback: scripts may reach it.
export ZEB_SCRIPT_LOCAL_NETWORK=1
cmake --build "$build" --target benchmarks -j "${JOBS:-$(nproc)}" || exit 1
rows=$(mktemp)
trap 'rm -f "$rows"' EXIT
failed=()
for exe in "$build"/bench/bench_*; do
  [ -f "$exe" ] && [ -x "$exe" ] || continue
  name=$(basename "$exe")
  cmd=("$exe")
  # These benchmarks draw windows: each gets an X server of its own.
  case "$name" in bench_startup | bench_player_open | bench_player_cpu | bench_player_memory | bench_repo_home | bench_party_drift | bench_party_burst | bench_js_runtime) drawn=1 ;; *) drawn=0 ;; esac
  if [ "$drawn" = 1 ] && [ -z "${DISPLAY:-}" ]; then
    cmd=(xvfb-run -a -s "-screen 0 1600x1000x24" "$exe")
  fi
  echo "bench: running $name" >&2
  log=$(mktemp)
  if "${cmd[@]}" >"$log" 2>"$log.err"; then :; else
    failed+=("$name")
    echo "bench: $name FAILED:" >&2
    tail -n 15 "$log.err" >&2
  fi
  grep $'^row\t' "$log" >>"$rows" || true
  rm -f "$log" "$log.err"
done
echo
awk -F'\t' 'BEGIN {
    printf "%-13s %-58s %14s  %-44s %14s %7s\n", "benchmark", "figure", "value", "anchor", "anchor value", "ratio"
  }
  { printf "%-13s %-58s %14s  %-44s %14s %7s\n", $2, $3, $4, $5, $6, $7 }' "$rows"
if [ ${#failed[@]} -gt 0 ]; then
  echo "bench: failed: ${failed[*]}" >&2
  exit 1
fi
