#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the whole
# suite, then the core's tests again under AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/dependencias.sh

jobs=$(nproc)
gerador=()
command -v ninja >/dev/null 2>&1 && gerador=(-G Ninja)

cmake -S . -B build/release "${gerador[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/release --parallel "$jobs"
ctest --test-dir build/release --output-on-failure --parallel "$jobs" --timeout 600

cmake -S . -B build/sanitizers "${gerador[@]}" -DCMAKE_BUILD_TYPE=Debug -DPACOTIM_SANITIZE=ON
cmake --build build/sanitizers --parallel "$jobs"
ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:abort_on_error=1 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build/sanitizers --output-on-failure --parallel "$jobs" --timeout 900

# Windows: the core and pacotim-cli.exe cross-built with MinGW-w64 and tested under Wine.
bash scripts/windows.sh
