#!/usr/bin/env bash
# The Debian package on a fresh Debian 12: a minimal chroot (debootstrap minbase, from this
# machine's own apt mirror) installs the package with apt-get, which must pull every dependency;
# the installed receiver runs headless as an ordinary user against the development service on
# loopback (the chroot shares this machine's network), pairs with pelicove-phone and receives a
# file; `apt-get remove` and then `purge` must leave that user's data folder and the received
# file exactly as they were. Needs root. The finished chroot and the downloaded packages are kept
# under build/package-chroot, so a second run downloads nothing.
# Usage: chroot.sh [DEB [TOOLS_BUILD_DIR]]  (defaults: build/release's package, build/debug)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
version=$(sed -n 's/^project(pelicove .*VERSION \([0-9.]*\)).*/\1/p' "$root/CMakeLists.txt")
deb=$(realpath "${1:-$root/build/release/pelicove_${version}_amd64.deb}")
bin=$(realpath "${2:-$root/build/debug}")  # pelicove-devservice and pelicove-phone
[ "$(id -u)" = 0 ] || { echo "chroot.sh: needs root (debootstrap, chroot, mount)" >&2; exit 1; }
test -s "$deb"
test -x "$bin/tools/devservice/pelicove-devservice"
test -x "$bin/tools/phone/pelicove-phone"

cache="$root/build/package-chroot"
base="$cache/debian12-minbase.tar"
mkdir -p "$cache/archives/partial"
work=$(mktemp -d)
target="$work/root"
mkdir "$target"

# The processes of scripts/receiver-kinds (the development service) end in its kinds_cleanup;
# the receiver inside the chroot, the mounts and the chroot itself end here.
source "$root/scripts/receiver-kinds"
receiver=""
cleanup() {
  if [ -n "$receiver" ]; then
    kill -TERM "$receiver" 2>/dev/null || true
    wait "$receiver" 2>/dev/null || true
  fi
  kinds_cleanup
  for m in var/cache/apt/archives dev/pts proc; do
    if mountpoint -q "$target/$m"; then umount "$target/$m" || umount -l "$target/$m"; fi
  done
  rm -rf "$work"
}
trap cleanup EXIT

in_chroot() { chroot "$target" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 \
  DEBIAN_FRONTEND=noninteractive "$@"; }

# The first mirror this machine's apt takes bookworm from (one-line or deb822 sources).
mirror() {
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    awk '$1 == "deb" && $3 == "bookworm" {print $2; exit}' "$f"
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk 'BEGIN {RS=""} /Suites:[^\n]*bookworm( |\n|$)/ && /URIs:/ {
           match($0, /URIs:[ \t]*[^ \t\n]+/); u=substr($0, RSTART, RLENGTH);
           sub(/URIs:[ \t]*/, "", u); print u; exit}' "$f"
  done
}

mount_all() {
  mount -t proc proc "$target/proc"
  mkdir -p "$target/dev/pts"
  mount -t devpts -o newinstance,ptmxmode=0666 devpts "$target/dev/pts"
  mount --bind "$cache/archives" "$target/var/cache/apt/archives"
}

# Name lookups inside the chroot: the mirror's and "localhost" for the service's URL.
cp /etc/resolv.conf /etc/hosts "$work/"
if [ -s "$base" ]; then
  tar -xf "$base" -C "$target"
  cp "$work/resolv.conf" "$work/hosts" "$target/etc/"
  mount_all
else
  url=$(mirror | head -1)
  [ -n "$url" ] || { echo "chroot.sh: no bookworm mirror in /etc/apt" >&2; exit 1; }
  echo "== debootstrap (minbase) from $url"
  debootstrap --variant=minbase bookworm "$target" "$url" >"$work/debootstrap.log" 2>&1 ||
    { tail -30 "$work/debootstrap.log"; exit 1; }
  cp "$work/resolv.conf" "$work/hosts" "$target/etc/"
  mount_all
  in_chroot apt-get update -qq
  in_chroot useradd --create-home --uid 4242 tester
  in_chroot apt-get clean
  # Kept without the mounts' contents: a later run mounts them again.
  tar --one-file-system -cf "$base.tmp" -C "$target" --exclude=./proc/* --exclude=./dev/pts/* \
    --exclude=./var/cache/apt/archives/* . && mv "$base.tmp" "$base"
fi

echo "== apt-get install ./$(basename "$deb")"
cp "$deb" "$target/tmp/"
install_package() {
  in_chroot apt-get install -y --no-install-recommends "/tmp/$(basename "$deb")" \
    >"$work/install.log" 2>&1
}
# Package lists kept in the cached chroot may have aged out of the mirror: refresh and retry.
install_package || { in_chroot apt-get update -qq && install_package; } ||
  { tail -30 "$work/install.log"; exit 1; }
answer=$(in_chroot pelicove --version)
[ "$answer" = "Pelicove $version" ] || { echo "pelicove --version: $answer" >&2; exit 1; }
echo "   pelicove --version: $answer"

echo "== headless receiver in the chroot pairs with pelicove-phone and receives a file"
mkdir "$work/run"
start_devservice "$work/run"
cp "$ca_file" "$target/tmp/ca.pem"
chmod 644 "$target/tmp/ca.pem"
home="$target/home/tester"
chroot --userspec=tester:tester "$target" env -i HOME=/home/tester PATH=/usr/bin:/bin \
  LC_ALL=C.UTF-8 PELICOVE_HEADLESS=1 PELICOVE_PORT_MAPPING=0 PELICOVE_SERVICE_URL="$service_url" \
  PELICOVE_CA_FILE=/tmp/ca.pem pelicove </dev/null >"$work/run/receiver.log" 2>&1 &
receiver=$!
wait_for 60 grep -q 'listening on port' "$work/run/receiver.log" ||
  { cat "$work/run/receiver.log"; exit 1; }
receiver_port[chroot]=$(sed -n 's/^listening on port \([0-9]*\).*/\1/p' "$work/run/receiver.log" |
  head -1)
phone_dir[chroot]="$work/run/phone"
pair_phone chroot "$work/run"
photo="$work/run/IMG_0001.JPG"
head -c 300000 /dev/urandom >"$photo"
phone_of chroot send "$photo" >"$work/run/send.log" 2>&1 || { cat "$work/run/send.log"; exit 1; }
received="$home/Pictures/Pelicove/IMG_0001.JPG"
wait_for 20 test -f "$received" || { ls -R "$home"; cat "$work/run/receiver.log"; exit 1; }
cmp "$photo" "$received"
echo "   received $(basename "$received") ($(stat -c %s "$received") bytes), same bytes as sent"
kill -TERM "$receiver"
wait "$receiver" || { echo "receiver ended with $?"; cat "$work/run/receiver.log"; exit 1; }
receiver=""

# Every file of the user's home with its size and checksum: data folder and received files.
snapshot() { (cd "$home" && find . -type f -print0 | sort -z | xargs -0 sha256sum); }
before=$(snapshot)
grep -q 'receiver.key' <<<"$before" || { echo "no data folder in the home: $before"; exit 1; }
# The package has no configuration files, so dpkg forgets it at removal already: purge gets a
# fresh install of its own.
for step in remove purge; do
  if [ "$step" = purge ]; then install_package || { tail -30 "$work/install.log"; exit 1; }; fi
  echo "== apt-get $step pelicove"
  in_chroot apt-get "$step" -y pelicove >"$work/$step.log" 2>&1 || { cat "$work/$step.log"; exit 1; }
  status=$(in_chroot dpkg-query -W -f='${Status}' pelicove 2>/dev/null || true)
  case "$status" in
    "" | *" not-installed") ;;
    *) echo "dpkg still has pelicove after $step: $status"; exit 1 ;;
  esac
  [ ! -e "$target/usr/bin/pelicove" ] || { echo "/usr/bin/pelicove is still there"; exit 1; }
  after=$(snapshot)
  [ "$before" = "$after" ] ||
    { echo "apt-get $step changed the home folder:"; diff <(echo "$before") <(echo "$after"); exit 1; }
  echo "   the data folder and the received file are untouched"
done
echo "package test in a fresh Debian 12 chroot: passed"
