#!/usr/bin/env bash
# Builds the Debian package of a built build folder with CPack, lists its contents and control
# fields, and checks it with lintian: no error may show (warnings and notes are listed).
#   packaging/check-package.sh [build-folder] [out-folder]
# The package is left in the out folder (default <build-folder>/package).
set -euo pipefail
build="$(realpath "${1:-build}")"
out="$(realpath -m "${2:-$build/package}")"
fail() { echo "check-package: $*" >&2; exit 1; }

rm -rf "$out"
mkdir -p "$out"
cpack -G DEB -B "$out" --config "$build/CPackConfig.cmake" >"$out/cpack.log" 2>&1 ||
  { cat "$out/cpack.log" >&2; fail "cpack failed"; }
shopt -s nullglob
debs=("$out"/quillsms_*.deb)
[ ${#debs[@]} -eq 1 ] || fail "cpack made no quillsms_*.deb in $out"
deb="${debs[0]}"
rm -rf "$out/_CPack_Packages"

echo "== $(basename "$deb"): control"
dpkg-deb -I "$deb"
echo "== $(basename "$deb"): contents"
dpkg-deb -c "$deb"

# The fields the package promises: libraries from dpkg-shlibdeps, the device tools and the
# fonts recommended, the caches' triggers activated.
field() { dpkg-deb -f "$deb" "$1"; }
for library in libqt6widgets6 libsqlite3-0 libzip4 libimobiledevice6 libssl3; do
  field Depends | grep -q "$library" || fail "Depends lacks $library: $(field Depends)"
done
for recommended in libimobiledevice-utils usbmuxd fonts-noto-color-emoji fonts-noto-cjk; do
  field Recommends | grep -q "$recommended" || fail "Recommends lacks $recommended"
done
dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./triggers | grep -q 'activate-noawait /usr/share/mime/packages' ||
  fail "no trigger for the MIME database"

echo "== lintian"
lintian --tag-display-limit 0 --display-info "$deb" | tee "$out/lintian.txt" || true
if grep -q '^E: ' "$out/lintian.txt"; then fail "lintian found errors"; fi
echo "Debian package: $deb, lintian without errors"
