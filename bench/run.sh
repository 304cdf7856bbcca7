#!/usr/bin/env bash
# Installs Lua 5.4, a C compiler and SQLite's development files when they are
# missing, then runs the benchmarks (run.py), when present the macro benchmark
# (macro.sh), and the table benchmark against SQLite (table.py).
#   bench/run.sh path/to/xbr [runs]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
missing=()
command -v lua5.4 >/dev/null || missing+=(lua5.4)
command -v cc >/dev/null || missing+=(gcc)
[ -f /usr/include/sqlite3.h ] || missing+=(libsqlite3-dev)
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi
python3 "$here/run.py" "$@"
if [ -x "$here/macro.sh" ]; then "$here/macro.sh" "$@"; fi
# Reports an xbr without the table functions itself and still shows the peers.
python3 "$here/table.py" "$@"
python3 "$here/index.py" "$@"
