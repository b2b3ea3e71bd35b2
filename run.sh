#!/usr/bin/env bash
# Installs what is missing, builds, and runs the program's main job on the built-in sample
# backup: the message database and the address book are copied out of the backup's records,
# and every conversation is written to a text file.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/build.sh default
sample="build/sample"
rm -rf "$sample"
build/tools/make-sample-backup "$sample/backup" >/dev/null
build/cli/quillsms-cli extract "$sample/backup" "$sample/out"
build/cli/quillsms-cli export "$sample/backup" "$sample/messages.txt"
echo "conversations written to $sample/messages.txt"
