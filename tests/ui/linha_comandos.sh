#!/usr/bin/env bash
# The pacotim command line: wrong calls give the usage line and status 2 with
# no window. (Archives that fail at start-up show a message box first; they
# are tried under Xvfb in arranque_xvfb.sh.)
# Usage: linha_comandos.sh PACOTIM
set -euo pipefail
pacotim=$(realpath "$1")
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
env -u DISPLAY "$pacotim" --help | grep -q '^uso: pacotim' || falha "--help"

echo ok
