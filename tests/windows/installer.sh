#!/usr/bin/env bash
# The installer under Wine, end to end: a silent install (files, shortcut, Add/Remove Programs
# entry), the INSTALLED pelicove.exe receiving from the reference phone through the Linux
# development service on loopback, and a silent uninstall that takes the program away and keeps
# the data folder and the received files. Then which Run values the uninstaller removes, and an
# uninstall run the way Windows runs it, which copies itself away and removes the install folder.
# With Xvfb, a window of the receiver's class stands for a running Pelicove, which both the
# installer and the uninstaller must refuse in a silent run.
# Usage: installer.sh SETUP VERSION LINUX_BUILD WINDOWS_BUILD HOLD_WINDOW
# Exits 77 (skipped) when the installer or the Linux build's development tools are missing.
set -euo pipefail
setup=$(realpath -m "$1") version=$2 bin=$(realpath -m "$3") winbin=$(realpath -m "$4")
hold_window=$(realpath -m "$5")
if [ ! -f "$setup" ]; then
  echo "no installer at $setup: it needs makensis (Debian package nsis)"
  exit 77
fi
for tool in devservice/pelicove-devservice phone/pelicove-phone; do
  if [ ! -x "$bin/tools/$tool" ]; then
    echo "no $bin/tools/$tool: build the Linux debug preset first"
    exit 77
  fi
done
cd "$(dirname "$0")/../.."
root=$(mktemp -d)
# Wine creates windows only on an X display: a private one, started before the Wine profile.
xvfb_pid=
unset DISPLAY
if command -v Xvfb >/dev/null; then
  Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp 3>"$root/display" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 50); do [ -s "$root/display" ] && break; sleep 0.1; done
  if [ -s "$root/display" ]; then
    DISPLAY=":$(cat "$root/display")"
    export DISPLAY
  fi
fi
source scripts/wine-env
source scripts/receiver-kinds
cleanup() {
  kinds_cleanup
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$root"
}
trap cleanup EXIT
# The Start-menu shortcut would make Wine write a desktop entry into the real home.
export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;winemenubuilder.exe=d"

failures=()
step() { printf '== %s\n' "$*"; }
check() {
  local what=$1
  shift
  if "$@"; then
    echo "ok: $what"
  else
    echo "FAILED: $what"
    failures+=("$what")
  fi
}
wine_run() { "$PELICOVE_WINE" "$@" </dev/null; }
# reg_value KEY NAME: the value's data as `reg query` shows it; nothing when it is not there.
reg_value() {
  wine_run reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' |
    sed -n "s/^ *$2 \{4\}REG_[A-Z_]* \{4\}//p"
}
# exits_with CODE COMMAND...: whether COMMAND ends with that exit code.
exits_with() {
  local want=$1 rc=0
  shift
  "$@" || rc=$?
  [ "$rc" -eq "$want" ]
}
absent_key() { ! wine_run reg query "$1" >/dev/null 2>&1; }
absent_value() { ! wine_run reg query "$1" /v "$2" >/dev/null 2>&1; }
# has_all FOLDER FILE...: whether FOLDER holds a file with the SHA-256 of each FILE.
has_all() {
  local folder=$1 landed f
  shift
  landed=$(find "$folder" -type f -exec sha256sum {} + 2>/dev/null | cut -d' ' -f1 | sort -u)
  for f in "$@"; do
    grep -qx "$(sha256sum "$f" | cut -d' ' -f1)" <<<"$landed" || return 1
  done
}

user=$(id -un)
profile=$WINEPREFIX/drive_c/users/$user
local_win="C:\\users\\$user\\AppData\\Local"
instdir_win="$local_win\\Programs\\Pelicove"
instdir=$profile/AppData/Local/Programs/Pelicove
shortcut="$profile/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Pelicove.lnk"
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Pelicove'
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
install() { wine_run "$(windows_path "$setup")" /S; }
# Waits for the uninstaller: run from the install folder it would copy itself away and return.
uninstall() { wine_run "$instdir_win\\Uninstall.exe" /S "_?=$instdir_win"; }

step "silent install"
check "the silent install succeeds" install
check "pelicove.exe is the build's" cmp -s "$winbin/pelicove.exe" "$instdir/pelicove.exe"
check "the uninstaller is installed" test -s "$instdir/Uninstall.exe"
check "the Start-menu shortcut is there" test -s "$shortcut"
expected=(
  "DisplayName=Pelicove"
  "DisplayVersion=$version"
  "Publisher=Pelicove"
  "DisplayIcon=$instdir_win\\pelicove.exe,0"
  "InstallLocation=$instdir_win"
  "UninstallString=\"$instdir_win\\Uninstall.exe\""
  "QuietUninstallString=\"$instdir_win\\Uninstall.exe\" /S"
  "NoModify=0x1"
  "NoRepair=0x1"
)
for entry in "${expected[@]}"; do
  check "Uninstall key: $entry" test "$(reg_value "$uninstall_key" "${entry%%=*}")" = "${entry#*=}"
done
size=$(reg_value "$uninstall_key" EstimatedSize)
check "Uninstall key: EstimatedSize ($size KiB) covers pelicove.exe" \
  test "$((${size:-0}))" -ge "$(($(stat -c %s "$winbin/pelicove.exe") / 1024))"

# check_refused WHAT: a silent install and a silent uninstall while WHAT runs end with code 3
# (Pelicove is running) and leave the installed program as it was.
check_refused() {
  check "with $1 running, the silent install ends with code 3" exits_with 3 install
  check "with $1 running, the silent uninstall ends with code 3" exits_with 3 uninstall
  check "pelicove.exe is still installed" cmp -s "$winbin/pelicove.exe" "$instdir/pelicove.exe"
  check "the shortcut is still there" test -s "$shortcut"
  check "the Uninstall key is still there" test -n "$(reg_value "$uninstall_key" DisplayName)"
}

step "the installed receiver pairs and receives"
windows_program="$instdir_win\\pelicove.exe"
start_devservice "$root"
start_receiver windows "$root/receiver"
received=()
if pair_phone windows "$root/receiver"; then
  mapfile -t received < <(phone_of windows samples "$root/samples" --photos 2 --big-mib 1)
  check "the phone's send completes" phone_of windows send "${received[@]}"
  check "the ${#received[@]} files arrived with their SHA-256" \
    has_all "${save_dir[windows]}" "${received[@]}"
else
  check "the phone pairs with the installed receiver" false
fi
check "the receiver wrote the Run value for the installed program" \
  test "$(reg_value "$run_key" Pelicove)" = "\"$instdir_win\\pelicove.exe\""
step "a running Pelicove stops a silent install and uninstall"
# The terminal front end has no window: its open program file gives it away.
check_refused "the receiver without a window"
stop_receiver windows

if [ -n "${DISPLAY:-}" ]; then
  "$PELICOVE_WINE" "$(windows_path "$hold_window")" PelicoveNativeWindow </dev/null \
    >"$root/hold.log" 2>&1 &
  hold_pid=$!
  kind_pids+=("$hold_pid")
  if wait_for 30 grep -qs ready "$root/hold.log"; then
    check_refused "a window of Pelicove's class"
  else
    check "a window of Pelicove's class opens" false
    cat "$root/hold.log"
  fi
  kill -TERM "$hold_pid" 2>/dev/null || true
  wait "$hold_pid" 2>/dev/null || true
else
  echo "no Xvfb: the case of a Pelicove window is left out"
fi

step "silent uninstall"
check "the silent uninstall succeeds" uninstall
check "pelicove.exe is gone" test ! -e "$instdir/pelicove.exe"
check "the Start-menu shortcut is gone" test ! -e "$shortcut"
check "the Uninstall key is gone" absent_key "$uninstall_key"
check "the Run value is gone" absent_value "$run_key" Pelicove
if ((${#received[@]})); then
  check "the received files are kept" has_all "${save_dir[windows]}" "${received[@]}"
fi
check "the data folder is kept" test -s "${data_dir[windows]}/receiver.key"

step "the uninstaller removes the Run value only when it names the installed program"
# VALUE|KEPT: a Run value written before the uninstall, and whether it must outlive it.
run_cases=(
  "\"$instdir_win\\pelicove.exe\"|no"
  "${instdir_win^^}\\PELICOVE.EXE|no"
  "\"$local_win\\Programs\\Pelicove Beta\\pelicove.exe\"|yes"
  "\"C:\\Tools\\pelicove.exe\"|yes"
  "\"$instdir_win\"|yes"
)
for entry in "${run_cases[@]}"; do
  value=${entry%|*} keep=${entry##*|}
  install || true
  wine_run reg add "$run_key" /v Pelicove /t REG_SZ /d "$value" /f >/dev/null || true
  check "the silent uninstall succeeds" uninstall
  if [ "$keep" = yes ]; then
    check "Run value $value is kept" test "$(reg_value "$run_key" Pelicove)" = "$value"
  else
    check "Run value $value is removed" absent_value "$run_key" Pelicove
  fi
  wine_run reg delete "$run_key" /v Pelicove /f >/dev/null 2>&1 || true
done

step "an uninstall run as Windows runs it removes the install folder"
install || true
wine_run "$instdir_win\\Uninstall.exe" /S || true
check "the install folder is gone" wait_for 30 test ! -e "$instdir"
check "the data folder is kept" test -s "${data_dir[windows]}/receiver.key"

if ((${#failures[@]})); then
  echo "${#failures[@]} check(s) failed:"
  printf '  %s\n' "${failures[@]}"
  exit 1
fi
echo "installed, received, uninstalled: every check passed"
