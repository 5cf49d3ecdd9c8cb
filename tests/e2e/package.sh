#!/usr/bin/env bash
# End-to-end: the Debian package as a user meets it. Builds it with cpack
# (on the machine, into BUILD_DIR/package/), then, in the private root of
# lib.sh, whose writes never reach the machine's disks: checks it with
# lintian; installs it with apt; checks the installed layout (private
# engine libraries found through a relative RUNPATH, icons at every size),
# the AppStream metadata and the menu entry; runs the installed --help and
# --version with no display and no root, and a wrong switch; starts the
# program from the menu entry's Exec= on the test's display; starts it as a
# user who is not root, through polkit (a system bus and polkitd of the
# test's own, a rule granting that user): it comes up as root on the
# user's display, and the settings and autostart entry it writes are the
# user's and owned by them; a user polkit refuses gets the rights message;
# the Wayland route admits root to the display for the run only. Finally
# apt removes the package and nothing of it is left.
# usage: package.sh BUILD_DIR SCREENSHOT_DIR
set -u
build=$1
shots=$2
exe=/usr/bin/vantorel
app_id=io.vantorel.Vantorel
desktop_entry=/usr/share/applications/$app_id.desktop

if [ -z "${VANTOREL_E2E_STAGE:-}" ]; then
  if [ "$(id -u)" != 0 ]; then
    echo "SKIP: needs root: the package is installed and removed with apt"
    exit 77
  fi
  for tool in cpack dpkg-deb dpkg-shlibdeps file apt-get lintian appstreamcli \
    desktop-file-validate readelf identify setpriv; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
  done
  if dpkg-query -W -f='${Status}' vantorel 2>/dev/null | grep -q 'ok installed'; then
    echo "SKIP: vantorel is installed on this machine; the test installs its own"
    exit 77
  fi
  rm -f "$build"/package/vantorel_*.deb
  if ! (cd "$build" && cpack -G DEB) >"$build/package.log" 2>&1; then
    cat "$build/package.log"
    echo "FAIL: cpack could not build the package"
    exit 1
  fi
  VANTOREL_DEB=$(ls "$build"/package/vantorel_*.deb)
  export VANTOREL_DEB
  echo "package: $VANTOREL_DEB"
fi

. "$(dirname "$0")/lib.sh"
deb=$VANTOREL_DEB
# The program's log when it runs as root from /usr/bin.
log=/var/log/vantorel/debug.log

# Everything this script starts is ended on exit, before lib.sh's own
# clean-up (nothing here runs in a process namespace of its own).
bus= polkit= launcher= elevated=
package_exit() {
  local p
  for p in $elevated $launcher $polkit $bus; do kill "$p" 2>/dev/null; done
  for p in $elevated $launcher $polkit $bus; do wait_until 5 eval "! kill -0 $p 2>/dev/null" || kill -KILL "$p" 2>/dev/null; done
  mountpoint -q /run/dbus && umount -l /run/dbus
  e2e_exit
}
trap package_exit EXIT

# lintian: no errors (warnings are shown).
lint=$(lintian --fail-on error "$deb" 2>&1)
lint_rc=$?
echo "$lint" | grep -v 'root privileges' | sed 's/^/lintian: /'
[ $lint_rc = 0 ] || fail "lintian reports errors"

# Installed with apt, as a user installs a downloaded package.
if ! DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$deb" >"$work/apt-install.log" 2>&1; then
  cat "$work/apt-install.log"
  fail "apt could not install the package"
  exit 1
fi
dpkg-query -L vantorel >"$work/files"

for f in /usr/bin/vantorel /usr/bin/vantorel-engine /usr/lib/vantorel/libdefrag.so \
  /usr/lib/vantorel/libJkDefragLib.so "$desktop_entry" /usr/share/metainfo/$app_id.metainfo.xml \
  /usr/share/polkit-1/actions/$app_id.policy /usr/share/man/man1/vantorel.1.gz \
  /usr/share/man/man1/vantorel-engine.1.gz /usr/share/doc/vantorel/copyright; do
  [ -f "$f" ] || fail "not installed: $f"
done
for size in 16 22 24 32 48 64 128 256 512; do
  icon=/usr/share/icons/hicolor/${size}x$size/apps/$app_id.png
  [ "$(identify -format '%wx%h' "$icon" 2>/dev/null)" = "${size}x$size" ] || fail "no ${size}x$size icon"
done
for f in /usr/bin/vantorel /usr/bin/vantorel-engine; do
  runpath=$(readelf -d "$f" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
  [ "$runpath" = '$ORIGIN/../lib/vantorel' ] || fail "$f: RUNPATH is '$runpath'"
  lib=$(ldd "$f" | sed -n 's/.*libdefrag.so => \(.*\) (0x.*/\1/p')
  [ "$(readlink -f "$lib")" = /usr/lib/vantorel/libdefrag.so ] || fail "$f loads the engine from '$lib'"
done

appstreamcli validate --no-net /usr/share/metainfo/$app_id.metainfo.xml || fail "appstreamcli validate"
dfv=$(desktop-file-validate "$desktop_entry" 2>&1) || fail "desktop-file-validate: $dfv"
echo "$dfv" | grep -q 'error:' && fail "desktop-file-validate: $dfv"
grep -qx 'Categories=System;Utility;' "$desktop_entry" || fail "the menu entry's categories"
grep -q '^Keywords=.' "$desktop_entry" || fail "the menu entry has no keywords"
grep -qx "Icon=$app_id" "$desktop_entry" || fail "the menu entry's icon"

# The command line with no display and no root.
bare() { env -u DISPLAY -u WAYLAND_DISPLAY -u XAUTHORITY -u QT_QPA_PLATFORM \
  setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
out=$(bare /usr/bin/vantorel --help 2>&1); rc=$?
[ $rc = 0 ] && [[ $out == "Usage: vantorel "* ]] || fail "--help: exit $rc: $out"
out=$(bare /usr/bin/vantorel --version 2>&1); rc=$?
[ $rc = 0 ] && [[ $out =~ ^Vantorel\ [0-9]+\.[0-9]+\ build\ [0-9]+$ ]] || fail "--version: exit $rc: $out"
out=$(bare /usr/bin/vantorel --no-such-switch 2>&1); rc=$?
[ $rc = 2 ] && [[ $out == *"unknown switch '--no-such-switch'"*"Usage: vantorel "* ]] ||
  fail "a wrong switch: exit $rc: $out"
bare /usr/bin/vantorel-engine --help >/dev/null 2>&1 || fail "vantorel-engine --help"

make_image pkgdrive 32M
exec_line=$(sed -n 's/^Exec=//p' "$desktop_entry")
# Runs the menu entry's command line the way a launcher does (no field
# codes are used), with extra arguments for the test. Run in the
# background, so that $! is the program itself.
from_menu() { exec sh -c "exec $exec_line \"\$@\"" vantorel "$@"; }

# Started from the menu as root: the main window lists the test's drive.
roothome=$work/root-home
mkdir -p "$roothome"
HOME=$roothome XDG_CONFIG_HOME= from_menu &
pid=$!
if wait_until 20 main_only; then
  win=$(window_of_width 750)
  remember "$win"
  wait_still 5
  shot package-menu-start
  [ "$(xdotool getwindowname "$win")" = Vantorel ] || fail "started from the menu: wrong window title"
  drawn package-menu-start "$win" 230x45+115+150 || fail "started from the menu: the drive is not listed"
else
  fail "started from the menu: the main window did not come up"
fi
stop_program "$pid" TERM
rc=$?
pid=
[ "$rc" = 0 ] || fail "started from the menu: exit $rc after SIGTERM"
[ -f "$roothome/.config/vantorel/HKEY_CURRENT_USER.reg" ] || fail "started from the menu: no settings written"

# Elevation through polkit, for a user who is not root.
elevation() {
  local polkitd=/usr/lib/polkit-1/polkitd tool
  for tool in dbus-daemon pkexec pkaction useradd xauth xhost; do
    command -v "$tool" >/dev/null || { echo "SKIP (elevation): $tool is not installed"; return 0; }
  done
  [ -x "$polkitd" ] || { echo "SKIP (elevation): $polkitd is not installed"; return 0; }
  [ -u "$(command -v pkexec)" ] || { echo "SKIP (elevation): pkexec is not setuid root"; return 0; }

  # Two users: one polkit lets run the program, one it refuses.
  local user=vantorel-e2e refused=vantorel-e2e-no
  useradd -m -d "$work/$user" -s /bin/sh -U "$user" && useradd -m -d "$work/$refused" -s /bin/sh -U "$refused" ||
    { fail "cannot add the test's users"; return; }
  cat >/etc/polkit-1/rules.d/10-vantorel-e2e.rules <<EOF
polkit.addRule(function(action, subject) {
  if (action.id == "$app_id.run" && subject.user == "$user") return polkit.Result.YES;
  if (action.id == "$app_id.run" && subject.user == "$refused") return polkit.Result.NO;
});
EOF
  chmod 644 /etc/polkit-1/rules.d/10-vantorel-e2e.rules

  # A system bus and polkitd of the test's own, over an empty /run/dbus.
  mkdir -p /run/dbus && mount -t tmpfs -o mode=755 vantorel-e2e-bus /run/dbus || { fail "no tmpfs for /run/dbus"; return; }
  dbus-daemon --system --fork --print-pid=3 3>"$work/bus.pid" || { fail "dbus-daemon --system did not start"; return; }
  bus=$(cat "$work/bus.pid")
  "$polkitd" --no-debug >"$work/polkitd.log" 2>&1 &
  polkit=$!
  if ! wait_until 15 pkaction --action-id "$app_id.run" >/dev/null 2>&1; then
    cat "$work/polkitd.log"
    fail "polkitd does not know the program's action"
    return
  fi
  pkaction --verbose --action-id "$app_id.run" >"$work/action"
  grep -q 'implicit active: *auth_admin_keep' "$work/action" || fail "the action does not keep the authorisation"
  grep -q "org.freedesktop.policykit.exec.path -> $exe" "$work/action" || fail "the action does not name $exe"
  grep -q 'org.freedesktop.policykit.exec.allow_gui -> true' "$work/action" || fail "the action does not allow the display"

  # The user's session: their home, a copy of the display's cookie.
  local uid gid home=$work/$user cookie
  uid=$(id -u "$user") gid=$(id -g "$user")
  cookie=$home/.Xauthority
  xauth extract - "$DISPLAY" | XAUTHORITY=$cookie xauth merge - && chown "$user:" "$cookie"
  # Run in the background, so that $! is the user's program itself.
  as_user() { # USER [VAR=VALUE...] -- the menu entry's command and arguments
    local who=$1; shift
    local vars=()
    while [ "$1" != -- ]; do vars+=("$1"); shift; done; shift
    exec setpriv --reuid="$(id -u "$who")" --regid="$(id -g "$who")" --init-groups \
      env -i HOME="$work/$who" USER="$who" LOGNAME="$who" PATH=/usr/local/bin:/usr/bin:/bin \
      DISPLAY="$DISPLAY" XAUTHORITY="$work/$who/.Xauthority" "${vars[@]}" \
      sh -c "exec $exec_line \"\$@\"" vantorel "$@"
  }
  # The elevated program: the launcher's child once it runs as root.
  root_child() {
    local c
    for c in $(pgrep -P "$launcher"); do
      [ "$(awk '/^Uid:/{print $3}' "/proc/$c/status" 2>/dev/null)" = 0 ] &&
        [ "$(cat "/proc/$c/comm" 2>/dev/null)" = vantorel ] && { echo "$c"; return 0; }
    done
    return 1
  }
  root_config_before=$( [ -e /root/.config/vantorel ] && echo present || echo absent)

  # X11: the program comes up as root on the user's display and analyses
  # the drive (--as is carried through pkexec).
  as_user "$user" -- --as &
  launcher=$!
  if ! wait_until 30 root_child >/dev/null; then
    fail "elevation: no root process came up"
    kill "$launcher"
    return
  fi
  elevated=$(root_child)
  [ "$(awk '/^Uid:/{print $2}' "/proc/$launcher/status")" = "$uid" ] || fail "elevation: the launcher is not the user's"
  tr '\0' '\n' <"/proc/$elevated/environ" | grep -qx "PKEXEC_UID=$uid" || fail "elevation: not started by pkexec for the user"
  tr '\0' '\n' <"/proc/$elevated/cmdline" | grep -qx -- --as || fail "elevation: the switch was not carried"
  wait_until 60 engine_done || fail "elevation: the analysis did not finish"
  if wait_until 20 window_up 750; then
    win=$(window_of_width 750)
    remember "$win"
    wait_still 5
    shot package-elevated
    drawn package-elevated "$win" 750x400+0+100 || fail "elevation: the window is blank"
  else
    fail "elevation: the main window did not come up on the user's display"
  fi
  kill -TERM "$elevated"
  wait_until 15 eval "! kill -0 $launcher 2>/dev/null" || fail "elevation: the launcher did not end with the program"
  wait "$launcher"; rc=$?
  launcher= elevated=
  [ "$rc" = 0 ] || fail "elevation: the launcher ended with $rc"
  local hive=$home/.config/vantorel/HKEY_CURRENT_USER.reg entry=$home/.config/autostart/Vantorel.desktop f
  for f in "$home/.config" "$home/.config/vantorel" "$hive" "$home/.config/autostart" "$entry"; do
    [ "$(stat -c %U "$f" 2>/dev/null)" = "$user" ] || fail "elevation: $f is not the user's ($(stat -c %U "$f" 2>&1))"
  done
  [ "$(grep -c '^"' "$hive" 2>/dev/null)" = 12 ] || fail "elevation: the user's settings file does not hold the 12 values"
  grep -q '^"LastScanDate"="..*"' "$hive" || fail "elevation: the analysis is not in the user's settings"
  grep -qx "Exec=$exe /ot" "$entry" || fail "elevation: the autostart entry does not start $exe /ot"
  [ "$([ -e /root/.config/vantorel ] && echo present || echo absent)" = "$root_config_before" ] ||
    fail "elevation: settings were written to root's home"

  # Wayland: root is admitted to the display while the program runs, and
  # no longer afterwards.
  granted() { xhost | grep -qi 'SI:localuser:root'; }
  granted && fail "root is admitted to the display before the Wayland run"
  as_user "$user" WAYLAND_DISPLAY=wayland-vantorel-e2e XDG_SESSION_TYPE=wayland -- &
  launcher=$!
  if wait_until 30 root_child >/dev/null; then
    elevated=$(root_child)
    wait_until 20 main_only || fail "Wayland run: the main window did not come up"
    granted || fail "Wayland run: root is not admitted to the display while the program runs"
    kill -TERM "$elevated"
    wait_until 15 eval "! kill -0 $launcher 2>/dev/null" || fail "Wayland run: the launcher did not end"
    wait "$launcher"
    launcher= elevated=
    granted && fail "Wayland run: root is still admitted to the display after the run"
  else
    fail "Wayland run: no root process came up"
  fi

  # A user polkit refuses sees the rights message, and nothing runs as root.
  xauth extract - "$DISPLAY" | XAUTHORITY=$work/$refused/.Xauthority xauth merge - &&
    chown "$refused:" "$work/$refused/.Xauthority"
  as_user "$refused" -- &
  launcher=$!
  if wait_until 30 eval 'xdotool search --onlyvisible --class vantorel >/dev/null 2>&1'; then
    wait_still 5
    shot package-refused
    root_child >/dev/null && fail "refused: the program runs as root"
    xdotool windowactivate --sync "$(xdotool search --onlyvisible --class vantorel | head -1)" key Return
    wait_until 10 eval "! kill -0 $launcher 2>/dev/null" || fail "refused: the message did not end the program"
  else
    fail "refused: no message appeared"
  fi
  kill "$launcher" 2>/dev/null; wait "$launcher" 2>/dev/null
  launcher=
}
elevation

# Removed with apt: nothing of the package is left.
if ! DEBIAN_FRONTEND=noninteractive apt-get remove -y -q vantorel >"$work/apt-remove.log" 2>&1; then
  cat "$work/apt-remove.log"
  fail "apt could not remove the package"
fi
dpkg-query -W -f='${Status}\n' vantorel 2>/dev/null | grep -q 'ok installed' && fail "still installed after apt remove"
while read -r f; do
  [ -e "$f" ] && [ ! -d "$f" ] && fail "left after removal: $f"
done <"$work/files"
for d in /usr/lib/vantorel /usr/share/doc/vantorel /var/log/vantorel /etc/vantorel; do
  [ -e "$d" ] && fail "left after removal: $d"
done

echo "package test: $failures failure(s)"
[ $failures = 0 ]
