#!/bin/sh
# Runs a command beside a PostgreSQL server of its own, then stops the
# server:
#
#     tests/pg/pg_server.sh COMMAND [ARGS...]
#
# The server lives in a fresh temporary folder: its data, and its Unix
# socket; it also listens on 127.0.0.1 at a free port.  The server refuses
# to run as root, so as root the folder is handed to an unprivileged user
# (postgres, or xbrpg created for the purpose) who runs it; otherwise the
# caller runs it.  The command gets, in the environment:
#
#     XBR_PGSQL      connection to the socket, as the server's superuser
#     XBR_PGSQL_TCP  connection over TCP as role xbr with its password
#     XBR_PGSQL_DIR  the temporary folder
#
# Local connections are trusted; TCP ones need the password.  Without the
# server programs the command is not run and the exit code is 77 (a
# skipped test to CTest).  Otherwise the exit code is the command's.
set -u

bindir=""
for d in /usr/lib/postgresql/*/bin; do
  [ -x "$d/initdb" ] && [ -x "$d/pg_ctl" ] && bindir="$d"
done
if [ -z "$bindir" ] && command -v initdb >/dev/null 2>&1; then
  bindir=$(dirname "$(command -v initdb)")
fi
if [ -z "$bindir" ]; then
  echo "pg_server.sh: skipped: no PostgreSQL server programs (initdb, pg_ctl)" >&2
  exit 77
fi
if [ $# -eq 0 ]; then
  echo "usage: pg_server.sh COMMAND [ARGS...]" >&2
  exit 2
fi

dir=$(mktemp -d /tmp/xbr-pg.XXXXXX) || exit 1
chmod 755 "$dir"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

as_owner() { "$@"; }
owner=$(id -un)
if [ "$(id -u)" -eq 0 ]; then
  owner=postgres
  if ! id "$owner" >/dev/null 2>&1; then
    owner=xbrpg
    id "$owner" >/dev/null 2>&1 || useradd --system --no-create-home --shell /bin/sh "$owner" || exit 1
  fi
  chown "$owner" "$dir"
  as_owner() { runuser -u "$owner" -- "$@"; }
fi

stop() {
  as_owner "$bindir/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1
  rm -rf "$dir"
}
trap stop EXIT
trap 'exit 130' INT TERM

if ! as_owner "$bindir/initdb" -D "$dir/data" -U "$owner" -A trust -E UTF8 --locale=C >"$dir/initdb.log" 2>&1; then
  cat "$dir/initdb.log" >&2
  exit 1
fi
cat >>"$dir/data/postgresql.conf" <<CONF
listen_addresses = '127.0.0.1'
port = $port
unix_socket_directories = '$dir'
fsync = off
max_connections = 50
CONF
cat >"$dir/data/pg_hba.conf" <<CONF
local all all trust
host all all 127.0.0.1/32 scram-sha-256
CONF
if ! as_owner "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 start >/dev/null; then
  cat "$dir/server.log" >&2
  exit 1
fi
"$bindir/psql" -q -h "$dir" -p "$port" -U "$owner" -d postgres \
  -c "CREATE ROLE xbr LOGIN SUPERUSER PASSWORD 'xbr-tcp-secret'" >/dev/null || exit 1

XBR_PGSQL="host=$dir port=$port dbname=postgres user=$owner"
XBR_PGSQL_TCP="host=127.0.0.1 port=$port dbname=postgres user=xbr password=xbr-tcp-secret"
XBR_PGSQL_DIR="$dir"
export XBR_PGSQL XBR_PGSQL_TCP XBR_PGSQL_DIR
"$@"
