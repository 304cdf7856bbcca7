#!/usr/bin/env bash
# Macro benchmark: compiling and running the text "x * 2 + LEN(s)" 100,000
# times through MACROPUSH, with x and s public memvars, against Lua 5.4's
# load("return x * 2 + #s")() over globals x and s.  Prints the median wall
# time of several runs of each and the ratio xbr/lua.
#   bench/macro.sh path/to/xbr [runs]
set -euo pipefail
if [ $# -lt 1 ]; then
  echo "usage: $0 path/to/xbr [runs]" >&2
  exit 2
fi
xbr=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
runs=${2:-5}
if ! command -v lua5.4 >/dev/null; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq lua5.4 >/dev/null
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat > "$work/macro.xasm" <<'XASM'
; x := 21, s := "hello", then 100,000 times r := &("x * 2 + LEN(s)"); QOUT(r)
module
  symbol MAIN public
  symbol QOUT
  symbol X
  symbol S
proc MAIN
  LINE 0
  FRAME 0 2                     ; 1 counter, 2 r
  PUSHSYM X
  PUSHSYM S
  PUBLIC 2
  PUSHWORD 21
  POPMEMVAR X
  PUSHSTR "hello"
  POPMEMVAR S
  ZERO
  POPLOCAL 1
loop:
  POLL
  PUSHSTR "x * 2 + LEN(s)"
  MACROPUSH
  POPLOCAL 2
  PUSHLOCAL 1
  INC
  POPLOCAL 1
  PUSHLOCAL 1
  PUSHDOUBLE 100000 8 0
  LT
  JUMPTRUE loop
  PUSHSYMNIL QOUT
  PUSHLOCAL 2
  DO 1
  ENDPROC
endproc
XASM
cat > "$work/macro.lua" <<'LUA'
x = 21
s = "hello"
local r
for i = 1, 100000 do r = load("return x * 2 + #s")() end
print(r)
LUA

"$xbr" asm "$work/macro.xasm" -o "$work/macro.xbm"
export XBR_MSGBOX_LOG="$work/boxes.log"

# Median wall time in seconds of $runs runs of a command.
median() {
  local times=()
  for ((i = 0; i < runs; i++)); do
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    times+=("$(echo "$end - $start" | bc -l)")
  done
  printf '%s\n' "${times[@]}" | sort -g | awk '{a[NR] = $1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'
}

t_xbr=$(median "$xbr" run "$work/macro.xbm")
t_lua=$(median lua5.4 "$work/macro.lua")
if ! grep -q '47' "$work/boxes.log"; then
  echo "macro: xbr did not show the expected result 47" >&2
  exit 1
fi
ratio=$(echo "$t_xbr / $t_lua" | bc -l)
printf '%-8s %9s %9s %8s\n' case xbr lua xbr/lua
printf '%-8s %9.3f %9.3f %8.2f\n' macro "$t_xbr" "$t_lua" "$ratio"
