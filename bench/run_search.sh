#!/usr/bin/env bash
# Times quillsms-cli search over 1,000,000 messages of the newer tables (the data of
# run_text_export.sh modern) beside grep -c -i of the same word over the text export of the same
# database, and prints wall time, peak memory and what each counted, per word: a common one, a
# rare phrase and one that is not there.
# Usage: bench/run_search.sh [build-folder] [runs] [word...]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
runs="${2:-3}"
shift 2 2>/dev/null || shift $#
words=("$@")
[ ${#words[@]} -gt 0 ] || words=("station" "free ok free" "zebra")
data="$build/bench/modern-text-export-data"
make="$build/bench/make_modern_text_export_data"
cli="$build/cli/quillsms-cli"
for tool in /usr/bin/time grep "$cli" "$make"; do
  command -v "$tool" >/dev/null || { echo "missing: $tool (scripts/install-deps.sh, then build)" >&2; exit 1; }
done
[ -f "$data/sms.db" ] || "$make" "$data" >/dev/null
[ -f "$data/messages.txt" ] || "$cli" text "$data/sms.db" "$data/AddressBook.sqlitedb" "$data/messages.txt" >/dev/null
cat "$data/sms.db" "$data/AddressBook.sqlitedb" "$data/messages.txt" >/dev/null  # a warm cache

# Runs a command under /usr/bin/time -v and prints "wall-seconds cpu-seconds kilobytes". Its
# output goes to a file, not to /dev/null, where grep would stop at the first match.
measure() {
  local report
  report=$(mktemp)
  /usr/bin/time -v -o "$report" "$@" >"$data/search-out.txt" || true
  awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0;
                 for (i = 1; i <= n; i++) s = s * 60 + p[i]; wall = s }
              /User time/ { cpu += $2 } /System time/ { cpu += $2 }
              /Maximum resident set size/ { rss = $2 }
              END { printf "%.3f %.3f %d\n", wall, cpu, rss }' "$report"
  rm -f "$report"
}
median() { sort -n | awk '{ line[NR] = $0 } END { print line[int((NR + 1) / 2)] }'; }

messages=$(grep -c '^  ' "$data/messages.txt" || true)
printf '%s: %s messages; text export %s MB; median of %d runs\n' "$data" "$messages" \
  "$(( $(stat -c %s "$data/messages.txt") / 1048576 ))" "$runs"
for word in "${words[@]}"; do
  ours="" theirs=""
  for _ in $(seq "$runs"); do  # in turn, so that a busy machine slows both alike
    ours+=$(measure "$cli" search "$data/sms.db" "$data/AddressBook.sqlitedb" "$word")$'\n'
    theirs+=$(measure grep -c -i -F -- "$word" "$data/messages.txt")$'\n'
  done
  read -r ourWall ourCpu ourRss <<<"$(printf '%s' "$ours" | median)"
  read -r grepWall grepCpu grepRss <<<"$(printf '%s' "$theirs" | median)"
  found=$("$cli" search "$data/sms.db" "$data/AddressBook.sqlitedb" "$word" | wc -l || true)
  lines=$(grep -c -i -F -- "$word" "$data/messages.txt" || true)
  printf '  "%s"\n' "$word"
  printf '    %-34s %7s s wall %7s s cpu %5s MB peak  %8s lines\n' "quillsms-cli search" \
    "$ourWall" "$ourCpu" "$((ourRss / 1024))" "$found"
  printf '    %-34s %7s s wall %7s s cpu %5s MB peak  %8s lines\n' "grep -c -i over the text export" \
    "$grepWall" "$grepCpu" "$((grepRss / 1024))" "$lines"
done
