#!/usr/bin/env bash
# Installs what is missing, builds, and runs the program's main job on the built-in sample
# backup: the message database and the address book are copied out of the backup's records,
# every conversation is written to a text file, and where there is a display the desktop program
# shows them.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/build.sh default
sample="build/sample"
rm -rf "$sample"
build/tools/make-sample-backup "$sample/backup" >/dev/null
build/cli/quillsms-cli extract "$sample/backup" "$sample/out"
build/cli/quillsms-cli export "$sample/backup" "$sample/messages.txt"
echo "conversations written to $sample/messages.txt"
# The same conversations in the desktop program: saved as an archive, which it opens at start-up.
build/cli/quillsms-cli archive "$sample/out/sdb.orb" "$sample/out/sab.orb" "$sample/sample.orbx"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec build/shell/quillsms "$PWD/$sample/sample.orbx"
fi
echo "no display here; on a desktop: build/shell/quillsms $sample/sample.orbx"
