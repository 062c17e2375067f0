#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test, one stage
# per build folder: the whole suite (build/release, then the README's
# Release folder), the core's tests again under AddressSanitizer and
# UndefinedBehaviorSanitizer and under ThreadSanitizer, the fuzz targets,
# the Windows build under Wine. Its last line names the stages that passed,
# or the one that failed.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/comum.sh
trap veredicto EXIT

# Everything at once, the Windows run's packages too: a password is asked
# for once, before the long builds.
etapa dependências
bash scripts/dependencias.sh windows

jobs=$(nproc)

etapa build/release
cmake -S . -B build/release $(gerador "build/release") -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPACOTIM_TESTS=ON -DPACOTIM_WERROR=ON
cmake --build build/release --parallel "$jobs"
ctest --test-dir build/release --output-on-failure --parallel "$jobs" --timeout 600

# The README's Release folder, with the tests: -O3 finds warnings that -O2 does not.
etapa build/instalacao
cmake -S . -B build/instalacao $(gerador "build/instalacao") -DCMAKE_BUILD_TYPE=Release -DPACOTIM_BENCH=OFF \
  -DPACOTIM_TESTS=ON -DPACOTIM_WERROR=ON
cmake --build build/instalacao --parallel "$jobs"
ctest --test-dir build/instalacao --output-on-failure --parallel "$jobs" --timeout 600

etapa build/sanitizers
cmake -S . -B build/sanitizers $(gerador "build/sanitizers") -DCMAKE_BUILD_TYPE=Debug -DPACOTIM_SANITIZE=ON -DPACOTIM_TESTS=ON \
  -DPACOTIM_WERROR=ON
cmake --build build/sanitizers --parallel "$jobs"
ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:abort_on_error=1 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build/sanitizers --output-on-failure --parallel "$jobs" --timeout 900

etapa build/tsan
# ThreadSanitizer: the tests of the concurrent code (the block writer, the streaming save, the tool's parallel extraction, the window's work with its pump), reading with zlib alone.
cmake -S . -B build/tsan $(gerador "build/tsan") -DCMAKE_BUILD_TYPE=Debug -DPACOTIM_UI=OFF -DPACOTIM_BENCH=OFF -DPACOTIM_TESTS=ON \
  -DPACOTIM_WERROR=ON \
  -DPACOTIM_ISAL=OFF -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer -O1" \
  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread
cmake --build build/tsan --parallel "$jobs" --target testes_envelope testes_arquivo testes_cli testes_janela pacotim-cli pacotim_documentos
TSAN_OPTIONS=halt_on_error=1:abort_on_error=1:report_signal_unsafe=0 \
  ctest --test-dir build/tsan --output-on-failure --parallel "$jobs" --timeout 900 -E '_NOT_BUILT$'

# Fuzz targets: built with clang's libFuzzer where clang has it, each run for
# a few seconds on a copy of its seed corpus; a finding fails the run.
etapa build/fuzz
if command -v clang++ >/dev/null 2>&1 &&
   echo 'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }' |
     clang++ -x c++ -fsanitize=fuzzer -o /dev/null - >/dev/null 2>&1; then
  cmake -S . -B build/fuzz $(gerador "build/fuzz") -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPACOTIM_FUZZ=ON -DPACOTIM_UI=OFF \
    -DPACOTIM_TESTS=OFF -DPACOTIM_BENCH=OFF -DPACOTIM_WERROR=ON
  cmake --build build/fuzz --target fuzz --parallel "$jobs"
  achados=$(mktemp -d)
  for alvo in envelope contentor abertura; do
    corpus=$(mktemp -d)
    cp tests/fuzz/corpus/"$alvo"/* "$corpus"/
    if ! build/fuzz/tests/fuzz/fuzz_"$alvo" -max_total_time=10 -rss_limit_mb=2048 \
         -artifact_prefix="$achados/$alvo-" "$corpus" 2>"$achados/$alvo.log"; then
      tail -n 40 "$achados/$alvo.log" >&2
      echo "fuzz_$alvo falhou: a entrada está em $achados (copie-a para tests/fuzz/crashers/$alvo/)" >&2
      exit 1
    fi
    rm -rf "$corpus"
  done
  rm -rf "$achados"
else
  echo "clang com libFuzzer não está disponível: os alvos de fuzz não são corridos." >&2
  etapa_ignorada "não há clang com libFuzzer"
fi

# Windows: the core and pacotim-cli.exe cross-built with MinGW-w64 and tested under Wine.
etapa build/windows
PACOTIM_CLI_NATIVO="$PWD/build/release/cli/pacotim-cli" bash scripts/windows.sh
