#!/usr/bin/env bash
# Files dragged onto the real pacotim under Xvfb: a drag source (arrasta)
# carries two files and a folder; xdotool presses on it, moves over the
# window's entry list and lets go. The files are added by full path, the
# folder is skipped; saved, the archive holds the two files.
# Usage: largar_xvfb.sh PACOTIM TRF_TESTE ARRASTA   (starts its own Xvfb)
# With FUMO_CAPTURAS=PASTA (and ImageMagick's import), screenshots go there.
set -euo pipefail
pacotim=$(realpath "$1")
trf_teste=$(realpath "$2")
arrasta=$(realpath "$3")
command -v xdotool >/dev/null || { echo "xdotool em falta"; exit 77; }
. "$(dirname "$0")/xvfb_comum.sh"

sessao_x
fonte=
falha() {
  echo "FALHA: $*" >&2
  [ -f "$t/stderr" ] && cat "$t/stderr" >&2
  captura falha
  exit 1
}
captura() {
  if [ -n "${FUMO_CAPTURAS:-}" ] && command -v import >/dev/null; then
    import -window root "$FUMO_CAPTURAS/$1.png"
  fi
}
fim_da_sessao() {
  [ -n "$fonte" ] && kill "$fonte" 2>/dev/null || true
  termina_sessao_x
}
trap fim_da_sessao EXIT
export HOME=$t/casa XDG_RUNTIME_DIR=$t/run XDG_CONFIG_HOME=$t/casa/.config
mkdir -p "$HOME" "$t/run" "$t/w/pasta"
chmod 700 "$t/run"
printf 'um\n' >"$t/w/um.txt"
printf 'dois\n' >"$t/w/dois ç.txt"

(cd "$t/w" && exec "$pacotim" "$t/arquivo.trf") 2>"$t/stderr" &
pid=$!
w=$(aguarda '^Pacotim$') || falha "sem janela"
"$arrasta" "$t/w/um.txt" "$t/w/pasta" "$t/w/dois ç.txt" 2>/dev/null &
fonte=$!
a=$(aguarda '^arrasta$') || falha "sem a fonte do arrasto"
sleep 0.5

# From the source's middle to the entry list, in small steps: the drag
# starts on the press, and each move is one position the window is told of.
eval "$(xdotool getwindowgeometry --shell "$a")"
x0=$((X + 40)) y0=$((Y + 40))
eval "$(xdotool getwindowgeometry --shell "$w")"
x1=$((X + 250)) y1=$((Y + 120))
xdotool mousemove "$x0" "$y0" mousedown 1
sleep 0.3
for i in $(seq 1 20); do
  xdotool mousemove $((x0 + i * (x1 - x0) / 20)) $((y0 + i * (y1 - y0) / 20))
  sleep 0.05
done
sleep 0.3
captura 1-a-arrastar
xdotool mouseup 1
sleep 1
captura 2-largados

foca "$w"
xdotool mousemove --window "$w" 352 236 click 1
termina "$pid" || falha "Gravar e Sair não terminou"
pid=
[ "$estado" -eq 0 ] || falha "o pacotim saiu com $estado"
lista=$("$trf_teste" lista "$t/arquivo.trf")
esperado=$(printf '3\t%s\n5\t%s' "$t/w/um.txt" "$t/w/dois ç.txt")
[ "$lista" = "$esperado" ] || falha "arquivo errado: $lista"
echo "ok: $lista"
