#!/usr/bin/env bash
# Smoke test of pacotim.exe under Wine, in a private Xvfb with openbox,
# driven with xdotool; every wait has a deadline:
#  1. a new archive named on the command line: select every file of the
#     file list, "Adicionar ->", "Gravar e Sair"; the tool reads it;
#  2. the start-up dialog opens centred; a new name typed into it is taken
#     without a question; "Cancelar" then writes nothing;
#  3. open the archive of 1 through the start-up dialog and extract into a
#     typed folder that holds one of the files: the question opens centred
#     on the window, every time; Esc cancels it, writing nothing; "Não
#     substituir" keeps that file byte for byte, the other is written;
#  4. a damaged archive: a message box, then exit status 1;
#  5. from another process (SONDA.EXE), as a screen reader and the shell
#     see it: each control's IAccessible name, description and role are the
#     behaviour's; files dropped on the window (WM_DROPFILES, UTF-16 paths,
#     a folder among them) are added, and saved. With SONDA.EXE, the
#     question of 3 and the message of 4 are read out too; then letters
#     typed in the entry list open the find field and narrow the list, and
#     Escape shows every entry again.
# Usage: janela_wine.sh WINE PACOTIM.EXE SONDA.EXE PACOTIM-CLI.EXE [LINUX-PACOTIM-CLI]
# The archives the window writes are read with the Linux tool when it is
# given, with PACOTIM-CLI.EXE under Wine otherwise. In a Wine prefix of its
# own. JANELA_DPI=144 sets the prefix's DPI; JANELA_CAPTURAS=PASTA keeps
# screenshots there (ImageMagick's import).
set -euo pipefail
wine=$1
exe=$(realpath "$2")
sonda=${3:+$(realpath "$3")}
cli_win=${4:+$(realpath "$4")}
linux=${5:-}
for programa in xdotool openbox xwininfo; do
  command -v "$programa" >/dev/null || { echo "$programa em falta"; exit 77; }
done
if [ -n "$linux" ]; then
  # A Windows program or a missing file would fail each read with "Exec
  # format error" or "not found", which is no fault of the window.
  if ! [ -f "$linux" ] || ! [ -x "$linux" ] || [ "$(head -c 4 "$linux" | od -An -c | tr -d ' ')" != '177ELF' ]; then
    echo "o pacotim-cli de Linux dado ($linux) não é um programa de Linux"
    exit 77
  fi
  le() { "$linux" list "$1"; }
else
  [ -n "$cli_win" ] || { echo "falta o pacotim-cli.exe"; exit 77; }
  le() { "$wine" "$cli_win" list "$(winp "$1")" | tr -d '\r'; }
fi
. "$(dirname "$0")/../ui/xvfb_comum.sh"
. "$(dirname "$0")/wine_comum.sh"
sessao_wine
if [ -n "${JANELA_DPI:-}" ]; then
  "$wine" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$JANELA_DPI" /f >/dev/null 2>&1
fi
timeout 120 "$wineserver" -w
openbox >"$t/openbox.log" 2>&1 &
wm=$!

mkdir -p "$t/trabalho" "$t/destino"
printf 'conteudo do fumo\n' >"$t/trabalho/fumo.txt"
printf 'outro\n' >"$t/trabalho/outro.txt"
printf 'a obra do utilizador, que nao se perde\n' >"$t/destino/fumo.txt"
cp "$t/destino/fumo.txt" "$t/obra"
printf 'isto não é um arquivo trf\n' >"$t/estragado.trf"
ficheiro1() { clica "$1" 30 134; }
entrada1() { clica "$1" 173 23; }
adicionar() { clica "$1" 65 236; }
extrair() { clica "$1" 352 18; }
cancelar() { clica "$1" 352 204; }
gravarSair() { clica "$1" 352 236; }
# centrada JANELA: its middle within 40 pixels of the screen's (the frame
# and the title bar put it a little off).
centrada() {
  local x y w h largura altura
  eval "$(xwininfo -id "$1" | awk '/Absolute upper-left X/ {print "x=" $4} /Absolute upper-left Y/ {print "y=" $4}
                                   /^ *Width:/ {print "w=" $2} /^ *Height:/ {print "h=" $2}')"
  eval "$(xwininfo -root | awk '/^ *Width:/ {print "largura=" $2} /^ *Height:/ {print "altura=" $2}')"
  local dx=$((x + w / 2 - largura / 2)) dy=$((y + h / 2 - altura / 2))
  [ "${dx#-}" -le 40 ] && [ "${dy#-}" -le 40 ] || { echo "a ${x},${y} (${w}x${h})" >&2; return 1; }
}
# centradaSobre DIALOGO JANELA: the dialog's middle within 12 pixels of the
# window's.
centradaSobre() {
  local x y w h jx jy jw jh
  eval "$(xwininfo -id "$1" | awk '/Absolute upper-left X/ {print "x=" $4} /Absolute upper-left Y/ {print "y=" $4}
                                   /^ *Width:/ {print "w=" $2} /^ *Height:/ {print "h=" $2}')"
  eval "$(xwininfo -id "$2" | awk '/Absolute upper-left X/ {print "jx=" $4} /Absolute upper-left Y/ {print "jy=" $4}
                                   /^ *Width:/ {print "jw=" $2} /^ *Height:/ {print "jh=" $2}')"
  local dx=$((x + w / 2 - jx - jw / 2)) dy=$((y + h / 2 - jy - jh / 2))
  [ "${dx#-}" -le 12 ] && [ "${dy#-}" -le 12 ] ||
    { echo "a ${x},${y} (${w}x${h}) sobre a janela a ${jx},${jy} (${jw}x${jh})" >&2; return 1; }
}
corre() {
  (cd "$t/trabalho" && exec "$wine" "$exe" "$@") >"$t/saida.log" 2>&1 &
  pid=$!
}

# 1. A new archive named on the command line.
corre "$(winp "$t/arquivo.trf")"
# The first program of a new prefix starts slowly.
w=$(aguarda '^Pacotim$' 90) || falha "sem janela"
sleep 0.5
captura 1-janela
foca "$w"
ficheiro1 "$w"
xdotool key ctrl+a
adicionar "$w"
captura 2-acrescentados
gravarSair "$w"
termina "$pid" || falha "Gravar e Sair não terminou"
pid=
[ "$estado" -eq 0 ] || falha "o pacotim.exe saiu com $estado"
lista=$(le "$t/arquivo.trf")
esperado=$(printf '17\t%s\n6\t%s' "$(winp "$t/trabalho/fumo.txt")" "$(winp "$t/trabalho/outro.txt")")
[ "$lista" = "$esperado" ] || falha "arquivo errado: $lista"

# 2. The start-up dialog takes a name that does not exist, without asking:
# a new, empty archive, which "Cancelar" leaves unwritten.
corre
d=$(aguarda 'Seleccione o Ficheiro trf para Abrir/Criar') || falha "sem diálogo de arranque"
# Shown before the window, it opens in the middle of the screen.
centrada "$d" || falha "o diálogo de arranque não está centrado"
escreveNome "$d" "$(winp "$t/novo.trf")"
w=$(aguarda '^Pacotim$') || falha "um nome novo não abriu a janela"
foca "$w"
cancelar "$w"
termina "$pid" || falha "Cancelar não terminou"
pid=
[ "$estado" -eq 0 ] || falha "o pacotim.exe saiu com $estado"
[ ! -e "$t/novo.trf" ] || falha "Cancelar criou o arquivo novo"

# 3. The start-up dialog opens the archive; extraction over an existing file.
corre
d=$(aguarda 'Seleccione o Ficheiro trf para Abrir/Criar') || falha "sem diálogo de arranque"
captura 3-arranque
escreveNome "$d" "$(winp "$t/arquivo.trf")"
w=$(aguarda '^Pacotim$') || falha "sem janela"
# The question opens centred on the window each time: three times cancelled
# with Esc, which writes nothing, then answered.
for vez in 1 2 3 4; do
  foca "$w"
  entrada1 "$w"
  xdotool key ctrl+a
  extrair "$w"
  d=$(aguarda 'Indique a directoria para extrair os ficheiros') || falha "sem escolha de pasta"
  [ "$vez" -eq 1 ] && captura 4-pasta
  escreveNome "$d" "$(winp "$t/destino")"
  q=$(aguarda '^Pacotim: substituir ficheiros$') || falha "sem pergunta de substituição"
  sleep 0.5  # placed and drawn
  centradaSobre "$q" "$w" || falha "a pergunta da $vez.ª vez não está centrada na janela"
  [ "$vez" -eq 4 ] && break
  foca "$q"
  xdotool key Escape
  desaparece '^Pacotim: substituir ficheiros$' || falha "Esc não fechou a pergunta"
  [ ! -e "$t/destino/outro.txt" ] || falha "Cancelar extraiu"
done
captura 5-substituir
# Read out as a screen reader would: its text and its three buttons.
if [ -n "$sonda" ]; then
  "$wine" "$sonda" dialogo "Pacotim: substituir ficheiros" "Já existem na pasta" \
    "Substituir" "Não substituir" "Cancelar" || falha "a pergunta não se lê"
fi
foca "$q"
# Enter: the default button, "Não substituir".
xdotool key Return
desaparece '^Pacotim: substituir ficheiros$' || falha "a pergunta ficou"
esperaFicheiro "$t/destino/outro.txt"
cmp "$t/destino/outro.txt" "$t/trabalho/outro.txt" || falha "outro.txt errado"
cmp "$t/destino/fumo.txt" "$t/obra" || falha "fumo.txt foi substituído"
captura 6-extraido
foca "$w"
cancelar "$w"
termina "$pid" || falha "Cancelar não terminou"
pid=
[ "$estado" -eq 0 ] || falha "o pacotim.exe saiu com $estado"

# 4. A damaged archive: its reason in a message box, then status 1.
corre "$(winp "$t/estragado.trf")"
m=$(aguarda '^Pacotim$') || falha "sem mensagem"
captura 7-estragado
if [ -n "$sonda" ]; then
  "$wine" "$sonda" dialogo "Pacotim" "não é um arquivo trf válido" "OK" || falha "a mensagem não se lê"
fi
foca "$m"
xdotool key Return
termina "$pid" || falha "a mensagem não terminou o programa"
pid=
[ "$estado" -eq 1 ] || falha "um arquivo estragado saiu com $estado"
# 5. The window as other programs see it.
if [ -n "$sonda" ]; then
  mkdir -p "$t/largar/pasta"
  printf 'um\n' >"$t/largar/um.txt"
  printf 'dois\n' >"$t/largar/dois ç.txt"
  corre "$(winp "$t/largado.trf")"
  w=$(aguarda '^Pacotim$') || falha "sem janela"
  "$wine" "$sonda" nomes "largado.trf:" 2>"$t/sonda.log" || { cat "$t/sonda.log" >&2; falha "nomes acessíveis errados"; }
  "$wine" "$sonda" larga "$(winp "$t/largar/um.txt")" "$(winp "$t/largar/pasta")" \
    "$(winp "$t/largar/dois ç.txt")" || falha "a largada não chegou à janela"
  fim=$((SECONDS + 20))
  until [ "$("$wine" "$sonda" entradas | tr -d '\r')" = 2 ]; do
    [ "$SECONDS" -lt "$fim" ] || falha "os ficheiros largados não foram acrescentados"
    sleep 0.2
  done
  captura 8-largados
  # The find field: a letter typed in the entry list opens it, what follows
  # narrows the list, and Escape shows every entry again.
  foca "$w"
  entrada1 "$w"
  xdotool type --delay 60 dois
  fim=$((SECONDS + 20))
  until [ "$("$wine" "$sonda" entradas | tr -d '\r')" = 1 ]; do
    [ "$SECONDS" -lt "$fim" ] || falha "a procura não estreitou a lista"
    sleep 0.2
  done
  captura 9-procura
  xdotool key Escape
  fim=$((SECONDS + 20))
  until [ "$("$wine" "$sonda" entradas | tr -d '\r')" = 2 ]; do
    [ "$SECONDS" -lt "$fim" ] || falha "Escape não fechou a procura"
    sleep 0.2
  done
  gravarSair "$w"
  termina "$pid" || falha "Gravar e Sair não terminou"
  pid=
  [ "$estado" -eq 0 ] || falha "o pacotim.exe saiu com $estado"
  largados=$(le "$t/largado.trf")
  esperado=$(printf '3\t%s\n5\t%s' "$(winp "$t/largar/um.txt")" "$(winp "$t/largar/dois ç.txt")")
  [ "$largados" = "$esperado" ] || falha "arquivo largado errado: $largados"
fi
echo "ok: $lista"
