#!/usr/bin/env bash
# The pacotim command line: wrong calls give the usage line and status 2 with
# no window; an archive named on the command line that is not valid ends the
# program with one line on stderr, the file untouched.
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

printf 'isto nao e um arquivo' >"$t/mau.trf"
cp "$t/mau.trf" "$t/copia"
rc=0
QT_QPA_PLATFORM=offscreen timeout 20 "$pacotim" "$t/mau.trf" >"$t/out" 2>"$t/err" || rc=$?
[ "$rc" -ne 0 ] && [ "$rc" -ne 124 ] || falha "arquivo inválido saiu com $rc"
grep -v '^QStandardPaths' "$t/err" >"$t/err2" || true
[ "$(wc -l <"$t/err2")" -eq 1 ] && grep -q "mau.trf" "$t/err2" || falha "stderr: $(cat "$t/err")"
cmp -s "$t/mau.trf" "$t/copia" || falha "o arquivo mudou"
[ "$(ls "$t")" = "$(printf 'copia\nerr\nerr2\nmau.trf\nout')" ] || falha "ficheiros a mais: $(ls "$t")"

# A relative name becomes absolute: an empty file in the current folder
# cannot be opened, and the message names it by its full path.
mkdir "$t/pasta"
: >"$t/pasta/vazio.trf"
rc=0
(cd "$t/pasta" && QT_QPA_PLATFORM=offscreen timeout 20 "$pacotim" vazio.trf) 2>"$t/err" || rc=$?
[ "$rc" -ne 0 ] && [ "$rc" -ne 124 ] || falha "arquivo vazio saiu com $rc"
grep -q "$t/pasta/vazio.trf" "$t/err" || falha "stderr sem caminho absoluto: $(cat "$t/err")"
echo ok
