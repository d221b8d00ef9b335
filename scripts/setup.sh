#!/usr/bin/env bash
# setup.sh run   installs the missing Debian packages, fetches hls.js for the web page (npm ci
#                in web/), builds, starts ZovMediaServerApp
# setup.sh test  the same, then builds twice (optimised with warnings as errors;
#                AddressSanitizer + UndefinedBehaviorSanitizer) and runs every test
# Works as root or through sudo on Debian 12.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-}
case "$mode" in
  run|test) ;;
  *) echo "usage: $0 run|test" >&2; exit 2 ;;
esac

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

install_missing() {
  local wanted=() missing=() pkg
  mapfile -t wanted < <(cat "$@" | sed -e 's/#.*//' -e 's/[[:space:]]//g' | grep -v '^$' | sort -u)
  for pkg in "${wanted[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    as_root apt-get -o DPkg::Lock::Timeout=600 update -q
    as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends \
      "${missing[@]}"
  fi
}

jobs=$(nproc 2>/dev/null || echo 2)

# npm fetches the pinned hls.js that the build embeds beside the web page (and, for the tests,
# the browser driver). Node.js may come from another Debian source that already carries npm,
# so nodejs and npm are installed only when the command is missing.
install_npm() {
  if ! command -v npm >/dev/null 2>&1; then
    as_root apt-get -o DPkg::Lock::Timeout=600 update -q
    as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -q \
      --no-install-recommends nodejs npm
  fi
}

fetch_web() {
  (cd web && npm ci --no-audit --no-fund --loglevel=error)
}

configure_release() {
  cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DZOV_WERROR=ON
}

# The whole tree: the library, the programs, the tests and the benchmarks.
build_release() {
  configure_release
  cmake --build build/release -j"$jobs"
}

if [ "$mode" = run ]; then
  shopt -s nullglob
  install_missing scripts/deps/build*.txt scripts/deps/run-*.txt
  install_npm
  fetch_web
  # Only what runs: the server library (the web page built into it) and the host program.
  configure_release
  cmake --build build/release -j"$jobs" --target ZovMediaServerApp
  exec build/release/bin/ZovMediaServerApp
fi

shopt -s nullglob
install_missing scripts/deps/build*.txt scripts/deps/test-*.txt
install_npm
fetch_web
(cd mediaserver/server/tests/players && npm ci --no-audit --no-fund --loglevel=error)
export CTEST_OUTPUT_ON_FAILURE=1

build_release
(cd build/release && ctest -j"$jobs" --timeout 900)

CC=clang CXX=clang++ cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZOV_SANITIZE=ON -DZOV_FUZZ=ON -DZOV_BUILD_BENCH=OFF
cmake --build build/asan -j"$jobs"
(cd build/asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest -j"$jobs" --timeout 900)
