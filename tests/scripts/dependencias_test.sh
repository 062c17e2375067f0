#!/usr/bin/env bash
# scripts/dependencias.sh against a machine made of stand-ins: dpkg-query,
# id, sudo and apt-get are scripts of the test, and PATH holds nothing else
# but the shell tools the script uses. Each row names who runs it and what
# sudo answers, and checks what the script says and installs.
# Usage: dependencias_test.sh SOURCE_DIR
set -euo pipefail
src=$(realpath "$1")
t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT
falhas=0
falha() { echo "FALHA: $*" >&2; falhas=$((falhas + 1)); }

# A PATH of the tools the script needs, plus the stand-ins of each row.
mkdir -p "$t/base"
for f in bash grep env cat; do ln -s "$(command -v "$f")" "$t/base/$f"; done
substituto() {  # substituto DIR NAME BODY
  printf '#!%s\n%s\n' "$(command -v bash)" "$3" >"$1/$2"
  chmod +x "$1/$2"
}

# corre NAME UID SUDO INSTALLED [SET]: SUDO is none, livre (no password),
# palavra (wants one) or negado (sudoers grants nothing); INSTALLED is sim
# or nao. Runs with no controlling terminal; leaves $t/NAME.err and
# $t/NAME.apt (the apt-get calls) and the status in $rc.
corre() {
  local nome=$1 uid=$2 sudo=$3 instalado=$4
  shift 4
  local b=$t/$nome
  mkdir -p "$b"
  substituto "$b" id "[ \"\$1\" = -u ] && echo $uid"
  if [ "$instalado" = sim ]; then
    substituto "$b" dpkg-query "echo 'install ok installed'"
  else
    substituto "$b" dpkg-query "exit 1"
  fi
  substituto "$b" apt-get "echo \"\$*\" >>'$b.apt'"
  case $sudo in
    livre) substituto "$b" sudo "[ \"\$1\" = -n ] && shift; \"\$@\"" ;;
    palavra) substituto "$b" sudo "echo 'sudo: a password is required' >&2; exit 1" ;;
    negado) substituto "$b" sudo "echo 'Sorry, user ana may not run sudo on caixa.' >&2; exit 1" ;;
  esac
  : >"$b.apt"
  rc=0
  setsid -w env -i PATH="$b:$t/base" HOME="$t" bash "$src/scripts/dependencias.sh" "$@" \
    >"$b.out" 2>"$b.err" </dev/null || rc=$?
}

# Root, everything missing: one update, one install of the window's set,
# which holds what the README's install steps call.
corre root 0 none nao janela
[ "$rc" -eq 0 ] || falha "root: saiu com $rc: $(cat "$t/root.err")"
[ "$(grep -c '^-o DPkg::Lock::Timeout=900 update' "$t/root.apt")" -eq 1 ] || falha "root: apt-get update: $(cat "$t/root.apt")"
instalado=$(grep ' install ' "$t/root.apt" || true)
for p in g++ cmake qt6-base-dev shared-mime-info desktop-file-utils; do
  grep -qw -- "$p" <<<"$instalado" || falha "root: o conjunto janela não instala $p: $instalado"
done
grep -qw lintian <<<"$instalado" && falha "root: o conjunto janela instala os pacotes dos testes"

# Nothing missing: no word, no apt.
corre nada 1000 palavra sim
[ "$rc" -eq 0 ] && [ ! -s "$t/nada.err" ] && [ ! -s "$t/nada.apt" ] || falha "nada em falta: $rc, $(cat "$t/nada.err")"

# sudo with no password: apt through sudo.
corre livre 1000 livre nao janela
[ "$rc" -eq 0 ] && grep -q ' install ' "$t/livre.apt" || falha "sudo sem palavra-passe: $rc, $(cat "$t/livre.err")"

# Each case that cannot install ends with status 1, the reason, and one
# command to run: as root where sudo cannot serve, in a terminal through
# sudo where only the password's prompt is missing (su fails where root is
# locked).
while IFS='|' read -r nome sudo razao comando; do
  corre "$nome" 1000 "$sudo" nao
  [ "$rc" -eq 1 ] || falha "$nome: saiu com $rc"
  [ ! -s "$t/$nome.apt" ] || falha "$nome: correu o apt-get"
  [ "$(wc -l <"$t/$nome.err")" -eq 2 ] || falha "$nome: $(cat "$t/$nome.err")"
  grep -qF "$razao" "$t/$nome.err" || falha "$nome: sem a razão «$razao»: $(cat "$t/$nome.err")"
  sed -n 2p "$t/$nome.err" | grep -qE "^  $comando 'apt-get update && apt-get install -y --no-install-recommends [^']*qt6-base-dev[^']*'\$" \
    || falha "$nome: o comando não é $comando: $(sed -n 2p "$t/$nome.err")"
done <<'CASOS'
sem_sudo|none|não há sudo para os instalar. Instale-os como root com:|su -c
negado|negado|este utilizador não pode usar o sudo. Instale-os como root com:|su -c
sem_terminal|palavra|não há terminal onde a escrever. Instale-os num terminal com:|sudo sh -c
CASOS

[ "$falhas" -eq 0 ] || exit 1
echo ok
