#!/usr/bin/env bash
# Installs the Debian packages the project builds and runs with, only those that are missing.
#   scripts/install-deps.sh [--packaging]
set -euo pipefail
packages=(qt6-base-dev libsqlite3-dev zlib1g-dev libzip-dev libdeflate-dev libimobiledevice-dev
          libimobiledevice-utils libplist-dev libicu-dev fonts-liberation unzip zip p7zip-full sqlite3 time
          cmake ninja-build g++ clang-format libgtest-dev libgmock-dev libbenchmark-dev
          clang libclang-rt-14-dev libssl-dev pkg-config libheif-dev
          shared-mime-info desktop-file-utils xdg-utils libfile-mimeinfo-perl libglib2.0-bin
          xvfb openbox xdotool xclip qt6-qpa-plugins)
# With --packaging (CI): the tools that check the installed tree and the Debian package.
if [ "${1:-}" = --packaging ]; then
  packages+=(appstream lintian groff man-db dpkg-dev file)
fi
# Debian after bookworm ships libheif's codecs as plugins: the HEVC decoder reads iPhone
# photos (HEIC), the encoder makes the tests' HEIC pictures. Bookworm's libheif1 has them built in.
heif_plugins=(libheif-plugin-libde265 libheif-plugin-x265)
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
known() { apt-cache show "$1" >/dev/null 2>&1; }
missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
for p in "${heif_plugins[@]}"; do
  installed "$p" || ! known "$p" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
# With fresh package lists the plugins may turn out to exist after all.
for p in "${heif_plugins[@]}"; do
  installed "$p" || ! known "$p" || [[ " ${missing[*]} " == *" $p "* ]] || missing+=("$p")
done
$sudo apt-get install -y --no-install-recommends "${missing[@]}"
