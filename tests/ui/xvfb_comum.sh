# Helpers for the scripts that drive the real pacotim in an X server with
# xdotool. Every wait polls with a deadline instead of sleeping a fixed time.

# servidor_x PASTA: starts a private Xvfb and points DISPLAY at it. The
# server picks a free display number itself (-displayfd), so runs that
# overlap never share one; its pid is left in $xvfb for the caller to end.
# A server that cannot be reached (another one, started at the same moment
# by xvfb-run -a elsewhere, may take its socket) is replaced, twice at most.
servidor_x() {
  command -v Xvfb >/dev/null || { echo "Xvfb em falta"; exit 77; }
  local tentativa fim
  for tentativa in 1 2 3; do
    : >"$1/ecra"
    # -noreset: a server with no client left resets, and a client that
    # connects during the reset (pacotim, between two xdotool polls) is
    # dropped at once.
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$1/ecra" 2>"$1/xvfb.log" &
    xvfb=$!
    fim=$((SECONDS + 20))
    while [ "$SECONDS" -lt "$fim" ] && ! grep -q '^[0-9]' "$1/ecra" 2>/dev/null; do
      kill -0 "$xvfb" 2>/dev/null || break
      sleep 0.05
    done
    if grep -q '^[0-9]' "$1/ecra"; then
      export DISPLAY=:$(head -n 1 "$1/ecra")
      if ! command -v xdpyinfo >/dev/null || xdpyinfo >/dev/null 2>&1; then return 0; fi
    fi
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
  done
  cat "$1/xvfb.log" >&2
  echo "o Xvfb não arrancou" >&2
  exit 1
}

# sessao_x: the run's own folder $t and a private X server in it. On exit the
# program under test ($pid, when set), the server and the folder all go.
sessao_x() {
  t=$(mktemp -d)
  pid=
  xvfb=
  trap termina_sessao_x EXIT
  servidor_x "$t"
}
termina_sessao_x() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  chmod -R u+rwx "$t" 2>/dev/null || true
  rm -rf "$t"
}

# aguarda TITULO [SEGUNDOS]: prints the id of a visible window whose title
# matches the regular expression TITULO, waiting at most SEGUNDOS (20) for
# it. Polls: a search that meets a window being destroyed fails (BadWindow),
# so each failure is only one more try.
aguarda() {
  local w fim=$((SECONDS + ${2:-20}))
  while [ "$SECONDS" -lt "$fim" ]; do
    w=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1) || true
    if [ -n "$w" ]; then
      echo "$w"
      return 0
    fi
    sleep 0.05
  done
  echo "a janela '$1' não apareceu" >&2
  return 1
}

# desaparece TITULO: waits at most 20 s until no visible window matches. A
# failed search may also be an interrupted one, so it takes two in a row.
desaparece() {
  local fim=$((SECONDS + 20)) vazias=0
  while [ "$SECONDS" -lt "$fim" ]; do
    if [ -z "$(xdotool search --onlyvisible --name "$1" 2>/dev/null)" ]; then
      vazias=$((vazias + 1))
      [ "$vazias" -ge 2 ] && return 0
    else
      vazias=0
    fi
    sleep 0.05
  done
  echo "a janela '$1' não fechou" >&2
  return 1
}

# foca JANELA: gives the window the keyboard focus.
foca() {
  xdotool windowfocus --sync "$1" 2>/dev/null || xdotool windowfocus "$1"
}

# termina PID: waits at most 20 s for the process to end and puts its exit
# status in $estado. (Not to be run in a subshell: only the parent can wait.)
termina() {
  local fim=$((SECONDS + 20))
  estado=0
  while [ "$SECONDS" -lt "$fim" ] && kill -0 "$1" 2>/dev/null; do sleep 0.05; done
  if kill -0 "$1" 2>/dev/null; then
    echo "o pacotim não terminou" >&2
    return 1
  fi
  wait "$1" || estado=$?
}

# escreveNome DIALOGO TEXTO: replaces the text of the dialog's name box,
# which has the focus, and confirms.
escreveNome() {
  foca "$1"
  xdotool key --clearmodifiers ctrl+a BackSpace
  xdotool type --delay 15 "$2"
  xdotool key Return
}

# esperaFicheiro CAMINHO: waits at most 20 s for the file to exist; the
# caller's falha reports it otherwise.
esperaFicheiro() {
  local fim=$((SECONDS + 20))
  while [ "$SECONDS" -lt "$fim" ]; do [ -e "$1" ] && return 0; sleep 0.05; done
  falha "$1 não apareceu"
}
