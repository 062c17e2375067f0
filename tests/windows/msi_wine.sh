#!/usr/bin/env bash
# The Windows installer under Wine's msiexec, in a Wine prefix of its own and
# a private Xvfb with openbox:
#  1. the user has a .trf file type of another program and a PATH of their
#     own; a silent install puts the zip's files in place, the file type
#     (keeping the other program's to give back), the Start menu shortcut and
#     one Add/Remove Programs entry; PATH stays as it was (that feature is
#     off by default);
#  2. an archive made by the installed pacotim-cli.exe is opened through the
#     file type, and the window extracts its entry; the shortcut starts the
#     window;
#  3. a build with a higher version, with every feature, installs over it:
#     one product remains, at that version, with the folder on PATH (a
#     command prompt finds pacotim-cli) and the other program's file type
#     still kept;
#  4. the uninstall leaves nothing of Pacotim, gives the other program its
#     file type back, leaves PATH and the user's archive as they were;
#  5. with no file type before, install and uninstall leave no .trf key;
#     both run as a double-click runs them, with the package's progress
#     and its last dialog (the quiet ones of 1, 3, 4 and 6 show no dialog
#     and start no program);
#  6. a program that took .trf after the install keeps it on uninstall.
# Usage: msi_wine.sh WINE PACOTIM.msi PASTA
# PASTA is the folder the installer was built from (the zip's): the files
# installed are compared with it, and scripts/msi.sh builds the higher
# version from it. JANELA_CAPTURAS=PASTA keeps screenshots there.
set -euo pipefail
wine=$1
msi=$(realpath "$2")
origem=$(realpath "$3")
aqui=$(cd "$(dirname "$0")" && pwd)
for programa in xdotool openbox xwininfo msiinfo; do
  command -v "$programa" >/dev/null || { echo "$programa em falta"; exit 77; }
done
. "$aqui/../ui/xvfb_comum.sh"
. "$aqui/wine_comum.sh"
capturas_prefixo=msi-
dpi=96  # the installer run keeps the prefix at its default DPI
# winemenubuilder would copy the shortcut and the file type into the Linux
# desktop, outside this folder.
sessao_wine "winemenubuilder.exe=d"
timeout 120 "$wineserver" -w
openbox >"$t/openbox.log" 2>&1 &
wm=$!

# Wine's Z: drive is the Unix root.
unixp() { "$wine" winepath -u "$1" 2>/dev/null | tr -d '\r'; }
# msiexec ARGUMENTS... LOG: silent, with its verbose log in $t; the log's end
# goes with a failure.
msiexec() {
  local registo=$t/${*: -1}.log
  if ! timeout 300 "$wine" msiexec "${@:1:$#-1}" /qn /l*v "$(winp "$registo")" >>"$t/msiexec.log" 2>&1; then
    tail -n 40 "$registo" >&2 || true
    echo "--- msiexec.log:" >&2
    tail -n 20 "$t/msiexec.log" >&2 || true
    falha "msiexec $* falhou"
  fi
}
# valor CHAVE [NOME]: the data of a value (the key's own with no NAME);
# fails when there is none.
valor() {
  local nome=${2:-(Default)} saida
  if [ $# -eq 1 ]; then
    saida=$("$wine" reg query "$1" /ve 2>/dev/null | tr -d '\r') || return 1
  else
    saida=$("$wine" reg query "$1" /v "$2" 2>/dev/null | tr -d '\r') || return 1
  fi
  grep -q "^    $nome    REG_" <<<"$saida" || return 1
  saida=$(sed -n "s/^    $nome    REG_[A-Z_]*    //p" <<<"$saida")
  [ "$saida" != "(value not set)" ] || return 1
  printf '%s' "$saida"
}
chave() { "$wine" reg query "$1" >/dev/null 2>&1; }
# comUi TITLE ARGUMENTS... LOG: msiexec as a double-click opens the package,
# with its full UI: the progress is shown (the log says so: it may be gone
# before a look finds it), then the last dialog, titled TITLE, whose
# button ends msiexec with status 0.
comUi() {
  local titulo=$1 registo=$t/${*: -1}.log m
  shift
  (exec "$wine" msiexec "${@:1:$#-1}" /l*v "$(winp "$registo")") >>"$t/msiexec.log" 2>&1 &
  pid=$!
  m=$(aguarda "^$titulo\$" 120) || { tail -n 40 "$registo" >&2 || true; falha "msiexec $*: sem '$titulo'"; }
  captura "ui-${*: -1}"
  grep -aq 'Action ended .*: Progresso\. Return value 1' "$registo" || falha "msiexec $*: sem progresso"
  foca "$m"
  xdotool key Return
  termina "$pid" || falha "msiexec $* não terminou"
  pid=
  [ "$estado" -eq 0 ] || { tail -n 40 "$registo" >&2 || true; falha "msiexec $* saiu com $estado"; }
}
# nadaAberto LOG: a quiet run showed none of the package's dialogs, and
# started no program.
nadaAberto() {
  ! grep -aq 'Action start .*: \(Progresso\|Concluido\)\.' "$t/$1.log" || falha "msiexec /qn mostrou diálogos"
  sleep 1
  local janelas
  janelas=$({ xdotool search --onlyvisible --name . 2>/dev/null || true; } |
             while read -r j; do xdotool getwindowname "$j" 2>/dev/null || true; done)
  [ -z "$janelas" ] || falha "msiexec /qn deixou janelas: $janelas"
  # This prefix's programs only: other runs may share the machine.
  local p
  for p in $(pgrep -f 'pacotim(-cli)?\.exe' || true); do
    ! tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" ||
      falha "msiexec /qn arrancou um programa: $(tr '\0' ' ' <"/proc/$p/cmdline")"
  done
}
# noCaminho: what "pacotim-cli --version" prints in a command prompt, which
# finds it on PATH alone.
noCaminho() { (cd "$t" && "$wine" cmd /c 'pacotim-cli --version' 2>/dev/null | tr -d '\r'); }
igual() {  # DESCRIPTION GOT EXPECTED
  [ "$2" = "$3" ] || falha "$1: '$2', esperado '$3'"
}
# produtos: the Add/Remove Programs keys named Pacotim (Windows keeps a
# per-user product's under HKCU, Wine under HKLM).
produtos() {
  local raiz
  for raiz in HKCU HKLM; do
    "$wine" reg query "$raiz\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall" /s 2>/dev/null || true
  done | tr -d '\r' | awk '/^HKEY/ {k = $0} /^    DisplayName    REG_SZ    Pacotim$/ {print k}'
}

# The places of this prefix's user.
locais=$("$wine" cmd /c 'echo %LOCALAPPDATA%' 2>/dev/null | tr -d '\r')
pasta_win="$locais\\Programs\\Pacotim"
pasta=$(unixp "$pasta_win")
menu=$(unixp "$("$wine" cmd /c 'echo %APPDATA%' 2>/dev/null | tr -d '\r')\\Microsoft\\Windows\\Start Menu\\Programs")
[ -n "$locais" ] && [ -n "$pasta" ] && [ -d "$menu" ] || falha "sem as pastas do utilizador: '$locais' '$pasta' '$menu'"
atalho=$menu/Pacotim.lnk
classes='HKCU\Software\Classes'
ambiente='HKCU\Environment'

# What the user had before: another program's file type, a PATH of theirs.
"$wine" reg add "$classes\\Outro.trf\\shell\\open\\command" /ve /d '"C:\Outro\outro.exe" "%1"' /f >/dev/null 2>&1
"$wine" reg add "$classes\\.trf" /ve /d Outro.trf /f >/dev/null 2>&1
"$wine" reg add "$ambiente" /v PATH /t REG_EXPAND_SZ /d 'C:\Ferramentas' /f >/dev/null 2>&1
igual "associação antes" "$(valor "$classes\\.trf")" Outro.trf

# 1. The install. Windows asks for an administrator unless the package says
# it needs none (word count bit 8) and installs for one user (no ALLUSERS).
fonte=$(msiinfo suminfo "$msi" | sed -n 's/^Source: \([0-9]*\).*/\1/p')
[ -n "$fonte" ] && [ $((fonte & 8)) -ne 0 ] || falha "o pacote pede um administrador (Source: $fonte)"
! msiinfo export "$msi" Property | grep -q '^ALLUSERS' || falha "o pacote instala para todos os utilizadores"
msiexec /i "$(winp "$msi")" instalacao
nadaAberto instalacao
[ -d "$pasta" ] || falha "$pasta_win não foi criada"
esperados=$(cd "$origem" && find . -type f | sort)
igual "ficheiros instalados" "$(cd "$pasta" && find . -type f | sort)" "$esperados"
while read -r f; do
  cmp -s "$origem/$f" "$pasta/$f" || falha "$f instalado difere do zip"
done <<<"$esperados"
exe_win="$pasta_win\\pacotim.exe"
igual ".trf" "$(valor "$classes\\.trf")" Pacotim.trf
igual ".trf: Abrir com" "$(valor "$classes\\.trf\\OpenWithProgids" Pacotim.trf)" ""
igual "descrição" "$(valor "$classes\\Pacotim.trf")" "Arquivo do Pacotim"
igual "ícone" "$(valor "$classes\\Pacotim.trf\\DefaultIcon")" "\"$exe_win\",0"
igual "comando de abrir" "$(valor "$classes\\Pacotim.trf\\shell\\open\\command")" "\"$exe_win\" \"%1\""
igual "associação guardada" "$(valor 'HKCU\Software\Pacotim' AssociacaoAnterior)" Outro.trf
igual "PATH sem a opção" "$(valor "$ambiente" PATH)" 'C:\Ferramentas'
[ -z "$(noCaminho)" ] || falha "o pacotim-cli está no PATH sem a opção"
[ -f "$atalho" ] || falha "sem atalho no menu Iniciar"
grep -qaF "$exe_win" "$atalho" || falha "o atalho não aponta para $exe_win"
produto=$(produtos)
[ "$(wc -l <<<"$produto")" -eq 1 ] && [ -n "$produto" ] || falha "produtos instalados: '$produto'"
versao=$(msiinfo export "$msi" Property | tr -d '\r' | sed -n 's/^ProductVersion\t//p')
igual "versão na lista de programas" "$(valor "$produto" DisplayVersion)" "$versao"
igual "editor" "$(valor "$produto" Publisher)" "Equipa do Pacotim"
# The icon Windows shows for the product is the one the installer cached.
icone=$("$wine" reg query 'HKCU\Software\Microsoft\Installer\Products' /s 2>/dev/null | tr -d '\r' |
        sed -n 's/^    ProductIcon    REG_SZ    //p')
[ -n "$icone" ] && cmp -s "$(unixp "$icone")" "$aqui/../../ui/win32/pacotim.ico" ||
  falha "ícone do produto: '$icone'"

# 2. An archive opened through its file type.
mkdir -p "$t/os meus arquivos" "$t/origem" "$t/destino"
printf 'o conteudo do arquivo\n' >"$t/origem/fumo.txt"
arquivo="$t/os meus arquivos/exemplo.trf"
(cd "$t/origem" && "$wine" "$pasta/pacotim-cli.exe" create "$(winp "$arquivo")" fumo.txt) >"$t/cli.log" 2>&1 ||
  { cat "$t/cli.log" >&2; falha "o pacotim-cli.exe instalado não criou o arquivo"; }
# A Wine workaround, not part of what the installer does: Wine 8's shell
# reads file types from HKLM\Software\Classes alone, where Windows also
# finds the user's HKCU\Software\Classes merged in. The per-user keys the
# install wrote (checked above) are copied there for this step only, and
# removed after it.
for k in .trf Pacotim.trf; do
  "$wine" reg copy "$classes\\$k" "HKLM\\Software\\Classes\\$k" /s /f >/dev/null 2>&1
done
(cd "$t/origem" && exec "$wine" start /wait /unix "$arquivo") >"$t/janela.log" 2>&1 &
pid=$!
w=$(aguarda '^Pacotim$' 90) || falha "o arquivo não abriu a janela"
sleep 0.5
captura 1-aberto
foca "$w"
clica "$w" 173 23  # the entry list's first entry
xdotool key ctrl+a
clica "$w" 352 18  # Extrair
d=$(aguarda 'Indique a directoria para extrair os ficheiros') || falha "sem escolha de pasta"
escreveNome "$d" "$(winp "$t/destino")"
esperaFicheiro "$t/destino/fumo.txt"
cmp "$t/destino/fumo.txt" "$t/origem/fumo.txt" || falha "fumo.txt extraído errado"
foca "$w"
clica "$w" 352 204  # Cancelar
termina "$pid" || falha "Cancelar não terminou"
pid=
[ "$estado" -eq 0 ] || falha "o pacotim.exe saiu com $estado"
# The Wine workaround undone: HKLM holds nothing of Pacotim again.
for k in .trf Pacotim.trf; do
  "$wine" reg delete "HKLM\\Software\\Classes\\$k" /f >/dev/null 2>&1
done
# The Start menu shortcut starts the window, which asks for an archive first;
# cancelling that ends it.
(cd "$t/origem" && exec "$wine" start /wait /unix "$atalho") >"$t/atalho.log" 2>&1 &
pid=$!
d=$(aguarda 'Seleccione o Ficheiro trf para Abrir/Criar') || falha "o atalho não abriu o pacotim.exe"
captura 2-atalho
foca "$d"
xdotool key Escape
termina "$pid" || falha "cancelar o diálogo não terminou"
pid=

# 3. A higher version over it, with the PATH feature.
IFS=. read -r maior menor correcao <<<"$versao"
seguinte=$maior.$menor.$((correcao + 1))
bash "$aqui/../../scripts/msi.sh" "$origem" "$seguinte" "$t/seguinte.msi" >"$t/msi.log" 2>&1 ||
  { cat "$t/msi.log" >&2; falha "o msi.sh não fez a versão $seguinte"; }
msiexec /i "$(winp "$t/seguinte.msi")" ADDLOCAL=ALL actualizacao
nadaAberto actualizacao
produto=$(produtos)
[ "$(wc -l <<<"$produto")" -eq 1 ] && [ -n "$produto" ] || falha "produtos depois da actualização: '$produto'"
igual "versão actualizada" "$(valor "$produto" DisplayVersion)" "$seguinte"
igual "ficheiros actualizados" "$(cd "$pasta" && find . -type f | sort)" "$esperados"
igual "PATH com a opção" "$(valor "$ambiente" PATH)" "$pasta_win\\;C:\\Ferramentas"
igual ".trf actualizado" "$(valor "$classes\\.trf")" Pacotim.trf
igual "associação guardada na actualização" "$(valor 'HKCU\Software\Pacotim' AssociacaoAnterior)" Outro.trf
[[ $(noCaminho) == "pacotim-cli "* ]] || falha "o pacotim-cli não está no PATH: '$(noCaminho)'"

# 4. The uninstall, by the product's code as Add/Remove Programs does.
msiexec /x "${produto##*\\}" desinstalacao
[ ! -e "$pasta" ] || falha "$pasta_win ficou: $(find "$pasta")"
[ ! -e "$atalho" ] || falha "o atalho ficou"
[ -z "$(produtos)" ] || falha "o produto ficou na lista de programas"
! chave "$classes\\Pacotim.trf" || falha "Pacotim.trf ficou"
! chave 'HKCU\Software\Pacotim' || falha "HKCU\\Software\\Pacotim ficou"
! chave "$classes\\.trf\\OpenWithProgids" || falha ".trf\\OpenWithProgids ficou"
igual "associação devolvida" "$(valor "$classes\\.trf")" Outro.trf
igual "PATH devolvido" "$(valor "$ambiente" PATH)" 'C:\Ferramentas'
[ -z "$(noCaminho)" ] || falha "o pacotim-cli ficou no PATH"
[ ! -e "$(unixp "$icone")" ] || falha "o ícone do produto ficou: $icone"
[ -f "$arquivo" ] || falha "a desinstalação levou o arquivo do utilizador"
# Nothing else in the user's registry names what was installed.
"$wine" reg export HKCU "$(winp "$t/hkcu.reg")" /y >/dev/null 2>&1
iconv -f UTF-16 -t UTF-8 "$t/hkcu.reg" | tr -d '\r' >"$t/hkcu.txt"
grep -q '"Outro.trf"' "$t/hkcu.txt" || falha "o registo do utilizador não se exportou"
restos=$(grep -i -E 'Pacotim\.trf|Programs\\\\Pacotim|\\Pacotim\]|Equipa do Pacotim' "$t/hkcu.txt" || true)
[ -z "$restos" ] || falha "ficou no registo: $restos"

# 5. With no file type before, nothing of .trf is left. Installed and
# removed as a user does it, with the package's dialogs.
"$wine" reg delete "$classes\\.trf" /f >/dev/null 2>&1
comUi "Pacotim $versao: instalação concluída" /i "$(winp "$msi")" sem-associacao
igual ".trf sem associação antes" "$(valor "$classes\\.trf")" Pacotim.trf
igual "nada guardado" "$(valor 'HKCU\Software\Pacotim' AssociacaoAnterior)" ""
[ -f "$pasta/pacotim.exe" ] || falha "a instalação com diálogos não pôs o pacotim.exe"
comUi "Pacotim $versao: remoção concluída" /x "$(winp "$msi")" sem-associacao-x
! chave "$classes\\.trf" || falha ".trf ficou: $("$wine" reg query "$classes\\.trf" /s 2>&1 | tr -d '\r')"
[ ! -e "$pasta" ] || falha "$pasta_win ficou"

# 6. Another program takes .trf after the install: the uninstall leaves it.
msiexec /i "$(winp "$msi")" depois
"$wine" reg add "$classes\\.trf" /ve /d Terceiro.trf /f >/dev/null 2>&1
msiexec /x "$(winp "$msi")" depois-x
igual "associação tomada depois" "$(valor "$classes\\.trf")" Terceiro.trf
echo "ok: $versao, $seguinte"
