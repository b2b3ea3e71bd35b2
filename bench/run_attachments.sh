#!/usr/bin/env bash
# Times quillsms-cli extract --attachments of a Manifest.db backup with 5,000 messages and 1,000
# pictures of 2 MB (2 GB) beside cp -r of the same backup folder, and prints the median wall and
# CPU time and peak memory of both. Both write the same bytes to the same disk; each run starts
# with its own earlier copy removed.
# Usage: bench/run_attachments.sh [build-folder] [runs] [messages] [pictures] [picture-bytes]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
runs="${2:-3}"
messages="${3:-5000}"
pictures="${4:-1000}"
bytes="${5:-2097152}"
data="$build/bench/attachment-backup-data"
cli="$build/cli/quillsms-cli"
make="$build/bench/make_attachment_backup"
for tool in /usr/bin/time "$cli" "$make"; do
  command -v "$tool" >/dev/null || { echo "missing: $tool (scripts/install-deps.sh, then build)" >&2; exit 1; }
done
stamp="$messages $pictures $bytes"
if [ "$(cat "$data/made" 2>/dev/null)" != "$stamp" ]; then
  "$make" "$data/backup" "$messages" "$pictures" "$bytes" >/dev/null
  echo "$stamp" > "$data/made"
fi

source "$(dirname "$0")/measure.sh"

# The two sides take turns, so that a busy machine slows both alike.
ours="" copy=""
for _ in $(seq "$runs"); do
  rm -rf "$data/out" "$data/copy"
  ours+=$(measure "$cli" extract "$data/backup" "$data/out" --attachments)$'\n'
  copy+=$(measure cp -r "$data/backup" "$data/copy")$'\n'
done
rm -rf "$data/out" "$data/copy"
read -r ourWall ourCpu ourRss <<<"$(printf '%s' "$ours" | median)"
read -r copyWall copyCpu copyRss <<<"$(printf '%s' "$copy" | median)"
printf '%d messages, %d pictures of %d bytes, median of %d runs\n' "$messages" "$pictures" "$bytes" "$runs"
printf '  %-36s %8s s wall  %8s s cpu  %6s MB peak\n' "quillsms-cli extract --attachments" "$ourWall" "$ourCpu" "$((ourRss / 1024))"
printf '  %-36s %8s s wall  %8s s cpu  %6s MB peak\n' "cp -r of the backup folder" "$copyWall" "$copyCpu" "$((copyRss / 1024))"
