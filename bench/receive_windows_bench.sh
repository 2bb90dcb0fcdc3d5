#!/usr/bin/env bash
# The Windows receiver beside the Linux one: 1 GiB from pelicove-phone into pelicove.exe under
# Wine and into the Linux receiver, sends alternating between the two in the same run on the same
# disk. Prints each send's throughput and the receiver's CPU per GiB (under Wine, the program's
# own process and the wineserver's share), the medians, and the Windows/Linux ratios last.
# Run as root it runs in a network namespace of its own (unshare -n).
#   bash bench/receive_windows_bench.sh   (after building the release and windows presets)
#   PELICOVE_BENCH_BIN          the Linux build (default build/release)
#   PELICOVE_BENCH_WINDOWS_BIN  the Windows build (default build/windows)
#   PELICOVE_BENCH_DIR          where it works (default build/bench-windows, emptied first)
#   PELICOVE_BENCH_MIB          size of the file in MiB (default 1024)
#   PELICOVE_BENCH_ROUNDS       sends to each receiver (default 3)
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = "--private-network" ]; then
  ip link set lo up
elif [ "$(id -u)" = 0 ] && unshare -n true 2>/dev/null; then
  exec unshare -n bash "$0" --private-network
fi
bin=${PELICOVE_BENCH_BIN:-$PWD/build/release}
winbin=${PELICOVE_BENCH_WINDOWS_BIN:-$PWD/build/windows}
root=${PELICOVE_BENCH_DIR:-$PWD/build/bench-windows}
big_mib=${PELICOVE_BENCH_MIB:-1024}
rounds=${PELICOVE_BENCH_ROUNDS:-3}
rm -rf "$root"
mkdir -p "$root/src"
source scripts/wine-env
source scripts/receiver-kinds

calc() { awk "BEGIN { printf \"%.${2:-2}f\", $1 }"; }
median() {
  printf '%s\n' "$@" | sort -g |
    awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'
}
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
wineserver_ticks() {
  local pid
  pid=$(pgrep -x wineserver | head -1 || true)
  if [ -n "$pid" ]; then cpu_ticks "$pid"; else echo 0; fi
}
tick=$(getconf CLK_TCK)

start_devservice "$root"
echo "preparing ${big_mib} MiB of random data"
head -c "$((big_mib << 20))" /dev/urandom >"$root/src/big.bin"

declare -A mbs cpu
for kind in linux windows; do
  start_receiver "$kind" "$root/$kind"
  pair_phone "$kind" "$root/$kind"
  mbs[$kind]="" cpu[$kind]=""
done

for round in $(seq "$rounds"); do
  for kind in linux windows; do
    sync
    pid=${receiver_pid[$kind]}
    before=$(cpu_ticks "$pid")
    ws_before=0
    [ "$kind" = windows ] && ws_before=$(wineserver_ticks)
    phone_of "$kind" send --chunk-size 262000 "$root/src/big.bin" >"$root/send-$kind.log"
    after=$(cpu_ticks "$pid")
    ws_after=0
    [ "$kind" = windows ] && ws_after=$(wineserver_ticks)
    secs=$(sed -n 's/^transfer .* in \([0-9.]*\) s .*/\1/p' "$root/send-$kind.log")
    m=$(calc "$big_mib * 1048576 / 1e6 / $secs" 1)
    c=$(calc "(($after - $before) + ($ws_after - $ws_before)) / $tick * 1024 / $big_mib" 2)
    mbs[$kind]+="$m " cpu[$kind]+="$c "
    echo "send $round, $kind receiver: $m MB/s, $c CPU-s/GiB"
    rm -rf "${save_dir[$kind]}"
  done
done

# shellcheck disable=SC2086
{
  lm=$(median ${mbs[linux]}) lc=$(median ${cpu[linux]})
  wm=$(median ${mbs[windows]}) wc=$(median ${cpu[windows]})
}
echo "median of $rounds, linux receiver: $lm MB/s, $lc CPU-s/GiB"
echo "median of $rounds, windows receiver under Wine: $wm MB/s, $wc CPU-s/GiB"
echo "windows/linux: throughput $(calc "$wm / $lm" 2), CPU per GiB $(calc "$wc / $lc" 2)" \
  "(goal: throughput at least 0.7)"
