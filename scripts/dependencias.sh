#!/usr/bin/env bash
# Installs, with apt, whatever the build, the program and the tests need and
# this machine lacks. Uses sudo when not run as root.
set -euo pipefail

pacotes=(
  g++ cmake ninja-build pkg-config
  zlib1g-dev libgtest-dev
  # the maximum form of the writer (pacotim-cli --max)
  libzopfli-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev
  xvfb xauth xdotool x11-utils
  fonts-dejavu-core
  desktop-file-utils libxml2-utils shared-mime-info dpkg-dev file
  qt6-translations-l10n
  # package checks: lintian, AppStream validation, manual pages
  lintian appstream man-db
  # fuzz targets: clang with libFuzzer
  clang libclang-rt-dev
  # reading with libdeflate; pigz beside the core benchmark
  libdeflate-dev pigz
)
# The Windows cross build and its Wine run, for scripts/windows.sh only.
[ "${1:-}" = windows ] && pacotes+=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64 googletest)

faltam=()
for p in "${pacotes[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    faltam+=("$p")
  fi
done
[ ${#faltam[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif command -v sudo >/dev/null 2>&1; then
  sudo=(sudo)
else
  echo "Faltam pacotes e não há sudo para os instalar. Instale-os como root com:" >&2
  echo "  su -c 'apt-get update && apt-get install -y --no-install-recommends ${faltam[*]}'" >&2
  exit 1
fi

echo "A instalar: ${faltam[*]}" >&2
# sudo drops the environment, so the frontend is set inside the command; apt
# waits for another apt (a second run, unattended upgrades) instead of failing.
apt=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900)
"${apt[@]}" update -q
"${apt[@]}" install -y -q --no-install-recommends "${faltam[@]}"
