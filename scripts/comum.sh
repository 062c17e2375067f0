# Sourced by the other scripts.

# Ninja where it is installed, for a folder not made yet; a folder keeps the
# generator it was made with (the README's commands and a machine without
# ninja make folders for make).
gerador() { [ ! -f "$1/CMakeCache.txt" ] && command -v ninja >/dev/null 2>&1 && echo -G Ninja || true; }

# A long run in stages: `etapa NAME` ends the stage before it, which passed,
# and starts NAME; `etapa_ignorada REASON` ends the current one unrun. With
# `trap veredicto EXIT`, the run's last line names the stages that passed or,
# when a command ended it (set -e, an exit, a signal), the one that failed.
etapas_passadas=()
etapas_ignoradas=()
etapa_actual=
etapa() {
  [ -z "$etapa_actual" ] || etapas_passadas+=("$etapa_actual")
  etapa_actual=$1
  echo "== ${0##*/}: $1"
}
etapa_ignorada() {
  etapas_ignoradas+=("$etapa_actual ($1)")
  etapa_actual=
}
lista_etapas() {
  [ $# -gt 0 ] || { echo nenhuma; return; }
  local r=$1
  shift
  for e; do r+=", $e"; done
  echo "$r"
}
veredicto() {
  local rc=$?
  if [ "$rc" -ne 0 ]; then
    echo "${0##*/}: falhou a etapa ${etapa_actual:-antes da primeira} (estado $rc); tinham passado: $(lista_etapas "${etapas_passadas[@]}")" >&2
    return
  fi
  [ -z "$etapa_actual" ] || etapas_passadas+=("$etapa_actual")
  etapa_actual=
  local linha="${0##*/}: passaram todas as etapas: $(lista_etapas "${etapas_passadas[@]}")"
  [ ${#etapas_ignoradas[@]} -eq 0 ] || linha+="; ignoradas: $(lista_etapas "${etapas_ignoradas[@]}")"
  echo "$linha"
}
