#!/usr/bin/env bash
# What a distribution needs from Pacotim, one row per check: the licence, the
# launcher, the file type, the icons, the software-centre metadata, the
# changelog and copyright file, the manual pages, an install into a
# temporary prefix, and the Debian package with its debug symbols apart,
# checked by lintian when it is installed.
# A row whose tool is missing is skipped; the test then ends with 77.
# Usage: instalacao.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$(realpath "$1")
build=$(realpath "$2")
t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT
export LC_ALL=C.UTF-8

id=io.github.pacotim.Pacotim
versao=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
tipo=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build/CMakeCache.txt")
endurecimento=$(sed -n 's/^PACOTIM_HARDENING:STRING=//p' "$build/CMakeCache.txt")
contacto=$(sed -n 's/^set(CPACK_PACKAGE_CONTACT "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
p=$t/prefixo
falhas=() ignoradas=()

# cmake --install and cpack write install_manifest.txt into the build folder.
# The rows run a copy of the install script that writes it here instead; the
# sub-folders' scripts it includes are the build's own.
sed "s|file(WRITE \"$build/\${CMAKE_INSTALL_MANIFEST}\"|file(WRITE \"$t/\${CMAKE_INSTALL_MANIFEST}\"|" \
  "$build/cmake_install.cmake" >"$t/cmake_install.cmake"
grep -q "file(WRITE \"$t/" "$t/cmake_install.cmake" || { echo "FALHA: cmake_install.cmake inesperado" >&2; exit 1; }
# cpack runs that copy as a script, so the prefix and stripping it would set
# for the build's project are set here.
printf 'set(CMAKE_INSTALL_PREFIX /usr)\nset(CMAKE_INSTALL_DO_STRIP "${CPACK_STRIP_FILES}")\ninclude("%s/cmake_install.cmake")\n' \
  "$t" >"$t/instala_usr.cmake"
printf 'include("%s/CPackConfig.cmake")\nset(CPACK_INSTALL_CMAKE_PROJECTS "")\nset(CPACK_INSTALL_SCRIPTS "%s/instala_usr.cmake")\n' \
  "$build" "$t" >"$t/CPackConfig.cmake"

# Rows run in subshells: a failing command or falha ends the row only.
falha() { echo "  $*" >&2; exit 1; }
precisa() { command -v "$1" >/dev/null || { echo "  $1 em falta"; exit 77; }; }
linha() {
  local nome=$1 rc=0
  shift
  ( set -euo pipefail; "$@" ) || rc=$?
  case $rc in
    0) echo "ok: $nome" ;;
    77) echo "ignorada: $nome"; ignoradas+=("$nome") ;;
    *) echo "FALHA: $nome" >&2; falhas+=("$nome") ;;
  esac
}
# The value of an XPath expression in a file, namespaces ignored by the caller.
xp() { xmllint --xpath "$2" "$1"; }
# Width and height in a PNG header.
tamanho_png() { od -An -tu4 --endian=big -j16 -N8 "$1" | tr -s ' ' | sed 's/^ //'; }

licenca() {
  if [ -f /usr/share/common-licenses/GPL-3 ]; then
    cmp -s "$src/LICENSE" /usr/share/common-licenses/GPL-3 || falha "LICENSE não é o texto da GPL-3"
  fi
  grep -q 'Version 3, 29 June 2007' "$src/LICENSE" || falha "LICENSE sem a versão 3"
  grep -q 'GPL-3.0-or-later' "$src/README.md" || falha "README não diz a licença"
}

lancador() {
  precisa desktop-file-validate
  local d=$src/desktop/$id.desktop
  desktop-file-validate "$d"
  grep -qx 'Exec=pacotim %f' "$d" || falha "Exec"
  grep -qx 'MimeType=application/x-trf;' "$d" || falha "MimeType"
  grep -q "setDesktopFileName(QStringLiteral(\"$id\"))" "$src/app/main.cpp" \
    || falha "a janela não se identifica como $id"
}

tipo_mime() {
  precisa xmllint
  local xml=$src/desktop/pacotim-mime.xml
  xmllint --noout "$xml"
  [ "$(xp "$xml" "string(/*[local-name()='mime-info']/*[local-name()='mime-type']/@type)")" = application/x-trf ] \
    || falha "tipo MIME"
  [ "$(xp "$xml" "string(//*[local-name()='glob']/@pattern)")" = '*.trf' ] || falha "glob"
  [ "$(xp "$xml" "namespace-uri(/*)")" = http://www.freedesktop.org/standards/shared-mime-info ] \
    || falha "espaço de nomes"
}

icones() {
  local lado
  for lado in 16 20 24 32 40 48 64 128 256; do
    [ "$(tamanho_png "$src/desktop/icones/pacotim-$lado.png")" = "$lado $lado" ] || falha "ícone de $lado não é ${lado}x$lado"
  done
  # The Windows icon: every size, 256 x 256 (a 0 in its entry) stored as PNG.
  local ico=$src/ui/win32/pacotim.ico
  [ "$(od -An -tu2 -j4 -N2 "$ico" | tr -d ' ')" = 9 ] || falha "pacotim.ico sem 9 imagens"
  local i lados=
  for i in 0 1 2 3 4 5 6 7 8; do
    lados+="$(od -An -tu1 -j$((6 + 16 * i)) -N1 "$ico" | tr -d ' ') "
  done
  [ "$lados" = "16 20 24 32 40 48 64 128 0 " ] || falha "pacotim.ico com os lados $lados"
  local onde
  onde=$(od -An -tu4 -j$((6 + 16 * 8 + 12)) -N4 "$ico" | tr -d ' ')
  [ "$(od -An -c -j$((onde + 1)) -N3 "$ico" | tr -d ' ')" = PNG ] || falha "pacotim.ico: 256x256 não é PNG"
  precisa xmllint
  xmllint --noout "$src/desktop/icones/pacotim.svg"
}

appstream() {
  precisa appstreamcli
  precisa xmllint
  precisa dpkg-parsechangelog
  local m=$src/desktop/$id.metainfo.xml
  appstreamcli validate --no-net --strict "$m" >"$t/appstream.out" || { cat "$t/appstream.out" >&2; falha "appstreamcli validate"; }
  [ "$(xp "$m" 'string(/component/id)')" = "$id" ] || falha "id"
  [ "$(xp "$m" 'string(/component/@type)')" = desktop-application ] || falha "tipo de componente"
  [ "$(xp "$m" 'string(/component/launchable[@type="desktop-id"])')" = "$id.desktop" ] || falha "launchable"
  [ "$(xp "$m" 'string(/component/project_license)')" = GPL-3.0-or-later ] || falha "licença do projeto"
  [ "$(xp "$m" 'string(/component/metadata_license)')" = CC0-1.0 ] || falha "licença dos metadados"
  [ "$(xp "$m" 'string(/component/provides/mediatype)')" = application/x-trf ] || falha "tipo MIME"
  grep -q 'ficheiros' <<<"$(xp "$m" 'string(/component/summary)')" || falha "resumo não está em português"
  [ "$(xp "$m" 'string(/component/releases/release[1]/@version)')" = "$versao" ] \
    || falha "a versão mais recente não é $versao"
  local data
  data=$(date -u -d "$(dpkg-parsechangelog -l "$src/pacote/changelog" -S Date)" +%F)
  [ "$(xp "$m" 'string(/component/releases/release[1]/@date)')" = "$data" ] \
    || falha "a data da versão não é a do changelog ($data)"
  # The screenshot is the one shipped in desktop/, at its real size.
  local url img
  url=$(xp "$m" 'string(/component/screenshots/screenshot[@type="default"]/image)')
  img=$src/desktop/${url##*/}
  [ -f "$img" ] || falha "captura em falta: desktop/${url##*/}"
  [ "$(tamanho_png "$img")" = "$(xp "$m" 'concat(//screenshot[@type="default"]/image/@width, " ", //screenshot[@type="default"]/image/@height)')" ] \
    || falha "as medidas da captura não são as da imagem"
}

changelog() {
  precisa dpkg-parsechangelog
  local c=$src/pacote/changelog
  [ "$(dpkg-parsechangelog -l "$c" -S Source)" = pacotim ] || falha "nome do pacote"
  [ "$(dpkg-parsechangelog -l "$c" -S Version)" = "$versao" ] || falha "a última entrada não é a versão $versao"
  [ "$(dpkg-parsechangelog -l "$c" -S Maintainer)" = "$contacto" ] || falha "assinatura não é $contacto"
}

copyright() {
  local c=$src/pacote/copyright
  head -n1 "$c" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
    || falha "não está no formato legível por máquina"
  grep -qx "Upstream-Contact: $contacto" "$c" || falha "Upstream-Contact não é $contacto"
  grep -qx 'Files: \*' "$c" || falha "sem Files: *"
  grep -qx 'License: GPL-3+' "$c" || falha "licença"
  grep -q '/usr/share/common-licenses/GPL-3' "$c" || falha "não remete para o texto da licença"
  # The metadata's own licence, as the metadata itself declares it.
  grep -A2 -x "Files: desktop/$id.metainfo.xml" "$c" | grep -qx 'License: CC0-1.0' \
    || falha "os metadados AppStream não estão sob CC0-1.0"
  # Each licence named has a stand-alone paragraph with its text.
  for l in GPL-3+ CC0-1.0; do
    awk -v RS= -v l="License: $l\n" 'index($0, l) == 1 { f = 1 } END { exit !f }' "$c" \
      || falha "sem o parágrafo da licença $l"
  done
}

instala() {
  cmake -DCMAKE_INSTALL_PREFIX="$p" -P "$t/cmake_install.cmake" >/dev/null
  for f in bin/pacotim bin/pacotim-cli share/applications/$id.desktop share/metainfo/$id.metainfo.xml \
           share/mime/packages/pacotim.xml share/icons/hicolor/32x32/apps/pacotim.png \
           share/icons/hicolor/16x16/apps/pacotim.png share/icons/hicolor/256x256/apps/pacotim.png \
           share/icons/hicolor/scalable/apps/pacotim.svg share/man/man1/pacotim.1.gz \
           share/man/man1/pacotim-cli.1.gz share/doc/pacotim/copyright share/doc/pacotim/changelog.gz; do
    [ -f "$p/$f" ] || falha "não instalado: $f"
  done
  [ -x "$p/bin/pacotim" ] && [ -x "$p/bin/pacotim-cli" ] || falha "programas não executáveis"
  cmp -s "$src/pacote/copyright" "$p/share/doc/pacotim/copyright" || falha "copyright"
  # gzip -9n: best compression (XFL 2), no name and no time stamp in the header.
  for g in share/doc/pacotim/changelog.gz share/man/man1/pacotim.1.gz share/man/man1/pacotim-cli.1.gz; do
    gzip -t "$p/$g"
    [ "$(od -An -tu1 -j3 -N6 "$p/$g" | tr -s ' ')" = " 0 0 0 0 0 2" ] || falha "$g não foi comprimido com gzip -9n"
  done
  zcat "$p/share/doc/pacotim/changelog.gz" | cmp -s - "$src/pacote/changelog" || falha "changelog.gz"
  if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$p/share/applications/$id.desktop"
  fi
  if command -v update-mime-database >/dev/null; then
    # It warns that the prefix is not among XDG_DATA_DIRS; only its status counts.
    update-mime-database "$p/share/mime" >"$t/mime.out" 2>&1 || { cat "$t/mime.out" >&2; falha "update-mime-database"; }
    grep -q '^50:application/x-trf:\*\.trf$' "$p/share/mime/globs2" || falha "globs2 sem *.trf"
  fi
  if command -v appstreamcli >/dev/null; then
    # Cross-checks the metadata against the installed launcher.
    appstreamcli validate-tree --no-net --strict "$p" >"$t/arvore.out" \
      || { cat "$t/arvore.out" >&2; falha "appstreamcli validate-tree"; }
  fi
}

# Every command and option that PROGRAM --help lists is in PAGE, and the page
# formats without a warning.
manual() {
  local programa=$1 pagina=$p/share/man/man1/$1.1.gz
  [ -f "$pagina" ] || falha "$pagina não instalada"
  # Dated by the newest changelog entry, as that entry writes its day.
  local data assinatura
  data=$(zcat "$pagina" | sed -n 's/^\.TH [^ ]* 1 "\([^"]*\)".*/\1/p')
  [ "$(date -d "$data" +%F 2>/dev/null)" = "$data" ] || falha "data inválida no cabeçalho: '$data'"
  assinatura=$(sed -n 's/^ -- .*>  [A-Z][a-z][a-z], \([0-9]* [A-Z][a-z][a-z] [0-9]*\) .*/\1/p' "$src/pacote/changelog" | head -n1)
  [ "$data" = "$(date -d "$assinatura" +%F)" ] || falha "a data $data não é a da última entrada do changelog ($assinatura)"
  precisa man
  local avisos
  avisos=$(MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$pagina" 2>&1 >/dev/null)
  [ -z "$avisos" ] || falha "avisos do groff: $avisos"
  # Words of the source, with roff's escapes taken out.
  zcat "$pagina" | sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' -e 's/\\(..//g' | tr -s ' \t[]|(),;' '\n' |
    sed -e 's/\.\.\.$//' -e 's/[.:]$//' | sort -u >"$t/palavras_$programa"
  "$p/bin/$programa" --help >"$t/ajuda_$programa"
  local itens
  # What --help lists: its usage lines, and the term of each entry (a line
  # indented by two, up to the first gap of two spaces); continuation lines
  # and descriptions are not items. From those: the options, the
  # metavariables, and the first word of each entry under "Comandos:".
  sed -n -e 's/^[Uu]so: //p' -e 's/^  \([^ ].*\)/\1/p' "$t/ajuda_$programa" | sed 's/  .*//' >"$t/termos_$programa"
  itens=$( { grep -oE '(^|[ ,[|])--?[A-Za-z][A-Za-z-]*|(^| )--( |$)' "$t/termos_$programa" | tr -d ' ,[|'
             grep -oE '\<[A-Z][A-Z]+(\.[a-z]+)?' "$t/termos_$programa"
             sed -n '/^Comandos:/,/^$/s/^  \([a-z][a-z-]*\).*/\1/p' "$t/ajuda_$programa"; } | sort -u)
  [ -n "$itens" ] || falha "--help não listou nada"
  for i in $itens; do
    grep -qxF -- "$i" "$t/palavras_$programa" || falha "$i (de --help) não está na página"
  done
}

# A package built for these rows, once.
constroi_pacote() {
  [ -n "$(ls "$t"/deb/*.deb 2>/dev/null)" ] && return 0
  precisa dpkg-shlibdeps
  cpack -G DEB --config "$t/CPackConfig.cmake" -B "$t/deb" >"$t/cpack.log" 2>&1 \
    || { cat "$t/cpack.log" >&2; falha "cpack falhou"; }
}

pacote() {
  constroi_pacote
  local deb ddeb
  deb=$(ls "$t"/deb/*.deb)
  ddeb=$(ls "$t"/deb/*.ddeb 2>/dev/null || true)
  local dep
  dep=$(dpkg-deb -f "$deb" Depends)
  for d in libqt6widgets6 libqt6gui6 libqt6core6 zlib1g libstdc++6; do
    grep -q "$d" <<<"$dep" || falha "Depends sem $d: $dep"
  done
  # Their triggers make the system's caches know .trf files and the launcher
  # that opens them; apt installs what a package recommends.
  local rec
  rec=$(dpkg-deb -f "$deb" Recommends)
  for d in shared-mime-info desktop-file-utils; do
    grep -qE "(^|, )$d(,|$)" <<<"$rec" || falha "Recommends sem $d: $rec"
  done
  [ "$(dpkg-deb -f "$deb" Maintainer)" = "$contacto" ] || falha "Maintainer"
  grep -qE '^[^<>]+ <[^@ ]+@[a-z0-9-]+(\.[a-z0-9-]+)+>$' <<<"$contacto" || falha "endereço inválido: $contacto"
  grep -q '@localhost' <<<"$contacto" && falha "endereço em localhost"
  local conteudo
  conteudo=$(dpkg-deb -c "$deb")
  for f in ./usr/bin/pacotim ./usr/bin/pacotim-cli ./usr/share/applications/$id.desktop \
           ./usr/share/metainfo/$id.metainfo.xml ./usr/share/mime/packages/pacotim.xml \
           ./usr/share/icons/hicolor/32x32/apps/pacotim.png ./usr/share/icons/hicolor/scalable/apps/pacotim.svg \
           ./usr/share/icons/hicolor/256x256/apps/pacotim.png \
           ./usr/share/man/man1/pacotim.1.gz ./usr/share/man/man1/pacotim-cli.1.gz \
           ./usr/share/doc/pacotim/copyright ./usr/share/doc/pacotim/changelog.gz; do
    grep -q " $f\$" <<<"$conteudo" || falha "pacote sem $f"
  done
  dpkg-deb -x "$deb" "$t/raiz"
  cmp -s "$t/raiz/usr/share/doc/pacotim/copyright" "$src/pacote/copyright" || falha "copyright do pacote"
  zcat "$t/raiz/usr/share/doc/pacotim/changelog.gz" | cmp -s - "$src/pacote/changelog" || falha "changelog do pacote"
  # Stripped programs; their debug symbols are in the -dbgsym package under
  # their build ids, with sums relative to the root. A build compiled
  # without debug symbols (Release, MinSizeRel) has no such package.
  for b in pacotim pacotim-cli; do
    readelf -S "$t/raiz/usr/bin/$b" | grep -qE '\.(symtab|debug_info)' && falha "$b não está despojado"
  done
  case $tipo in
    Release | MinSizeRel)
      [ -z "$ddeb" ] || falha "pacote -dbgsym de uma versão sem símbolos de depuração"
      return 0 ;;
  esac
  [ -n "$ddeb" ] || falha "sem pacote -dbgsym"
  [ "$(dpkg-deb -f "$ddeb" Depends)" = "pacotim (= $versao)" ] || falha "o pacote -dbgsym não depende desta versão"
  dpkg-deb -x "$ddeb" "$t/raiz_dbg"
  for b in pacotim pacotim-cli; do
    local bid
    bid=$(readelf -n "$t/raiz/usr/bin/$b" | sed -n 's/.*Build ID: //p')
    local dbg=$t/raiz_dbg/usr/lib/debug/.build-id/${bid:0:2}/${bid:2}.debug
    [ -f "$dbg" ] || falha "sem símbolos de depuração de $b"
    readelf -S "$dbg" 2>/dev/null | grep -q '\.debug_info' || falha "$dbg sem .debug_info"
  done
  dpkg-deb -I "$ddeb" md5sums | grep -qv '  usr/lib/debug/' && falha "md5sums do -dbgsym"
  (cd "$t/raiz_dbg" && dpkg-deb -I "$ddeb" md5sums | md5sum --quiet -c -) || falha "md5sums do -dbgsym não conferem"
}

# lintian on both packages: no error and no warning, and in an optimised
# build no program without one of Debian's hardening flags (tags below the
# warning level). It warns against being run as root, so as root it runs as
# nobody, on a copy it can read.
lintian_pacotes() {
  precisa lintian
  constroi_pacote
  local l=$t/lintian
  mkdir -p "$l/tmp"
  cp "$t"/deb/*deb "$l/"
  local como=()
  if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null && id nobody >/dev/null 2>&1; then
    chmod 711 "$t"
    chown -R nobody "$l"
    como=(setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups)
    # A temporary folder below one that nobody cannot enter: stay root.
    "${como[@]}" test -w "$l/tmp" || como=()
  fi
  local rc=0
  # lintian goes back to its starting folder, which nobody may not enter
  # (a build under /root): start it in its own.
  cd "$l"
  env HOME="$l" TMPDIR="$l/tmp" "${como[@]}" lintian --fail-on error,warning --display-info --pedantic "$l"/*deb \
    >"$t/lintian.out" 2>"$t/lintian.err" || rc=$?
  grep -v '^running with root privileges is not recommended!$' "$t/lintian.err" >&2 || true
  if [ "$rc" -ne 0 ] || grep -q '^[EW]: ' "$t/lintian.out"; then
    cat "$t/lintian.out" >&2
    falha "lintian saiu com $rc"
  fi
  case $tipo:${endurecimento^^} in
    *:OFF) ;;
    Release:* | RelWithDebInfo:* | MinSizeRel:*)
      if grep -E '^[A-Z]: [^ ]+: hardening-' "$t/lintian.out" >&2; then
        falha "programas sem as opções de endurecimento do Debian (dpkg-buildflags)"
      fi ;;
  esac
}

linha "licença" licenca
linha "lançador" lancador
linha "tipo de ficheiro" tipo_mime
linha "ícones" icones
linha "metadados AppStream" appstream
linha "changelog" changelog
linha "copyright" copyright
linha "instalação num prefixo" instala
linha "página de manual pacotim(1)" manual pacotim
linha "página de manual pacotim-cli(1)" manual pacotim-cli
linha "pacote Debian" pacote
linha "lintian" lintian_pacotes

if [ ${#falhas[@]} -gt 0 ]; then
  echo "${#falhas[@]} verificação(ões) falharam: ${falhas[*]}" >&2
  exit 1
fi
if [ ${#ignoradas[@]} -gt 0 ]; then
  echo "ignoradas por falta de ferramentas: ${ignoradas[*]}"
  exit 77
fi
echo ok
