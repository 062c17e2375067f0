#!/usr/bin/env bash
# Smoke test of the real pacotim under Xvfb: type an archive name into the
# start-up dialog, add a file, save, and check the archive on disk.
# Usage: fumo_xvfb.sh PACOTIM TRF_TESTE   (run inside xvfb-run)
set -euo pipefail
pacotim=$(realpath "$1")
trf_teste=$(realpath "$2")
command -v xdotool >/dev/null || { echo "xdotool em falta"; exit 77; }

t=$(mktemp -d)
pid=
limpa() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  rm -rf "$t"
}
trap limpa EXIT
export HOME=$t/casa XDG_RUNTIME_DIR=$t/run
mkdir -p "$HOME" "$t/trabalho" "$t/run"
chmod 700 "$t/run"
printf 'conteudo do fumo\n' > "$t/trabalho/fumo.txt"

# Waits for a visible window whose title matches $1 and prints its id.
espera() {
  for _ in $(seq 1 150); do
    w=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1 || true)
    if [ -n "$w" ]; then echo "$w"; return 0; fi
    sleep 0.1
  done
  echo "janela '$1' não apareceu" >&2; cat "$t/stderr" >&2
  return 1
}

cd "$t/trabalho"
"$pacotim" 2>"$t/stderr" &
pid=$!

d=$(espera 'Seleccione o Ficheiro trf para Abrir/Criar')
sleep 0.5
xdotool mousemove --window "$d" 5 5
xdotool windowfocus --sync "$d" 2>/dev/null || true
xdotool key --clearmodifiers ctrl+a BackSpace
xdotool type --delay 15 "$t/arquivo.trf"
sleep 0.3
xdotool key Return

w=$(espera '^Pacotim$')
sleep 0.5
# File1 is at (0,126) 131x97 px: its first item is fumo.txt.
xdotool mousemove --window "$w" 30 133 click 1
sleep 0.2
xdotool mousemove --window "$w" 65 236 click 1   # ButAdicionar
sleep 0.2
xdotool mousemove --window "$w" 352 236 click 1  # butGravarSair

for _ in $(seq 1 100); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
  echo "o pacotim não terminou depois de Gravar e Sair" >&2
  exit 1
fi
wait "$pid" && rc=0 || rc=$?
pid=
[ "$rc" -eq 0 ] || { echo "o pacotim saiu com $rc"; cat "$t/stderr"; exit 1; }

lista=$("$trf_teste" lista "$t/arquivo.trf")
esperado=$(printf '17\t%s' "$t/trabalho/fumo.txt")
if [ "$lista" != "$esperado" ]; then
  echo "arquivo errado:"; echo "$lista"; exit 1
fi
"$trf_teste" extrai "$t/arquivo.trf" "$t/trabalho/fumo.txt" "$t/extraido"
cmp "$t/extraido" "$t/trabalho/fumo.txt"
echo "ok: $lista"
