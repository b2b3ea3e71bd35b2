#!/usr/bin/env bash
# Checks the installed tree of a built build folder: installs it into a temporary prefix and
# checks what the desktop and the user find there; the desktop entry and the metainfo pass their
# validators, both manual pages render without a warning and name every command and option of
# the command line, the installed programs tell their version, and the installed quillsms starts
# headless with its working files in the user's data folder and nothing written into its tree.
#   packaging/check-install.sh [build-folder]
set -euo pipefail
build="$(realpath "${1:-build}")"
work="$(mktemp -d)"
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill -KILL "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "check-install: $*" >&2; exit 1; }

version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
app_id="$(sed -n 's/^inline constexpr const char\* kDesktopId = "\(.*\)";$/\1/p' \
  "$build/generated/shell/BuildInfo.h")"
[ -n "$version" ] && [ -n "$app_id" ] || fail "$build is not a configured build folder"
prefix="$work/prefix"
# (The prefix among the data folders, so that update-mime-database finds it where it looks.)
XDG_DATA_DIRS="$prefix/share:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}" \
  cmake --install "$build" --prefix "$prefix" >/dev/null

# The tree: every file where the program and the desktop look for it.
expected=(bin/quillsms bin/quillsms-cli libexec/quillsms/quillink
          share/quillsms/quillsms-help.html
          "share/applications/$app_id.desktop" "share/metainfo/$app_id.metainfo.xml"
          share/mime/packages/quillsms.xml
          share/man/man1/quillsms.1.gz share/man/man1/quillsms-cli.1.gz
          share/doc/quillsms/copyright share/doc/quillsms/changelog.gz)
for size in 16 22 24 32 48 64 128 256; do
  expected+=("share/icons/hicolor/${size}x$size/apps/quillsms.png"
             "share/icons/hicolor/${size}x$size/mimetypes/application-x-qsmsorbx.png")
done
for file in "${expected[@]}"; do [ -s "$prefix/$file" ] || fail "not installed: $file"; done
for program in bin/quillsms bin/quillsms-cli libexec/quillsms/quillink; do
  [ -x "$prefix/$program" ] || fail "not executable: $program"
done
# Besides them only the desktop's caches of the prefix, which the install refreshes.
unexpected="$(cd "$prefix" && find . -type f | sed 's|^\./||' | sort |
  comm -23 - <(printf '%s\n' "${expected[@]}" | sort) |
  grep -v -e '^share/mime/' -e '^share/applications/mimeinfo.cache$' \
          -e '^share/icons/hicolor/icon-theme.cache$' || true)"
[ -z "$unexpected" ] || fail "installed and not expected: $unexpected"
if command -v update-mime-database >/dev/null; then
  [ -s "$prefix/share/mime/application/x-qsmsorbx.xml" ] || fail "the MIME cache lacks .orbx"
fi
if command -v update-desktop-database >/dev/null; then
  grep -q "application/x-qsmsorbx=$app_id.desktop" "$prefix/share/applications/mimeinfo.cache" ||
    fail "the desktop cache does not open .orbx with $app_id.desktop"
fi
for size in 16 22 24 32 48 64 128 256; do
  file "$prefix/share/icons/hicolor/${size}x$size/apps/quillsms.png" |
    grep -q "PNG image data, $size x $size," || fail "the ${size}px icon is not ${size}x$size"
done
echo "installed tree: ${#expected[@]} files in place"

desktop-file-validate "$prefix/share/applications/$app_id.desktop"
# The validator warns about an unreachable web site: the host is a setting of the build.
appstreamcli validate --no-net "$prefix/share/metainfo/$app_id.metainfo.xml" >/dev/null ||
  appstreamcli validate --no-net "$prefix/share/metainfo/$app_id.metainfo.xml"
grep -q 'application/x-qsmsorbx' "$prefix/share/mime/packages/quillsms.xml"
echo "desktop entry, metainfo and MIME type: valid"

# The manual pages: rendered by man with groff's warnings on, none may show; every command and
# option the programs' own help lists is described.
for page in quillsms quillsms-cli; do
  gz="$prefix/share/man/man1/$page.1.gz"
  warnings="$(zcat "$gz" | groff -man -ww -z -Tutf8 2>&1)"
  [ -z "$warnings" ] || fail "$page.1: $warnings"
  text="$(LC_ALL=C.UTF-8 MANWIDTH=100 man --warnings -E UTF-8 -l "$gz" 2>"$work/man-warnings")"
  [ ! -s "$work/man-warnings" ] || fail "$page.1: $(cat "$work/man-warnings")"
  printf '%s\n' "$text" > "$work/$page.txt"
done
cli_help="$("$prefix/bin/quillsms-cli" --help)"
names="$(printf '%s\n' "$cli_help" | sed -n 's/^  \([a-z]\+\) .*/\1/p')"
options="$(printf '%s\n' "$cli_help" | grep -o -- '--[a-z-]\+' | sort -u)"
[ "$(printf '%s\n' "$names" | wc -l)" -ge 7 ] || fail "quillsms-cli --help lists no commands"
for word in $names $options; do
  grep -q -- "$word" "$work/quillsms-cli.txt" || fail "quillsms-cli.1 does not describe $word"
done
for option in --version --help; do
  grep -q -- "$option" "$work/quillsms.txt" || fail "quillsms.1 does not describe $option"
done
printf '%s\n' "$cli_help" | grep -q 'man quillsms-cli' || fail "quillsms-cli --help names no manual"
echo "manual pages: render without warnings, describe every command and option"

# The installed programs tell the version of the build, without a display.
for program in bin/quillsms bin/quillsms-cli libexec/quillsms/quillink; do
  said="$(env -u DISPLAY -u WAYLAND_DISPLAY "$prefix/$program" --version)"
  [ "$said" = "$(basename "$program") $version" ] || fail "$program --version said '$said'"
done
echo "--version: $version from all three programs"

# The installed quillsms started headless in a home of its own: its work folder is the user's
# data folder, its connector the installed one (which logs the missing device service into
# that folder's error log), and the tree stays as installed.
home="$work/home"
mkdir -p "$home/data" "$home/config" "$home/runtime"
chmod 700 "$home/runtime"
printf 'noservice\n' > "$work/devices.txt"
(cd "$prefix" && find . -printf '%p %s %m %T@\n' | sort) > "$work/tree-before"
HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
  XDG_RUNTIME_DIR="$home/runtime" QT_QPA_PLATFORM=offscreen \
  QUILLINK_DEVICE_SCRIPT="$work/devices.txt" QUILLSMS_BACKUP_TOOL=/bin/false \
  "$prefix/bin/quillsms" >"$work/quillsms.out" 2>&1 &
pid=$!
log="$home/data/quillsms/apcesp.cnt"
for _ in $(seq 300); do
  grep -qs 'quillink:no device service' "$log" && [ -d "$home/data/quillsms/History" ] && break
  kill -0 "$pid" 2>/dev/null || fail "quillsms ended early: $(cat "$work/quillsms.out")"
  sleep 0.1
done
grep -qs 'quillink:no device service' "$log" ||
  fail "the installed connector did not report into $log: $(cat "$log" "$work/quillsms.out" 2>&1)"
[ -d "$home/data/quillsms/History" ] || fail "no work folder under the user's data folder"
kill -TERM "$pid"
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then fail "quillsms did not end on SIGTERM"; fi
wait "$pid" || fail "quillsms ended with status $?: $(cat "$work/quillsms.out")"
pid=""
(cd "$prefix" && find . -printf '%p %s %m %T@\n' | sort) > "$work/tree-after"
diff "$work/tree-before" "$work/tree-after" >&2 || fail "quillsms wrote into its installed tree"
[ -s "$home/config/Morwen Quillet SMS.ini" ] || fail "no settings written at close"
echo "installed quillsms: started headless, worked in \$XDG_DATA_HOME/quillsms, left its tree alone"
