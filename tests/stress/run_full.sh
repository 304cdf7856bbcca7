#!/usr/bin/env bash
# The stress runs at full size, for a person to start (CTest runs them small):
# 8 processes x 10,000 operations on one shared table (DBF and NTX files,
# then a PostgreSQL server's table), then 300 kills of a
# writer on the same files.  Uses the xbr of a build directory (default
# build/stress, made when missing).
#   tests/stress/run_full.sh [build-dir] [processes] [operations] [kills]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build/stress}
processes=${2:-8}
operations=${3:-10000}
kills=${4:-300}
if [ ! -x "$build/xbr" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  ninja -C "$build" -j4 xbr
fi
/usr/bin/python3 "$here/shared_table.py" "$build/xbr" "$root" --processes "$processes" --ops "$operations"
# The same on a PostgreSQL server of its own (skipped without the server programs).
sh "$root/tests/pg/pg_server.sh" /usr/bin/python3 "$here/shared_table.py" "$build/xbr" "$root" \
  --processes "$processes" --ops "$operations" --driver PGSQL || [ $? -eq 77 ]
/usr/bin/python3 "$here/crash_kill.py" "$build/xbr" "$root" --kills "$kills"
