#!/usr/bin/env bash
# Start-up failures of the real pacotim under Xvfb: a damaged, empty or
# unreadable archive, a folder, and a name in a folder that does not exist
# each show the reason in a message box; once it is closed the program ends
# with status 1 and one line on stderr, having written nothing.
# Usage: arranque_xvfb.sh PACOTIM   (starts its own Xvfb)
set -euo pipefail
pacotim=$(realpath "$1")
command -v xdotool >/dev/null || { echo "xdotool em falta"; exit 77; }
. "$(dirname "$0")/xvfb_comum.sh"

sessao_x
falha() { echo "FALHA: $*" >&2; exit 1; }
export HOME=$t/casa XDG_RUNTIME_DIR=$t/run XDG_CONFIG_HOME=$t/casa/.config
mkdir -p "$HOME" "$t/run" "$t/w/pasta.trf" "$t/w/sub"
chmod 700 "$t/run"
printf 'isto nao e um arquivo' >"$t/w/mau.trf"
: >"$t/w/sub/vazio.trf"
printf 'sem leitura' >"$t/w/fechado.trf"
chmod 000 "$t/w/fechado.trf"

# caso PASTA ARGUMENTO TEXTO: runs pacotim ARGUMENTO from PASTA and expects
# a message, status 1 and one stderr line that holds TEXTO.
caso() {
  local antes depois w
  antes=$(cd "$t/w" && find . -printf '%p %s %m\n' | sort)
  (cd "$1" && exec "$pacotim" "$2") 2>"$t/err" &
  pid=$!
  w=$(aguarda '^Pacotim$') || { cat "$t/err" >&2; exit 1; }
  foca "$w"
  xdotool key Return
  termina "$pid" || exit 1
  pid=
  [ "$estado" -eq 1 ] || falha "'$2' saiu com $estado"
  grep -v '^QStandardPaths' "$t/err" >"$t/err2" || true
  [ "$(wc -l <"$t/err2")" -eq 1 ] || falha "'$2': stderr: $(cat "$t/err")"
  grep -qF -- "$3" "$t/err2" || falha "'$2': stderr sem '$3': $(cat "$t/err2")"
  depois=$(cd "$t/w" && find . -printf '%p %s %m\n' | sort)
  [ "$antes" = "$depois" ] || falha "'$2' mudou a pasta: $depois"
  echo "ok: $2: $(cat "$t/err2")"
}

caso "$t" "$t/w/mau.trf" "$t/w/mau.trf"
# A relative name is named by its full path.
caso "$t/w/sub" vazio.trf "$t/w/sub/vazio.trf"
caso "$t" "$t/w/pasta.trf" "é uma pasta"
caso "$t" "$t/w/nao/existe/x.trf" "não existe"
# Only a user without root's override cannot read a mode 000 file.
if [ "$(id -u)" -ne 0 ]; then
  caso "$t" "$t/w/fechado.trf" "$t/w/fechado.trf"
fi
