#!/usr/bin/env bash
# The closing line of a run in stages (scripts/comum.sh): every stage that
# passed and every one skipped, or the stage that failed, whether a command
# failed under set -e or the stage called exit; and scripts/testa.sh itself,
# stopped at its first stage by a machine where nothing can be installed.
# Usage: etapas_test.sh SOURCE_DIR
set -euo pipefail
src=$(realpath "$1")
t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT
falhas=0
falha() { echo "FALHA: $*" >&2; falhas=$((falhas + 1)); }

# corre NAME BODY: a script named NAME.sh that runs BODY in stages; leaves
# its status in $rc and the last line of all it wrote in $ultima.
corre() {
  printf 'set -euo pipefail\nsource "%s/scripts/comum.sh"\ntrap veredicto EXIT\n%s\n' "$src" "$2" >"$t/$1.sh"
  rc=0
  bash "$t/$1.sh" >"$t/$1.out" 2>&1 || rc=$?
  ultima=$(tail -n1 "$t/$1.out")
}

corre todas 'etapa um; true; etapa dois; etapa_ignorada "sem a ferramenta"; etapa tres; echo feito'
[ "$rc" -eq 0 ] || falha "todas: saiu com $rc"
[ "$ultima" = "todas.sh: passaram todas as etapas: um, tres; ignoradas: dois (sem a ferramenta)" ] \
  || falha "todas: $ultima"
grep -qx '== todas.sh: tres' "$t/todas.out" || falha "todas: sem o início da etapa tres"

corre nenhuma_ignorada 'etapa um; etapa dois'
[ "$ultima" = "nenhuma_ignorada.sh: passaram todas as etapas: um, dois" ] || falha "nenhuma_ignorada: $ultima"

# A command that fails stops the run in its stage; later stages never start.
corre comando 'etapa um; etapa dois; ls "'"$t"'/nao-existe"; etapa tres'
[ "$rc" -eq 2 ] || falha "comando: saiu com $rc"
[ "$ultima" = "comando.sh: falhou a etapa dois (estado 2); tinham passado: um" ] || falha "comando: $ultima"
grep -q '== comando.sh: tres' "$t/comando.out" && falha "comando: a etapa tres começou"

corre saida 'etapa um; etapa_ignorada x; etapa dois; (exit 0); etapa tres; exit 3'
[ "$rc" -eq 3 ] || falha "saida: saiu com $rc"
[ "$ultima" = "saida.sh: falhou a etapa tres (estado 3); tinham passado: dois" ] || falha "saida: $ultima"

corre logo 'false'
[ "$ultima" = "logo.sh: falhou a etapa antes da primeira (estado 1); tinham passado: nenhuma" ] || falha "logo: $ultima"

# testa.sh on a machine with no sudo, as a user who is not root: the
# package check stops it.
b=$t/bin
mkdir -p "$b"
for f in bash grep env cat dirname; do ln -s "$(command -v "$f")" "$b/$f"; done
printf '#!%s\n[ "$1" = -u ] && echo 1000\n' "$(command -v bash)" >"$b/id"
printf '#!%s\nexit 1\n' "$(command -v bash)" >"$b/dpkg-query"
chmod +x "$b/id" "$b/dpkg-query"
rc=0
setsid -w env -i PATH="$b" HOME="$t" bash "$src/scripts/testa.sh" >"$t/testa.out" 2>&1 </dev/null || rc=$?
[ "$rc" -eq 1 ] || falha "testa.sh saiu com $rc: $(cat "$t/testa.out")"
[ "$(tail -n1 "$t/testa.out")" = "testa.sh: falhou a etapa dependências (estado 1); tinham passado: nenhuma" ] \
  || falha "testa.sh: $(tail -n1 "$t/testa.out")"

[ "$falhas" -eq 0 ] || exit 1
echo ok
