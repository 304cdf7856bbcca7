#!/usr/bin/env bash
# Installs Lua 5.4 when it is missing, then runs the benchmarks (run.py) and,
# when present, the macro benchmark (macro.sh).
#   bench/run.sh path/to/xbr [runs]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if ! command -v lua5.4 >/dev/null; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq lua5.4 >/dev/null
fi
python3 "$here/run.py" "$@"
if [ -x "$here/macro.sh" ]; then "$here/macro.sh" "$@"; fi
