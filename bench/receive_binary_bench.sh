#!/usr/bin/env bash
# End-to-end receive figures of the real receiver and pelicove-phone over loopback, printed beside
# references measured in the same run on the same disk:
#   - one large file (1 GiB), sent several times: throughput, receiver CPU per GiB, last chunk to
#     receipt
#   - 1,000 files of 64 KiB in one manifest, sent several times: files per second
#   - eight phones sending an eighth of the large file each at once: the receiver's peak memory
#   - the crypto floor (OpenSSL's AES-256-GCM decrypt and SHA-256 on 256 KiB blocks) and safe
#     small-file publication per second, each measured right before and after every send it is set
#     against; the CPU of writing the file once; and, when openssh-server is installed, sftp
#     (aes256-gcm) of the same file through a throw-away sshd on loopback, alone and followed by
#     sha256sum
# Ratios come last, each the median over the sends. Run as root it runs in a network namespace of
# its own (unshare -n).
#   bash bench/receive_binary_bench.sh        (after cmake --preset release && cmake --build build/release)
#   PELICOVE_BENCH_BIN    the built binaries (default build/release)
#   PELICOVE_BENCH_DIR    where it works (default build/bench-e2e, emptied first)
#   PELICOVE_BENCH_MIB    size of the large file in MiB (default 1024)
#   PELICOVE_BENCH_FILES  number of 64 KiB files (default 1000)
#   PELICOVE_BENCH_ROUNDS how many times the large file and the small files are sent (default 3)
#   PELICOVE_BENCH_PROFILE  when set, perf records the receiver during each send into (the last
#                           of each kind kept) $PELICOVE_BENCH_PROFILE-big.data and -small.data
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = "--private-network" ]; then
  ip link set lo up
elif [ "$(id -u)" = 0 ] && unshare -n true 2>/dev/null; then
  exec unshare -n bash "$0" --private-network
fi
bin=${PELICOVE_BENCH_BIN:-$PWD/build/release}
root=${PELICOVE_BENCH_DIR:-$PWD/build/bench-e2e}
big_mib=${PELICOVE_BENCH_MIB:-1024}
small_files=${PELICOVE_BENCH_FILES:-1000}
rounds=${PELICOVE_BENCH_ROUNDS:-3}
rm -rf "$root"
mkdir -p "$root/home" "$root/phone" "$root/src/small" "$root/disk"

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}
trap cleanup EXIT
wait_for() {
  local deadline=$((SECONDS + $1)); shift
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.2
  done
}
calc() { awk "BEGIN { printf \"%.${2:-2}f\", $1 }"; }
median() {
  printf '%s\n' "$@" | sort -g |
    awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'
}
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
tick=$(getconf CLK_TCK)

"$bin/tools/devservice/pelicove-devservice" --state "$root/devservice" --port 0 --relay-port 0 \
  --ready-file "$root/devservice.json" >"$root/devservice.log" 2>&1 &
pids+=($!)
wait_for 20 test -s "$root/devservice.json" || { cat "$root/devservice.log"; exit 1; }
service_url=$(sed -n 's/.*"serviceUrl": "\(.*\)".*/\1/p' "$root/devservice.json")
ca_file=$(sed -n 's/.*"caFile": "\(.*\)".*/\1/p' "$root/devservice.json")

export HOME="$root/home" LOCALAPPDATA="$root/local" XDG_CONFIG_HOME="$root/config"
export PELICOVE_HEADLESS=1 PELICOVE_PORT_MAPPING=0
export PELICOVE_SERVICE_URL="$service_url" PELICOVE_CA_FILE="$ca_file"
"$bin/pelicove" </dev/null >"$root/receiver.log" 2>&1 &
receiver=$!
pids+=($receiver)
wait_for 20 grep -q 'listening on port' "$root/receiver.log" || { cat "$root/receiver.log"; exit 1; }
port=$(sed -n 's/^listening on port \([0-9]*\).*/\1/p' "$root/receiver.log" | head -1)
phone() { "$bin/tools/phone/pelicove-phone" --state "$root/phone" --ca "$ca_file" \
  --direct "127.0.0.1:$port" "$@"; }
"$bin/tools/devservice/pelicove-devservice" ctl --url "$service_url" --ca "$ca_file" \
  latest-qr "$root/qr.png" --wait 15 >/dev/null
phone pair "$root/qr.png" >/dev/null

echo "preparing ${big_mib} MiB and ${small_files} x 64 KiB of random data"
head -c "$((big_mib << 20))" /dev/urandom >"$root/src/big.bin"
head -c "$((small_files << 16))" /dev/urandom |
  split -b 65536 -a 5 -d --additional-suffix=.jpg - "$root/src/small/IMG_"
saved="$root/home/Pictures/Pelicove"

# send LABEL FILE...: one transfer; prints the phone's summary and sets rx_cpu (CPU-s).
send() {
  local label=$1; shift
  sync
  local before; before=$(cpu_ticks "$receiver")
  local perf_pid=""
  if [ -n "${PELICOVE_BENCH_PROFILE:-}" ]; then
    perf record -q -g -o "$PELICOVE_BENCH_PROFILE-$label.data" -p "$receiver" 2>/dev/null &
    perf_pid=$!
  fi
  phone send --chunk-size 262000 "$@" >"$root/send-$label.log"
  local after; after=$(cpu_ticks "$receiver")
  if [ -n "$perf_pid" ]; then kill -INT "$perf_pid"; wait "$perf_pid" || true; fi
  rx_cpu=$(calc "($after - $before) / $tick" 3)
  grep -E '^(transfer|slowest receipt)' "$root/send-$label.log"
  rm -rf "$saved"
}

echo
echo "== the receiver =="
# This machine's crypto speed drifts by a third from one minute to the next, so the floor is
# measured right before and after each send of the large file, and each send is set against the
# mean of the two.
speed() { # openssl speed's bytes per second on 256 KiB blocks
  openssl speed -seconds 2 -bytes 262144 -evp "$@" 2>/dev/null | tail -1 |
    awk '{ v = $NF; sub(/k$/, "", v); print v * 1000 }'
}
crypto_floor() { # CPU-s per GiB of one decrypt and two SHA-256 passes, now; the speeds on stderr
  local aes sha floor
  aes=$(speed aes-256-gcm -decrypt)
  sha=$(speed sha256)
  floor=$(calc "1073741824 / $aes + 2 * 1073741824 / $sha" 3)
  echo "crypto floor: AES-256-GCM decrypt $(calc "$aes / 1e6" 0) MB/s," \
    "SHA-256 $(calc "$sha / 1e6" 0) MB/s: $(calc "$floor" 2) CPU-s/GiB" \
    "for one decrypt and two SHA-256 passes" >&2
  echo "$floor"
}
# sends LABEL REFERENCE FILE...: sends FILE... $rounds times, each between two runs of REFERENCE
# (a function that prints one number); sets secs_all, cpu_all (CPU-s), receipt_all and ref_all
# (the mean of the two references around each send).
sends() {
  local label=$1 reference=$2 round
  shift 2
  local refs=("$($reference)")
  secs_all=() cpu_all=() receipt_all=() ref_all=()
  for round in $(seq "$rounds"); do
    send "$label" "$@"
    refs+=("$($reference)")
    secs_all+=("$(sed -n 's/^transfer .* in \([0-9.]*\) s .*/\1/p' "$root/send-$label.log")")
    receipt_all+=("$(sed -n 's/^slowest receipt: \([0-9.]*\) s.*/\1/p' "$root/send-$label.log")")
    cpu_all+=("$rx_cpu")
    ref_all+=("$(calc "(${refs[round - 1]} + ${refs[round]}) / 2" 3)")
  done
}
sends big crypto_floor "$root/src/big.bin"
big_mbs_all=() big_cpu_all=() big_floor_all=("${ref_all[@]}")
for i in "${!secs_all[@]}"; do
  big_mbs_all+=("$(calc "$big_mib * 1048576 / 1e6 / ${secs_all[i]}" 1)")
  big_cpu_all+=("$(calc "${cpu_all[i]} * 1024 / $big_mib" 2)")
  echo "1 GiB figures, send $((i + 1)): ${big_mbs_all[i]} MB/s," \
    "receiver ${big_cpu_all[i]} CPU-s/GiB (crypto floor meanwhile ${big_floor_all[i]})," \
    "last chunk to receipt ${receipt_all[i]} s"
done
big_mbs=$(median "${big_mbs_all[@]}")
big_cpu=$(median "${big_cpu_all[@]}")
receipt_secs=$(printf '%s\n' "${receipt_all[@]}" | sort -g | tail -1)
echo "1 GiB figures, median of $rounds: ${big_mbs} MB/s, receiver ${big_cpu} CPU-s/GiB;" \
  "slowest last chunk to receipt ${receipt_secs} s"
# The disk's flush latency drifts too, so safe publication is measured around each small send.
publication() { # files per second; the reference's own line on stderr
  local pub
  pub=$("$bin/bench/bench_publish_reference_bench" publish "$root/disk/pub" "$small_files" 65536)
  rm -rf "$root/disk/pub"
  echo "$pub" >&2
  echo "$pub" | sed -n 's/.*: \([0-9]*\) files\/s/\1/p'
}
sends small publication "$root"/src/small/*.jpg
small_fps_all=() small_cpu_all=() pub_fps_all=("${ref_all[@]}")
for i in "${!secs_all[@]}"; do
  small_fps_all+=("$(calc "$small_files / ${secs_all[i]}" 0)")
  small_cpu_all+=("$(calc "${cpu_all[i]} * 1000 / $small_files" 2)")
  echo "small files, send $((i + 1)): ${small_fps_all[i]} files/s," \
    "receiver ${small_cpu_all[i]} CPU-ms per file" \
    "(safe publication meanwhile $(calc "${pub_fps_all[i]}" 0) files/s)"
done
echo "small files, median of $rounds: $(median "${small_fps_all[@]}") files/s," \
  "receiver $(median "${small_cpu_all[@]}") CPU-ms per file"
# Eight phones at once (copies of the paired one), each sending its own large file.
for i in 1 2 3 4 5 6 7 8; do
  cp -r "$root/phone" "$root/phone-$i"
  head -c "$((big_mib << 17))" "$root/src/big.bin" >"$root/src/part-$i.mov"
done
parallel_pids=()
t0=$(date +%s.%N)
for i in 1 2 3 4 5 6 7 8; do
  "$bin/tools/phone/pelicove-phone" --state "$root/phone-$i" --ca "$ca_file" \
    --direct "127.0.0.1:$port" send --chunk-size 262000 "$root/src/part-$i.mov" \
    >"$root/send-parallel-$i.log" 2>&1 &
  parallel_pids+=($!)
done
parallel_ok=1
for pid in "${parallel_pids[@]}"; do wait "$pid" || parallel_ok=0; done
t1=$(date +%s.%N)
rm -rf "$saved"
[ "$parallel_ok" = 1 ] || echo "eight streams: a send failed (see $root/send-parallel-*.log)"
echo "eight streams at once: $(calc "$big_mib * 1048576 / 1e6 / ($t1 - $t0)" 1) MB/s in all," \
  "receiver peak memory $(awk '/VmHWM/ { printf "%.1f MB", $2 / 1000 }' "/proc/$receiver/status")"

echo
echo "== references =="
# The least of three runs: the figure least disturbed by whatever else the machine does.
once_cpu=""
for _ in 1 2 3; do
  once=$("$bin/bench/bench_publish_reference_bench" write "$root/disk/once.bin" "$big_mib")
  rm -f "$root/disk/once.bin"
  echo "$once"
  cpu=$(echo "$once" | sed -n 's/.*wall, \([0-9.]*\) CPU-s/\1/p')
  if [ -z "$once_cpu" ] || awk "BEGIN { exit !($cpu < $once_cpu) }"; then once_cpu=$cpu; fi
done
once_cpu=$(calc "$once_cpu * 1024 / $big_mib" 3)

sftp_mbs="" sftp_sha_mbs=""
if [ -x /usr/sbin/sshd ] && command -v sftp >/dev/null; then
  s="$root/ssh"
  mkdir -p "$s" /run/sshd
  ssh-keygen -q -t ed25519 -N '' -f "$s/host"
  ssh-keygen -q -t ed25519 -N '' -f "$s/user"
  cp "$s/user.pub" "$s/authorized_keys"
  ssh_port=$((20000 + RANDOM % 20000))
  cat >"$s/sshd_config" <<CONF
Port $ssh_port
ListenAddress 127.0.0.1
HostKey $s/host
AuthorizedKeysFile $s/authorized_keys
PidFile $s/sshd.pid
StrictModes no
UsePAM no
PasswordAuthentication no
PermitRootLogin prohibit-password
Ciphers aes256-gcm@openssh.com
Subsystem sftp internal-sftp
CONF
  /usr/sbin/sshd -D -e -f "$s/sshd_config" 2>"$s/sshd.log" &
  pids+=($!)
  sleep 0.5
  mkdir -p "$root/disk/sftp"
  t0=$(date +%s.%N)
  echo "put $root/src/big.bin $root/disk/sftp/big.bin" |
    sftp -q -b - -i "$s/user" -P "$ssh_port" -o BatchMode=yes -o StrictHostKeyChecking=no \
      -o UserKnownHostsFile=/dev/null -o Ciphers=aes256-gcm@openssh.com 127.0.0.1 >/dev/null
  t1=$(date +%s.%N)
  sha256sum "$root/disk/sftp/big.bin" >/dev/null
  t2=$(date +%s.%N)
  sftp_mbs=$(calc "$big_mib * 1048576 / 1e6 / ($t1 - $t0)" 1)
  sftp_sha_mbs=$(calc "$big_mib * 1048576 / 1e6 / ($t2 - $t0)" 1)
  echo "sftp (aes256-gcm): ${sftp_mbs} MB/s; sftp followed by sha256sum: ${sftp_sha_mbs} MB/s"
  rm -rf "$root/disk/sftp"
else
  echo "sftp: openssh-server is not installed; no sftp reference"
fi

echo
echo "== ratios =="
if [ -n "$sftp_mbs" ]; then
  echo "1 GiB throughput / sftp: $(calc "$big_mbs / $sftp_mbs") (goal >= 0.9)"
  echo "1 GiB throughput / (sftp + sha256sum): $(calc "$big_mbs / $sftp_sha_mbs") (goal >= 2)"
fi
cpu_ratios=()
for i in "${!big_cpu_all[@]}"; do
  cpu_ratios+=("$(calc "${big_cpu_all[i]} / (${big_floor_all[i]} + $once_cpu)")")
done
echo "receiver CPU / (crypto floor + one write): $(median "${cpu_ratios[@]}")" \
  "(goal <= 1.3; median of ${cpu_ratios[*]})"
echo "last chunk to receipt: ${receipt_secs} s (goal <= 0.5)"
small_ratios=()
for i in "${!small_fps_all[@]}"; do
  small_ratios+=("$(calc "${small_fps_all[i]} / ${pub_fps_all[i]}")")
done
echo "small files / safe publication: $(median "${small_ratios[@]}")" \
  "(goal >= 0.6; median of ${small_ratios[*]})"
