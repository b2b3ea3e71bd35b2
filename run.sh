#!/usr/bin/env bash
# Installs what is missing, builds, and runs the program's main job with no iPhone attached: a
# simulated iPhone (quillink's device script) is plugged in, the stand-in backup tool writes its
# backup slowly, and the message database and the address book are read out of it while it is
# written. With a display, quillsms shows the whole road, from "iPhone Connected, reading
# data..." to the conversations; without one, the same road runs through the command line and
# the window's pictures of it are saved.
set -euo pipefail
cd "$(dirname "$0")"
# Only what the road runs is built: the two programs, the command line, the stand-in backup
# tool and the window snapshot (./test.sh builds the rest).
bash scripts/build.sh default quillsms quillink quillsms-cli standin-backup-tool quillsms-snapshot
sample="$PWD/build/sample"
rm -rf "$sample"
mkdir -p "$sample"

# The device road plays in a home of its own, so no backup or setting of the user's is touched.
export XDG_DATA_HOME="$sample/data"
export QUILLSMS_BACKUP_TOOL="$PWD/build/tools/standin-backup-tool/standin-backup-tool"
export QUILL_STANDIN_DELAY_MS="${QUILL_STANDIN_DELAY_MS:-300}"
serial="00008030-001A2B3C4D5E6F70"
printf 'delay 1500\nattach %s iPhone11,2\n' "$serial" > "$sample/devices.txt"
export QUILLINK_DEVICE_SCRIPT="$sample/devices.txt"

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "quillsms: a simulated iPhone is plugged in after 1.5 s; close the window to end"
  exec build/shell/quillsms
fi

# No display: the same road through the command line ...
build/cli/quillsms-cli pull "$sample/out"
build/cli/quillsms-cli text "$sample/out/sms.db" "$sample/out/AddressBook.sqlitedb" \
  "$sample/messages.txt"
build/cli/quillsms-cli archive "$sample/out/sms.db" "$sample/out/AddressBook.sqlitedb" \
  "$sample/sample.orbx" >/dev/null
# ... and the window's pictures of it, made headless.
build/tools/snapshot/quillsms-snapshot --work "$sample/window" --road "$sample/road" 2>/dev/null
cat <<DONE

No display here; the road ran through the command line:
  databases read while the backup was written: $sample/out/sms.db, $sample/out/AddressBook.sqlitedb
  every conversation as text:                  $sample/messages.txt
  both databases as an archive:                $sample/sample.orbx
  the window at each step of the road:         $sample/road/road-*.png
On a desktop, ./run.sh shows the road in quillsms itself.
DONE
