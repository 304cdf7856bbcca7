#!/usr/bin/env bash
# Builds the macro fuzz target with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs it for a bounded time.
#   fuzz/run.sh [seconds] [build-dir]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
seconds=${1:-60}
build=${2:-$root/build/fuzz}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DXBR_FUZZ=ON -DXBR_SANITIZE=ON -DXBR_TESTS=OFF >/dev/null
ninja -C "$build" macro_fuzz
corpus="$build/macro_corpus"
mkdir -p "$corpus"
# A few seeds so the run starts from texts the grammar accepts.
i=0
for seed in 'x * 2 + LEN(s)' '{|a, b| a + b}' 'IIF(a, "x", 0)' 'CUST->NAME' '(o:n += 1)' \
            '&a.1' 'a[1, 2]' 'SUBSTR(s, 2, 3)' 'EVAL({|x| x}, 1)' 'f&x(@y, ,)' '3->&f'; do
  printf '%s' "$seed" > "$corpus/seed$i"
  i=$((i + 1))
done
cd "$build"
# Leaks are checked by the target through the run-time's own block count;
# LeakSanitizer's scan of the run-time's large item areas after each input
# would only slow the run down.
"$build/macro_fuzz" -max_total_time="$seconds" -max_len=512 -timeout=10 -detect_leaks=0 "$corpus"
