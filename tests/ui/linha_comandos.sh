#!/usr/bin/env bash
# The pacotim command line: wrong calls give the usage line and status 2 with
# no window. (Archives that fail at start-up show a message box first; they
# are tried under Xvfb in arranque_xvfb.sh.)
# Usage: linha_comandos.sh PACOTIM VERSION
set -euo pipefail
pacotim=$(realpath "$1")
versao=$2
t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT
falha() { echo "FALHA: $*" >&2; exit 1; }
export HOME=$t

for args in "a.trf b.trf" "--desconhecida" "-x a.trf"; do
  # No display at all: the usage answer comes before any window.
  rc=0
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$pacotim" $args >"$t/out" 2>"$t/err" || rc=$?
  [ "$rc" -eq 2 ] || falha "'$args' saiu com $rc"
  [ "$(wc -l <"$t/err")" -eq 1 ] && grep -q '^uso: pacotim' "$t/err" || falha "'$args': $(cat "$t/err")"
  [ -s "$t/out" ] && falha "'$args' escreveu na saída"
done
# No display, or one where no X server answers: one line and status 1, as
# scripts/inicia.sh gives, instead of Qt's abort.
esperado="pacotim: não há ecrã gráfico (DISPLAY não está definido ou o servidor X não responde); inicie-o numa sessão gráfica ou com xvfb-run."
for ecra in "" ":4093" "unix:4093.0" "127.0.0.1:4093" "sem-dois-pontos"; do
  rc=0
  env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY="$ecra" "$pacotim" "$t/a.trf" >"$t/out" 2>"$t/err" || rc=$?
  [ "$rc" -eq 1 ] || falha "DISPLAY='$ecra' saiu com $rc: $(cat "$t/err")"
  [ "$(cat "$t/err")" = "$esperado" ] || falha "DISPLAY='$ecra': $(cat "$t/err")"
  [ -e "$t/a.trf" ] && falha "DISPLAY='$ecra' criou o arquivo"
done

env -u DISPLAY "$pacotim" --help | grep -q '^uso: pacotim' || falha "--help"
# The version, with no display, on standard output alone.
for opcao in --version -V; do
  rc=0
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$pacotim" "$opcao" >"$t/out" 2>"$t/err" || rc=$?
  [ "$rc" -eq 0 ] || falha "$opcao saiu com $rc: $(cat "$t/err")"
  [ "$(cat "$t/out")" = "pacotim $versao" ] || falha "$opcao: $(cat "$t/out")"
  [ -s "$t/err" ] && falha "$opcao escreveu no erro padrão: $(cat "$t/err")"
done

echo ok
