#!/usr/bin/env bash
# Cross-builds the core, pacotim.exe (the window on Win32), pacotim-cli.exe
# and their tests for 64-bit Windows with MinGW-w64, runs them under Wine in
# a fresh prefix (with the end-to-end run of pacotim-cli.exe beside the Linux
# tool, and pacotim.exe driven in a private X server), packs the Windows
# zip in build/windows/pacotim-VERSION-windows-x86_64.zip and the installer
# beside it, pacotim-VERSION-x64.msi, which is tried under Wine too.
# Installs what is missing first.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/dependencias.sh windows

jobs=$(nproc)
source scripts/comum.sh

# The Linux tool, for the archives that go from one system to the other:
# the one in PACOTIM_CLI_NATIVO, or one built here.
nativo=${PACOTIM_CLI_NATIVO:-}
if [ -z "$nativo" ] || [ ! -x "$nativo" ]; then
  cmake -S . -B build/windows-linux $(gerador "build/windows-linux") -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPACOTIM_UI=OFF -DPACOTIM_TESTS=OFF -DPACOTIM_BENCH=OFF -DPACOTIM_WERROR=ON
  cmake --build build/windows-linux --parallel "$jobs" --target pacotim-cli
  nativo=$PWD/build/windows-linux/cli/pacotim-cli
fi

cmake -S . -B build/windows $(gerador "build/windows") -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DPACOTIM_UI=ON -DPACOTIM_BENCH=OFF -DPACOTIM_WERROR=ON \
  -DPACOTIM_CLI_NATIVO="$nativo"
cmake --build build/windows --parallel "$jobs"

exe=build/windows/cli/pacotim-cli.exe
janela=build/windows/app/pacotim.exe
# Executables that need nothing beyond the DLLs every Windows has.
for programa in "$exe" "$janela"; do
  dlls=$(x86_64-w64-mingw32-objdump -p "$programa" | sed -n 's/^\s*DLL Name: //p' | tr 'a-z' 'A-Z' | sort -u)
  for dll in $dlls; do
    case $dll in
      KERNEL32.DLL | MSVCRT.DLL | SHELL32.DLL | USER32.DLL | ADVAPI32.DLL | GDI32.DLL | \
        COMCTL32.DLL | COMDLG32.DLL | OLE32.DLL | UXTHEME.DLL) ;;
      *) echo "windows.sh: $programa needs $dll, which Windows does not ship" >&2; exit 1 ;;
    esac
  done
  echo "windows.sh: $programa needs only: $(echo $dlls)"
done

# Wine in a prefix of its own, as root too, with no display; the first start
# creates the prefix. Mono and Gecko are not wanted.
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine)
wineserver=$(dirname "$wine")/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver)
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Wine gives Windows names their Unix form in the locale's character set: in
# the C locale a name such as "café €" has none, and every test of one fails.
export LC_ALL=C.UTF-8
# Wine leaves folders of its own in TMPDIR (wine-XXXXXX): the tests get a
# TMPDIR inside this run's folder, removed with it.
sessao=$(mktemp -d "${TMPDIR:-/tmp}/pacotim-wine.XXXXXX")
export WINEPREFIX=$sessao/prefixo TMPDIR=$sessao/tmp
mkdir "$WINEPREFIX" "$TMPDIR"
termina() {
  "$wineserver" -k >/dev/null 2>&1 || true
  rm -rf "$sessao"
}
trap termina EXIT
if ! timeout 600 "$wine" wineboot --init >build/windows/wineboot.log 2>&1; then
  echo "windows.sh: Wine could not create its prefix:" >&2
  cat build/windows/wineboot.log >&2
  exit 1
fi
timeout 300 "$wineserver" -w

ctest --test-dir build/windows --output-on-failure --timeout 900

# The Windows zip: the window and the tool, their READMEs and the licence
# texts of what they contain (Pacotim; zlib, the GCC runtime and mingw-w64's
# runtime and winpthreads, all linked in).
versao=$(sed -n 's/^project(Pacotim VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
nome=pacotim-$versao-windows-x86_64
pacote=build/windows/$nome
rm -rf "$pacote" "$pacote.zip"
mkdir -p "$pacote/licencas"
cp "$janela" "$exe" "$pacote/"
x86_64-w64-mingw32-strip "$pacote/pacotim.exe" "$pacote/pacotim-cli.exe"
cp docs/windows.md "$pacote/README.md"
cp docs/windows-janela-96.png docs/windows-substituir-144.png "$pacote/"
cp cli/README.md "$pacote/README-cli.md"
[ -f LICENSE ] && cp LICENSE "$pacote/licencas/pacotim.txt"
cp /usr/share/doc/libz-mingw-w64-dev/copyright "$pacote/licencas/zlib.txt"
cp /usr/share/doc/gcc-mingw-w64-base/copyright "$pacote/licencas/gcc-runtime.txt"
cp /usr/share/doc/mingw-w64-x86-64-dev/copyright "$pacote/licencas/mingw-w64-winpthreads.txt"
(cd build/windows && cmake -E tar cf "$nome.zip" --format=zip "$nome")

# The zip's own executable still starts.
rm -rf build/windows/zip-verificacao && mkdir build/windows/zip-verificacao
(cd build/windows/zip-verificacao && cmake -E tar xf "../$nome.zip")
timeout 120 "$wine" "build/windows/zip-verificacao/$nome/pacotim-cli.exe" --version
echo "windows.sh: $pacote.zip"

# The installer, from the zip's folder; Windows Installer compares three
# numbers of a version.
msi=build/windows/pacotim-$versao-x64.msi
bash scripts/msi.sh "$pacote" "$(awk -F. '{printf "%d.%d.%d", $1, $2, $3}' <<<"$versao")" "$msi"
# Installed, opened through the file type, upgraded and uninstalled, in a
# Wine prefix and an X server of its own.
estado=0
timeout 600 bash tests/windows/msi_wine.sh "$wine" "$msi" "$pacote" || estado=$?
case $estado in
  0) ;;
  77) echo "windows.sh: the installer was not tried under Wine (a tool is missing)" >&2 ;;
  *) exit "$estado" ;;
esac
echo "windows.sh: $msi"
