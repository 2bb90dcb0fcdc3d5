#!/usr/bin/env bash
# The Debian package as built by scripts/package: the files it must carry and nothing outside
# /usr, its control fields, no maintainer scripts (removal must never touch home folders), a
# manual page that documents everything --help lists, and the validators' verdicts (lintian,
# desktop-file-validate, appstreamcli). Every check runs; the failures are listed at the end.
# Usage: contents.sh [DEB]  (without DEB it builds the package first)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
deb=${1:-}
if [ -z "$deb" ]; then deb=$(bash "$root/scripts/package" | tail -1); fi
version=$(sed -n 's/^project(pelicove .*VERSION \([0-9.]*\)).*/\1/p' "$root/CMakeLists.txt")
app_id=com.pelicove.Pelicove

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=()
fail() { failures+=("$*"); }

# Files.
dpkg-deb -c "$deb" | awk '{print $NF}' | sed 's|^\./|/|' >"$work/list"
expected=(
  /usr/bin/pelicove
  /usr/lib/systemd/user/pelicove.service
  "/usr/share/applications/$app_id.desktop"
  "/usr/share/metainfo/$app_id.metainfo.xml"
  /usr/share/man/man1/pelicove.1.gz
  /usr/share/doc/pelicove/copyright
  /usr/share/doc/pelicove/changelog.gz
)
for size in 16 24 32 48 64 128 256; do
  expected+=("/usr/share/icons/hicolor/${size}x${size}/apps/pelicove.png")
done
for path in "${expected[@]}"; do
  grep -qxF "$path" "$work/list" || fail "missing $path"
done
outside=$(grep -v '^/usr/' "$work/list" | grep -vx '/' || true)
[ -z "$outside" ] || fail "files outside /usr: $outside"

# Control fields.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = pelicove ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not $version"
[ "$(field Architecture)" = amd64 ] || fail "Architecture is '$(field Architecture)'"
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] ||
  fail "Maintainer is '$(field Maintainer)'"
description=$(field Description)
[ "$(printf '%s\n' "$description" | wc -l)" -ge 2 ] || fail "Description has no long text"
depends=$(field Depends)
# From dpkg-shlibdeps: the libraries the binary links, with versions.
for lib in libqt6widgets6 libqt6gui6 libqt6core6 libssl3 libcurl4 libpng16-16 libminiupnpc17 \
  libc6 libstdc++6 qt6-qpa-plugins ca-certificates; do
  [[ ", $depends," == *", $lib"[\ ,]* ]] || fail "Depends lacks $lib: $depends"
done

# Removal and purge leave the user's data alone: the package has no maintainer scripts.
dpkg-deb -e "$deb" "$work/control"
scripts=$(cd "$work/control" && ls | grep -vxE 'control|md5sums' || true)
[ -z "$scripts" ] || fail "maintainer scripts: $scripts"

dpkg-deb -x "$deb" "$work/root"
tree="$work/root"

# The program starts from the package's own files.
[ "$("$tree/usr/bin/pelicove" --version)" = "Pelicove $version" ] || fail "pelicove --version"

# The user service runs the installed program headless, without a desktop autostart entry.
unit="$tree/usr/lib/systemd/user/pelicove.service"
for line in ExecStart=/usr/bin/pelicove Environment=PELICOVE_HEADLESS=1 \
  Environment=PELICOVE_AUTOSTART=0 Restart=on-failure; do
  grep -qxF "$line" "$unit" || fail "pelicove.service lacks $line"
done

# Each icon is as large as its folder says (a PNG's width and height follow its signature).
for size in 16 24 32 48 64 128 256; do
  png="$tree/usr/share/icons/hicolor/${size}x${size}/apps/pelicove.png"
  [ -s "$png" ] || continue
  read -r w h < <(od -An -tu4 --endian=big -j16 -N8 "$png")
  [ "$w $h" = "$size $size" ] || fail "icon ${size}x${size} is ${w}x${h}"
done

# The manual page: groff finds nothing to warn about, and every option, environment variable
# and terminal command of --help is in it.
page="$tree/usr/share/man/man1/pelicove.1.gz"
man_text=$(LC_ALL=C.UTF-8 MANWIDTH=200 man --warnings -l "$page" 2>"$work/man.err" | col -b)
[ ! -s "$work/man.err" ] || fail "man -l: $(cat "$work/man.err")"
for heading in NAME SYNOPSIS DESCRIPTION OPTIONS ENVIRONMENT "TERMINAL COMMANDS" \
  "EXIT STATUS" FILES SERVICE; do
  grep -qx "$heading" <<<"$man_text" || fail "manual page lacks the section $heading"
done
"$tree/usr/bin/pelicove" --help |
  awk '/^(Options|Environment|Terminal commands):$/ {on=1; next} /^$/ {on=0}
       on && /^  [^ ]/ {sub(/^  /, ""); sub(/  .*/, ""); print}' >"$work/terms"
[ -s "$work/terms" ] || fail "no entries found in --help"
while IFS= read -r term; do
  grep -qxF "       $term" <<<"$man_text" || grep -qF "       $term " <<<"$man_text" ||
    fail "manual page lacks '$term'"
done <"$work/terms"

# The validators.
desktop-file-validate "$tree/usr/share/applications/$app_id.desktop" >"$work/dfv" 2>&1 ||
  fail "desktop-file-validate: $(cat "$work/dfv")"
[ ! -s "$work/dfv" ] || fail "desktop-file-validate: $(cat "$work/dfv")"
# The screenshot lies on the product website, which is not reachable from here.
appstreamcli validate --no-net "$tree/usr/share/metainfo/$app_id.metainfo.xml" >"$work/as" 2>&1 ||
  fail "appstreamcli validate: $(cat "$work/as")"
# Errors and warnings fail; informational tags are listed in the output only.
lintian --fail-on error,warning "$deb" >"$work/lintian" 2>&1 || fail "lintian: $(cat "$work/lintian")"

if ((${#failures[@]})); then
  printf 'FAIL: %s\n' "${failures[@]}"
  exit 1
fi
echo "package $deb: contents, control fields and validators pass"
