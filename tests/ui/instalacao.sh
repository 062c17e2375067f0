#!/usr/bin/env bash
# Desktop integration: validates the launcher and the file type, installs
# into a temporary prefix, and builds the Debian package.
# Usage: instalacao.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$(realpath "$1")
build=$(realpath "$2")
t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT
falha() { echo "FALHA: $*" >&2; exit 1; }

desktop-file-validate "$src/desktop/pacotim.desktop"
grep -qx 'Exec=pacotim %f' "$src/desktop/pacotim.desktop" || falha "Exec"
grep -qx 'MimeType=application/x-trf;' "$src/desktop/pacotim.desktop" || falha "MimeType"

xml=$src/desktop/pacotim-mime.xml
xmllint --noout "$xml"
[ "$(xmllint --xpath "string(/*[local-name()='mime-info']/*[local-name()='mime-type']/@type)" "$xml")" = application/x-trf ] \
  || falha "tipo MIME"
[ "$(xmllint --xpath "string(//*[local-name()='glob']/@pattern)" "$xml")" = '*.trf' ] || falha "glob"
[ "$(xmllint --xpath "namespace-uri(/*)" "$xml")" = http://www.freedesktop.org/standards/shared-mime-info ] \
  || falha "espaço de nomes"

# Width and height in the PNG header.
png=$src/desktop/icones/pacotim-32.png
[ "$(od -An -tu1 -j16 -N8 "$png" | tr -s ' ')" = " 0 0 0 32 0 0 0 32" ] || falha "ícone não é 32x32"
xmllint --noout "$src/desktop/icones/pacotim.svg"

cmake --install "$build" --prefix "$t/prefixo" >/dev/null
p=$t/prefixo
for f in bin/pacotim share/applications/pacotim.desktop share/mime/packages/pacotim.xml \
         share/icons/hicolor/32x32/apps/pacotim.png share/icons/hicolor/scalable/apps/pacotim.svg; do
  [ -f "$p/$f" ] || falha "não instalado: $f"
done
[ -x "$p/bin/pacotim" ] || falha "pacotim não é executável"
desktop-file-validate "$p/share/applications/pacotim.desktop"
update-mime-database "$p/share/mime"
grep -q '^50:application/x-trf:\*\.trf$' "$p/share/mime/globs2" || falha "globs2 sem *.trf"

if ! command -v dpkg-shlibdeps >/dev/null; then
  echo "dpkg-shlibdeps (dpkg-dev) em falta: o pacote Debian não foi verificado"
  exit 77
fi
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$t/deb" >/dev/null
deb=$(ls "$t"/deb/*.deb)
dep=$(dpkg-deb -f "$deb" Depends)
for d in libqt6widgets6 libqt6gui6 libqt6core6 zlib1g libstdc++6; do
  grep -q "$d" <<<"$dep" || falha "Depends sem $d: $dep"
done
conteudo=$(dpkg-deb -c "$deb")
for f in ./usr/bin/pacotim ./usr/share/applications/pacotim.desktop ./usr/share/mime/packages/pacotim.xml \
         ./usr/share/icons/hicolor/32x32/apps/pacotim.png ./usr/share/icons/hicolor/scalable/apps/pacotim.svg; do
  grep -q " $f\$" <<<"$conteudo" || falha "pacote sem $f"
done
echo ok
