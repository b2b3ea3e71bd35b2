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

source "$(dirname "$0")/measure.sh"
# The output goes to a file, not to /dev/null, where grep would stop at the first match; a word
# found nowhere (grep's status 1) is timed all the same.
searched() { measure_to "$data/search-out.txt" "$@" || true; }

messages=$(grep -c '^  ' "$data/messages.txt" || true)
printf '%s: %s messages; text export %s MB; median of %d runs\n' "$data" "$messages" \
  "$(( $(stat -c %s "$data/messages.txt") / 1048576 ))" "$runs"
for word in "${words[@]}"; do
  ours="" theirs=""
  for _ in $(seq "$runs"); do  # in turn, so that a busy machine slows both alike
    ours+=$(searched "$cli" search "$data/sms.db" "$data/AddressBook.sqlitedb" "$word")$'\n'
    theirs+=$(searched grep -c -i -F -- "$word" "$data/messages.txt")$'\n'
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
