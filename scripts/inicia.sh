#!/usr/bin/env bash
# Installs what is missing, builds Pacotim and starts it. Arguments go to
# pacotim as given, relative to the folder this script was called from.
set -euo pipefail
raiz="$(cd "$(dirname "$0")/.." && pwd)"

bash "$raiz/scripts/dependencias.sh" janela

source "$raiz/scripts/comum.sh"
# A folder of its own: the program alone, without the tests and benchmarks
# that testa.sh builds in build/release, and warnings that do not stop it.
cmake -S "$raiz" -B "$raiz/build/janela" $(gerador "$raiz/build/janela") -DCMAKE_BUILD_TYPE=Release \
  -DPACOTIM_TESTS=OFF -DPACOTIM_BENCH=OFF -DPACOTIM_WERROR=OFF
cmake --build "$raiz/build/janela" --parallel "$(nproc)"

pacotim="$raiz/build/janela/app/pacotim"
if [ ! -x "$pacotim" ]; then
  echo "A janela do Pacotim ainda não existe nesta versão: só o núcleo foi construído." >&2
  exit 1
fi

# The window needs a display; say so plainly rather than let Qt abort.
tem_ecra() {
  [ -n "${QT_QPA_PLATFORM:-}" ] && return 0
  [ -n "${WAYLAND_DISPLAY:-}" ] && return 0
  [ -n "${DISPLAY:-}" ] || return 1
  command -v xdpyinfo >/dev/null 2>&1 || return 0
  xdpyinfo >/dev/null 2>&1
}
if ! tem_ecra; then
  echo "pacotim: não há ecrã gráfico (DISPLAY não está definido ou o servidor X não responde); inicie-o numa sessão gráfica ou com xvfb-run." >&2
  exit 1
fi
exec "$pacotim" "$@"
