#!/usr/bin/env bash
# Builds xbr and runs the bundled sample program, the test suite, or the test
# suite under AddressSanitizer and UndefinedBehaviorSanitizer.  Whatever the
# build needs and the machine lacks is installed first (Debian packages).
#
#   ./build.sh sample     build xbr and run the bundled program
#   ./build.sh test       build everything and run all tests
#   ./build.sh sanitize   the same under the sanitizers
#   ./build.sh bench      run the benchmarks against Lua and Python
set -euo pipefail
cd "$(dirname "$0")"

ensure_tools() {
  local missing=()
  command -v cmake >/dev/null || missing+=(cmake)
  command -v ninja >/dev/null || missing+=(ninja-build)
  command -v g++ >/dev/null || missing+=(g++)
  command -v python3 >/dev/null || missing+=(python3)
  # The independent DBF reader the interoperability tests compare with.
  /usr/bin/python3 -c "import dbfread" 2>/dev/null || missing+=(python3-dbfread)
  [ -f /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev)
  # libpq for the PGSQL driver, and a server its tests start for themselves.
  [ -f /usr/include/postgresql/libpq-fe.h ] || missing+=(libpq-dev)
  ls /usr/lib/postgresql/*/bin/initdb >/dev/null 2>&1 || missing+=(postgresql)
  if [ ${#missing[@]} -gt 0 ]; then
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
  fi
}

jobs() { nproc 2>/dev/null || echo 2; }

configure() {  # dir, extra cmake arguments...
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
}

case "${1:-}" in
  sample)
    ensure_tools
    configure build/release -DCMAKE_BUILD_TYPE=Release -DXBR_TESTS=OFF
    ninja -C build/release xbr >/dev/null
    exec build/release/xbr
    ;;
  test)
    ensure_tools
    configure build/debug -DCMAKE_BUILD_TYPE=RelWithDebInfo
    ninja -C build/debug
    ctest --test-dir build/debug --output-on-failure -j "$(jobs)"
    ;;
  sanitize)
    ensure_tools
    configure build/sanitize -DCMAKE_BUILD_TYPE=Debug -DXBR_SANITIZE=ON
    ninja -C build/sanitize
    # The run-time reports processor faults itself: the sanitizer leaves
    # those signals to it.
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      ctest --test-dir build/sanitize --output-on-failure -j "$(jobs)"
    ;;
  bench)
    ensure_tools
    configure build/release -DCMAKE_BUILD_TYPE=Release -DXBR_TESTS=OFF
    ninja -C build/release xbr >/dev/null
    exec bench/run.sh build/release/xbr
    ;;
  *)
    echo "usage: $0 sample | test | sanitize | bench" >&2
    exit 2
    ;;
esac
