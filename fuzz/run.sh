#!/usr/bin/env bash
# Runs every fuzz target (or those named) for SECONDS each, one after another, and prints per
# target the executions, executions per second, coverage and what was found. Not part of CI.
#
#   fuzz/run.sh SECONDS [target...]      e.g. fuzz/run.sh 600 record_reader
#
# Builds the targets first (preset "fuzz", build-fuzz/; QUILL_FUZZ_BUILD names another folder
# configured with QUILL_BUILD_FUZZ=ON). Each target keeps a growing corpus in
# <build>/fuzz/corpus/<target>, seeded from the fixture builders' corpora; inputs that crash, leak
# or hang are saved under <build>/fuzz/findings/<target>/ and the run ends with exit status 1.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -lt 1 ] || ! [[ $1 =~ ^[0-9]+$ ]]; then
  echo "usage: fuzz/run.sh SECONDS [target...]" >&2
  exit 2
fi
seconds=$1
shift
build="${QUILL_FUZZ_BUILD:-build-fuzz}"
if [ -z "${QUILL_FUZZ_BUILD:-}" ]; then
  [ -f "$build/CMakeCache.txt" ] || cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz >/dev/null
else
  cmake --build "$build" --target quill_fuzz >/dev/null
fi

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for t in "$build"/fuzz/*_fuzz; do targets+=("$(basename "$t" _fuzz)"); done
fi

found_any=0
printf '%-16s %10s %8s %8s %8s %s\n' target runs exec/s cov features findings
for t in "${targets[@]}"; do
  bin="$build/fuzz/${t}_fuzz"
  [ -x "$bin" ] || { echo "no fuzz target $t ($bin)" >&2; exit 2; }
  corpus="$build/fuzz/corpus/$t" findings="$build/fuzz/findings/$t" log="$build/fuzz/$t.log"
  mkdir -p "$corpus" "$findings"
  seeds="$build/fuzz/seeds/$t"
  [ -d "$seeds" ] || seeds=""
  # A crash ends the run early with a non-zero status; the summary below reports it.
  "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$findings/" "$corpus" $seeds >"$log" 2>&1 || true
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | awk '{print $2}' | tail -1)
  rate=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$log" | awk '{print $2}' | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | awk '{print $2}' | tail -1)
  ft=$(grep -o 'ft: [0-9]*' "$log" | awk '{print $2}' | tail -1)
  n=$(find "$findings" -type f | wc -l)
  [ "$n" -eq 0 ] || found_any=1
  printf '%-16s %10s %8s %8s %8s %s\n' "$t" "${runs:--}" "${rate:--}" "${cov:--}" "${ft:--}" \
    "$([ "$n" -eq 0 ] && echo none || echo "$n in $findings (log: $log)")"
done
exit $found_any
