#!/usr/bin/env bash
# Renders the main window's standard set of pictures with a build's snapshot tool, so that two
# builds can be compared picture by picture:
#   scripts/snapshots.sh <build-folder> <out-folder>
#   cmp before/list.png after/list.png   (or: scripts/snapshots.sh --compare before after)
# The copy options' picture shows the proposed file name, which holds the clock's time: it
# differs between two runs in that text alone.
set -euo pipefail

if [[ ${1:-} == --compare ]]; then
    status=0
    for picture in "$2"/*.png "$2"/road/*.png; do
        other="$3/${picture#"$2"/}"
        if ! cmp -s "$picture" "$other"; then
            echo "differs: ${picture#"$2"/}"
            status=1
        fi
    done
    [[ $status == 0 ]] && echo "all pictures identical"
    exit $status
fi

build=$(realpath "$1")
out=$(mkdir -p "$2" && realpath "$2")
tool="$build/tools/snapshot/quillsms-snapshot"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work/run" HOME="$work/home"
mkdir -p "$XDG_RUNTIME_DIR" "$HOME" && chmod 700 "$XDG_RUNTIME_DIR"

shot() {
    local name=$1
    shift
    rm -rf "$work/w" && mkdir -p "$work/w"
    "$tool" --work "$work/w" --sample "$@" "$out/$name.png" >/dev/null 2>&1
}

shot list
shot open --open 1
shot page2 --open 3 --page 2
shot scrolled --open 1 --scroll 120
shot pager --open 1 --pager 9
shot second --open 2
shot archive --from-archive --open 1
shot copy-options --open 1 --copy-options
shot copy-protect --copy-options --protect
shot search --search the
shot search-opened --search the --open-result 3
shot search-nothing --search "no such words"
shot order-recent --order Recent
shot order-name --order Name
shot pictures --pictures --open 1
shot pictures-more --pictures --open 1 --scroll 600
shot group-sticker-voice --pictures --open 2 --scroll 200
rm -rf "$work/w" && mkdir -p "$work/w" "$out/road"
"$tool" --work "$work/w" --road --backup-tool "$build/tools/standin-backup-tool/standin-backup-tool" \
    "$out/road" >/dev/null 2>&1
ls "$out" "$out/road"
