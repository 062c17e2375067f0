#!/usr/bin/env bash
# Installs, with apt, whatever this machine lacks of one package set. Uses
# sudo when not run as root.
#   dependencias.sh           the build, the program and every test (testa.sh)
#   dependencias.sh janela    only building and running the window (inicia.sh)
#   dependencias.sh windows   everything, plus the Windows cross build and Wine
set -euo pipefail

# Building and running the window.
janela=(
  g++ make cmake
  zlib1g-dev qt6-base-dev
  # faster reading with ISA-L
  libisal-dev
  # Qt's own texts (standard buttons and dialogs) in Portuguese
  qt6-translations-l10n
  # xvfb-run, for a window without a display
  xvfb xauth
  # the caches that an install into a user prefix refreshes (README)
  shared-mime-info desktop-file-utils
)
# The tests and the package checks.
testes=(
  ninja-build pkg-config libgtest-dev
  # the maximum form of the writer (pacotim-cli --max)
  libzopfli-dev
  qt6-base-dev-tools libgl-dev
  xdotool x11-utils
  # the window as a screen reader meets it: AT-SPI on a private D-Bus session
  at-spi2-core python3-pyatspi dbus-daemon
  fonts-dejavu-core
  libxml2-utils dpkg-dev file
  # package checks: lintian, AppStream validation, manual pages
  lintian appstream man-db
  # fuzz targets: clang with libFuzzer
  clang libclang-rt-dev
  # pigz beside the core benchmark
  pigz
  # folders that ignore letter case, mounted from images by the tests (as root)
  e2fsprogs dosfstools exfatprogs exfat-fuse
)
case ${1:-} in
  janela) pacotes=("${janela[@]}") ;;
  '') pacotes=("${janela[@]}" "${testes[@]}") ;;
  # imagemagick: the screenshots of the Wine runs (JANELA_CAPTURAS)
  windows) pacotes=("${janela[@]}" "${testes[@]}" g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64 googletest openbox msitools wixl imagemagick) ;;
  *) echo "uso: $0 [janela|windows]" >&2; exit 2 ;;
esac

faltam=()
for p in "${pacotes[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    faltam+=("$p")
  fi
done
[ ${#faltam[@]} -eq 0 ] && exit 0

# Ends with the reason and the command that installs what is missing.
instalar="apt-get update && apt-get install -y --no-install-recommends ${faltam[*]}"
diz_comando() {
  echo "$1" >&2
  echo "  $2" >&2
  exit 1
}
como_root() { diz_comando "$1 Instale-os como root com:" "su -c '$instalar'"; }
# Where root is locked (most desktops) su cannot help a sudo user; sudo
# asks for the password in a terminal.
num_terminal() { diz_comando "$1 Instale-os num terminal com:" "sudo sh -c '$instalar'"; }

if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif ! command -v sudo >/dev/null 2>&1; then
  como_root "Faltam pacotes e não há sudo para os instalar."
elif sudo -n true 2>/dev/null; then
  # No password needed, or one given a moment ago.
  sudo=(sudo)
else
  # sudo wants a password. A user whom sudoers grants nothing is told so by
  # sudo -n -v without being asked; with no terminal there is nobody to ask.
  resposta=$(LC_ALL=C sudo -n -v 2>&1 || true)
  if grep -q 'may not run sudo' <<<"$resposta"; then
    como_root "Faltam pacotes e este utilizador não pode usar o sudo."
  fi
  if ! { : </dev/tty; } 2>/dev/null; then
    num_terminal "Faltam pacotes e o sudo pede uma palavra-passe, mas não há terminal onde a escrever."
  fi
  echo "A instalar: ${faltam[*]}" >&2
  sudo -v || como_root "O sudo não deu permissão para instalar os pacotes."
  sudo=(sudo)
  dito=1
fi

[ -n "${dito:-}" ] || echo "A instalar: ${faltam[*]}" >&2
# sudo drops the environment, so the frontend is set inside the command; apt
# waits for another apt (a second run, unattended upgrades) instead of failing.
apt=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900)
"${apt[@]}" update -q
"${apt[@]}" install -y -q --no-install-recommends "${faltam[@]}"
