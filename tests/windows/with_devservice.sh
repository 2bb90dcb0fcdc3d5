#!/bin/sh
# Runs a Windows test program under Wine against the Linux build's development service and relay
# node on 127.0.0.1, twice: with the service's CA in the Wine user's Root store and without it.
# Usage: with_devservice.sh DEVSERVICE WINE PROGRAM [ARGUMENTS...]
# Exits 77 (skipped) when the development service has not been built.
set -u
devservice=$1
wine=$2
shift 2
if [ ! -x "$devservice" ]; then
  echo "no development service at $devservice: build the Linux debug preset first"
  exit 77
fi

dir=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  fi
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

"$devservice" --state "$dir/state" --listen 127.0.0.1 --port 0 --relay-port 0 \
  --ready-file "$dir/ready.json" --quiet >"$dir/devservice.log" 2>&1 &
pid=$!
tries=0
while [ ! -s "$dir/ready.json" ]; do
  tries=$((tries + 1))
  if [ $tries -gt 200 ] || ! kill -0 "$pid" 2>/dev/null; then
    echo "the development service did not start:"
    cat "$dir/devservice.log"
    exit 1
  fi
  sleep 0.1
done
field() { sed -n "s/.*\"$1\": \"\{0,1\}\([^\",]*\)\"\{0,1\},\{0,1\}\$/\1/p" "$dir/ready.json"; }
service_url=$(field serviceUrl)
ca_file=$(field caFile)
relay_port=$(field relayPort)

# Windows paths of the Linux files: Wine shows the root directory as drive Z:.
windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }

# A CA that signed nothing of the service's.
other_ca=
if command -v openssl >/dev/null 2>&1 &&
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 \
    -subj "/CN=Pelicove test other CA" -keyout "$dir/other-ca.key" -out "$dir/other-ca.pem" \
    >/dev/null 2>&1; then
  other_ca=$(windows_path "$dir/other-ca.pem")
fi

# Another name of this machine that leads to 127.0.0.1, if it has one: the service's
# certificate names only localhost and 127.0.0.1.
other_host=
name=$(hostname 2>/dev/null)
if [ -n "$name" ] && [ "$name" != localhost ] &&
  getent ahostsv4 "$name" 2>/dev/null | grep -q '^127\.0\.0\.1 '; then
  other_host=$name
fi

export PELICOVE_TEST_SERVICE_URL=$(printf '%s' "$service_url" | sed 's#//127\.0\.0\.1:#//localhost:#')
export PELICOVE_TEST_CA_FILE=$(windows_path "$ca_file")
export PELICOVE_TEST_OTHER_CA_FILE=$other_ca
export PELICOVE_TEST_OTHER_HOST=$other_host
export PELICOVE_TEST_RELAY_PORT=$relay_port
export PELICOVE_PORT_MAPPING=0
export WINEDEBUG=${WINEDEBUG:--all}

[ -n "$other_ca" ] || echo "no openssl: the cases of another CA are left out"
[ -n "$other_host" ] || echo "no other name of this machine for 127.0.0.1: that case is left out"
status=0
for root in without with; do
  echo "== the service's CA $root the Root store"
  PELICOVE_TEST_ROOT_STORE=$root "$wine" "$@" || status=1
done
exit $status
