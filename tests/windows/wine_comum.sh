# Shared by the Wine runs of the window (janela_wine.sh, msi_wine.sh): a
# private Xvfb session with a Wine prefix of its own inside it, what ends
# them both, and how a place in the window is clicked. Source it after
# xvfb_comum.sh, with $wine set; then call sessao_wine.

wineserver=$(dirname "$wine")/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver)
wm=
fim_da_sessao() {
  "$wineserver" -k >/dev/null 2>&1 || true
  [ -n "$wm" ] && kill "$wm" 2>/dev/null || true
  termina_sessao_x
}
falha() {
  echo "FALHA: $*" >&2
  captura falha
  exit 1
}
# captura NOME: a screenshot in $JANELA_CAPTURAS, named with $capturas_prefixo.
capturas_prefixo=
captura() {
  if [ -n "${JANELA_CAPTURAS:-}" ] && command -v import >/dev/null; then
    sleep 1  # the window drawn whole
    import -window root "$JANELA_CAPTURAS/$capturas_prefixo$1.png"
  fi
}

# sessao_wine [DLL-OVERRIDES]: the X session, the prefix in it ($t/prefixo),
# its end on exit; the prefix is made, and the DLL overrides given are added
# to the ones every run takes.
sessao_wine() {
  sessao_x
  export WINEPREFIX=$t/prefixo WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=${1:+;$1}" LC_ALL=C.UTF-8
  trap fim_da_sessao EXIT
  timeout 300 "$wine" wineboot --init >"$t/wineboot.log" 2>&1 || { cat "$t/wineboot.log" >&2; falha "o Wine não criou o prefixo"; }
}

# Wine's Z: drive is the Unix root.
winp() { local p=${1//\//\\}; printf 'Z:%s' "$p"; }

# The client area's corner: xwininfo gives it, xdotool's geometry is off by
# the title bar. Places are in pixels of the layout at 96 dpi, scaled to the
# prefix's DPI ($dpi).
dpi=${JANELA_DPI:-96}
canto() {
  eval "$(xwininfo -id "$1" | awk '/Absolute upper-left X/ {print "cx=" $4} /Absolute upper-left Y/ {print "cy=" $4}')"
}
clica() {  # JANELA X Y, at 96 dpi
  canto "$1"
  xdotool mousemove $((cx + $2 * dpi / 96)) $((cy + $3 * dpi / 96)) click 1
}
