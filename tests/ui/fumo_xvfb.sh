#!/usr/bin/env bash
# Smoke test of the real pacotim under Xvfb, driven with xdotool:
#  1. type an archive name into the start-up dialog, add two files, save;
#  2. open it again, extract both into a folder that already holds one of
#     them and answer "Não substituir": that file stays byte for byte;
#  3. add a file, press Cancelar, answer Não (the window stays), press
#     Cancelar again and answer Sim: the program ends, the archive unchanged.
# Usage: fumo_xvfb.sh PACOTIM TRF_TESTE   (starts its own Xvfb)
# With FUMO_CAPTURAS=PASTA (and ImageMagick's import), screenshots go there.
set -euo pipefail
pacotim=$(realpath "$1")
trf_teste=$(realpath "$2")
command -v xdotool >/dev/null || { echo "xdotool em falta"; exit 77; }
. "$(dirname "$0")/xvfb_comum.sh"

sessao_x
falha() {
  echo "FALHA: $*" >&2
  [ -f "$t/stderr" ] && cat "$t/stderr" >&2
  kill -0 "$xvfb" 2>/dev/null || { echo "o Xvfb ($DISPLAY) já não corre:" >&2; cat "$t/xvfb.log" >&2; }
  captura falha
  exit 1
}
export HOME=$t/casa XDG_RUNTIME_DIR=$t/run XDG_CONFIG_HOME=$t/casa/.config
mkdir -p "$HOME" "$t/trabalho" "$t/destino" "$t/run"
chmod 700 "$t/run"
printf 'conteudo do fumo\n' >"$t/trabalho/fumo.txt"
printf 'outro\n' >"$t/trabalho/outro.txt"
printf 'a obra do utilizador, que nao se perde\n' >"$t/destino/fumo.txt"
cp "$t/destino/fumo.txt" "$t/obra"

captura() {
  if [ -n "${FUMO_CAPTURAS:-}" ] && command -v import >/dev/null; then
    import -window root "$FUMO_CAPTURAS/$1.png"
  fi
}
# clica JANELA X Y: a click at (X, Y) pixels inside the window.
clica() { xdotool mousemove --window "$1" "$2" "$3" click 1; }
# Places in the window, in pixels (units / 15): the first row of File1 and
# of List1, and the buttons.
ficheiro1() { clica "$1" 30 133; }
entrada1() { clica "$1" 170 24; }
adicionar() { clica "$1" 65 236; }
extrair() { clica "$1" 352 18; }
cancelar() { clica "$1" 352 204; }
gravarSair() { clica "$1" 352 236; }

cd "$t/trabalho"

# 1. A new archive of both files.
"$pacotim" 2>"$t/stderr" &
pid=$!
d=$(aguarda 'Seleccione o Ficheiro trf para Abrir/Criar') || falha "sem diálogo de arranque"
escreveNome "$d" "$t/arquivo.trf"
w=$(aguarda '^Pacotim$') || falha "sem janela"
foca "$w"
ficheiro1 "$w"
xdotool key ctrl+a
adicionar "$w"
captura 1-acrescentados
gravarSair "$w"
termina "$pid" || falha "Gravar e Sair não terminou"
pid=
[ "$estado" -eq 0 ] || falha "o pacotim saiu com $estado"
lista=$("$trf_teste" lista "$t/arquivo.trf")
esperado=$(printf '17\t%s\n6\t%s' "$t/trabalho/fumo.txt" "$t/trabalho/outro.txt")
[ "$lista" = "$esperado" ] || falha "arquivo errado: $lista"
cp "$t/arquivo.trf" "$t/gravado"

# 2. Extraction over an existing file: "Não substituir" (Enter) keeps it.
"$pacotim" "$t/arquivo.trf" 2>"$t/stderr" &
pid=$!
w=$(aguarda '^Pacotim$') || falha "sem janela"
foca "$w"
entrada1 "$w"
xdotool key ctrl+a
extrair "$w"
d=$(aguarda 'Indique a directoria para extrair os ficheiros') || falha "sem escolha de pasta"
escreveNome "$d" "$t/destino"
q=$(aguarda '^Pacotim: substituir ficheiros$') || falha "sem pergunta de substituição"
captura 2-substituir
foca "$q"
xdotool key Return
desaparece '^Pacotim: substituir ficheiros$' || falha "a pergunta ficou"
esperaFicheiro "$t/destino/outro.txt"
cmp "$t/destino/outro.txt" "$t/trabalho/outro.txt" || falha "outro.txt errado"
cmp "$t/destino/fumo.txt" "$t/obra" || falha "fumo.txt foi substituído"
captura 3-extraido

# 3. A change, then Cancelar: Não keeps the window, Sim ends the program.
foca "$w"
ficheiro1 "$w"
adicionar "$w"
cancelar "$w"
q=$(aguarda '^Pacotim: sair sem gravar$') || falha "sem pergunta ao sair"
captura 4-sair
foca "$q"
xdotool key Return
desaparece '^Pacotim: sair sem gravar$' || falha "a pergunta ficou"
kill -0 "$pid" 2>/dev/null || falha "Não fechou a janela"
aguarda '^Pacotim$' >/dev/null || falha "a janela desapareceu"
foca "$w"
cancelar "$w"
q=$(aguarda '^Pacotim: sair sem gravar$') || falha "sem segunda pergunta ao sair"
foca "$q"
xdotool key s
termina "$pid" || falha "Sim não terminou"
pid=
[ "$estado" -eq 0 ] || falha "o pacotim saiu com $estado"
cmp "$t/arquivo.trf" "$t/gravado" || falha "o arquivo mudou sem Gravar"
echo "ok: $lista"
