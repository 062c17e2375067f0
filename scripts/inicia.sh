#!/usr/bin/env bash
# Installs what is missing, builds Pacotim and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/dependencias.sh

gerador=()
command -v ninja >/dev/null 2>&1 && gerador=(-G Ninja)
cmake -S . -B build/release "${gerador[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/release --parallel "$(nproc)"

if [ ! -x build/release/app/pacotim ]; then
  echo "A janela do Pacotim ainda não existe nesta versão: só o núcleo foi construído." >&2
  exit 1
fi
exec build/release/app/pacotim "$@"
