#!/usr/bin/env bash
# Times the whole text export of 1,000,000 messages (quillsms-cli text) beside a plain dump of
# the same rows with sqlite3, and prints wall time and peak memory of both. The layout is the
# older message table (legacy), or the newer tables (modern: half of the texts only in the
# archived body, 5% group messages), dumped with the same joins the reader makes.
# Usage: bench/run_text_export.sh [build-folder] [runs] [legacy|modern]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
runs="${2:-3}"
layout="${3:-legacy}"
case "$layout" in
  legacy)
    data="$build/bench/text-export-data"
    make="$build/bench/make_text_export_data"
    query="SELECT address,date,text,flags FROM message" ;;
  modern)
    data="$build/bench/modern-text-export-data"
    make="$build/bench/make_modern_text_export_data"
    query="SELECT h.id,m.date,m.text,m.attributedBody,m.is_from_me,m.associated_message_type,\
m.date_edited,m.date_retracted,j.chat_id FROM message m LEFT JOIN handle h ON h.ROWID=m.handle_id \
LEFT JOIN chat_message_join j ON j.message_id=m.ROWID" ;;
  *) echo "layout: legacy or modern" >&2; exit 2 ;;
esac
cli="$build/cli/quillsms-cli"
for tool in /usr/bin/time sqlite3 "$cli" "$make"; do
  command -v "$tool" >/dev/null || { echo "missing: $tool (scripts/install-deps.sh, then build)" >&2; exit 1; }
done
[ -f "$data/sms.db" ] || "$make" "$data" >/dev/null
cat "$data/sms.db" "$data/AddressBook.sqlitedb" >/dev/null  # both sides start from a warm cache

source "$(dirname "$0")/measure.sh"

# The two sides take turns, so that a busy machine slows both alike.
ours="" dump=""
for _ in $(seq "$runs"); do
  ours+=$(measure "$cli" text "$data/sms.db" "$data/AddressBook.sqlitedb" "$data/messages.txt")$'\n'
  dump+=$(measure sh -c 'exec sqlite3 "$1" "$2" > "$3"' sh "$data/sms.db" "$query" \
    "$data/dump.txt")$'\n'
done
read -r ourWall ourCpu ourRss <<<"$(printf '%s' "$ours" | median)"
read -r dumpWall dumpCpu dumpRss <<<"$(printf '%s' "$dump" | median)"
messages=$(sqlite3 "$data/sms.db" "SELECT count(*) FROM message")
printf '%d messages (%s layout), median of %d runs\n' "$messages" "$layout" "$runs"
printf '  %-32s %8s s wall  %8s s cpu  %6s MB peak\n' "quillsms-cli text" "$ourWall" "$ourCpu" "$((ourRss / 1024))"
printf '  %-32s %8s s wall  %8s s cpu  %6s MB peak\n' "sqlite3 dump of the same rows" "$dumpWall" "$dumpCpu" "$((dumpRss / 1024))"
awk -v a="$ourWall" -v b="$dumpWall" -v c="$ourCpu" -v d="$dumpCpu" -v n="$messages" \
  'BEGIN { printf "  ratio text/dump: %.2f wall, %.2f cpu   (%.0f messages per second)\n", a / b, c / d, n / a }'
printf '  output: %s (%s bytes), dump: %s bytes\n' "$data/messages.txt" \
  "$(stat -c %s "$data/messages.txt")" "$(stat -c %s "$data/dump.txt")"
