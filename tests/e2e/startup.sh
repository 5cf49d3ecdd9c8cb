#!/usr/bin/env bash
# End-to-end: the real program on an X desktop (Xvfb + openbox), whose only
# drive is a loop image of the test (see lib.sh). Normal start shows the
# splash, then the 750 x 550 main window listing the image, ticked; the
# settings page and the about window come and go and leave the page as it
# was; a hidden start (/ot) shows nothing; SIGTERM, SIGINT and SIGHUP end the
# program in order, writing the settings and the autostart entry; the
# notification-area icon and a second start bring the window back.
# usage: startup.sh EXECUTABLE SCREENSHOT_DIR
set -u
exe=$1
shots=$2

. "$(dirname "$0")/lib.sh"

make_image e2estart 32M

check_settings() { # HOME WHAT
  local hive="$1/.config/vantorel/HKEY_CURRENT_USER.reg" entry="$1/.config/autostart/Vantorel.desktop"
  [ -f "$hive" ] || { fail "$2: no settings file"; return; }
  local n
  n=$(grep -c '^"' "$hive")
  [ "$n" = 12 ] || fail "$2: settings file holds $n values, not 12"
  grep -qx "Exec=$exe /ot" "$entry" 2>/dev/null || fail "$2: autostart entry missing or wrong"
}
# The summary page of shot NAME lists the image alone: one row, ticked,
# with its name and sizes written, and nothing below it.
lists_image() { # NAME WHAT
  ticked "$1" "$win" 42 165 || fail "$2: the drive's check box is not shown ticked"
  drawn "$1" "$win" 230x45+115+150 || fail "$2: the drive's name and sizes are not written"
  drawn "$1" "$win" 310x50+30+208 && fail "$2: a second drive row is drawn"
}

# Normal start.
home=$(mktemp -d)
HOME=$home XDG_CONFIG_HOME= "$exe" &
pid=$!
if wait_until 10 splash_up; then
  splash=$(window_of_width 315)
  remember "$splash"
  shot startup-splash
  drawn startup-splash "$splash" 315x170+0+0 || fail "the splash is blank"
else
  fail "the splash did not appear"
fi
if wait_until 10 main_only; then
  win=$(window_of_width 750)
  remember "$win"
  wait_still 5
  shot startup-main
  title=$(xdotool getwindowname "$win")
  [ "$title" = Vantorel ] || fail "main window title is '$title'"
  lists_image startup-main "at start"

  # The settings page shows the settings as stored (start with the session
  # and close to the notification area on, no proxy); Cancel goes back.
  click "$win" 61 535
  shot settings
  ticked settings "$win" 121 193 || fail "settings: 'start with the session' is not ticked"
  ticked settings "$win" 121 233 || fail "settings: 'close to the notification area' is not ticked"
  ticked settings "$win" 121 273 && fail "settings: 'use a proxy server' is ticked"
  ticked settings "$win" 42 165 && fail "settings: the drive list is still shown"
  click "$win" 562 497
  shot settings-cancelled
  same_region startup-main settings-cancelled "$win" 750x550+0+0 ||
    fail "Cancel on the settings page did not bring back the summary page as it was"

  # The about window over the covered main window; its close button ends it
  # and the main window is as before.
  xdotool mousemove --window "$win" 194 535 click 1
  if wait_until 5 window_up 500; then
    about=$(window_of_width 500)
    remember "$about"
    wait_still 5
    shot about
    drawn about "$about" 200x30+95+130 || fail "the about window shows no version"
    read -r lit _ < <(brightness startup-main "$win" 750x90+0+460)
    read -r dimmed _ < <(brightness about "$win" 750x90+0+460)
    [ "$dimmed" -lt $((lit * 6 / 10)) ] || fail "the main window is not dimmed under the about window ($lit -> $dimmed)"
    xdotool mousemove --window "$about" 467 7 click 1
    if wait_until 5 main_only && wait_still 5; then
      shot about-closed
      same_region startup-main about-closed "$win" 750x550+0+0 ||
        fail "the main window is not as before once the about window has gone"
    else
      fail "the about window or the overlay stayed up"
    fi
  else
    fail "the about window did not appear"
  fi
else
  fail "the main window did not appear alone after the splash (saw: $(visible_sizes | tr '\n' ' '))"
fi
stop_program "$pid" TERM
rc=$?
pid=
[ "$rc" = 0 ] || fail "exit code $rc after SIGTERM"
check_settings "$home" "normal start"
rm -rf "$home"

# Hidden start, ended by SIGINT and by SIGHUP.
for sig in INT HUP; do
  home=$(mktemp -d)
  HOME=$home XDG_CONFIG_HOME= "$exe" /ot &
  pid=$!
  # Nothing may show during the first three seconds: the absence is
  # watched over a span of time by nature.
  shown=0
  end=$(($(date +%s) + 3))
  while [ "$(date +%s)" -lt "$end" ]; do
    [ -n "$(big_windows)" ] && shown=1
    sleep 0.1
  done
  [ "$shown" = 0 ] || fail "/ot showed a window"
  stop_program "$pid" "$sig"
  rc=$?
  pid=
  [ "$rc" = 0 ] || fail "exit code $rc after SIG$sig"
  check_settings "$home" "hidden start, SIG$sig"
  rm -rf "$home"
done

# Hidden start: the notification-area icon brings the window; the close
# button sends it back there.
home=$(mktemp -d)
HOME=$home XDG_CONFIG_HOME= "$exe" /ot &
pid=$!
if wait_until 10 tray_icon >/dev/null; then
  icon=$(tray_icon)
  remember "$icon"
  wait_still 5
  shot tray-hidden
  drawn tray-hidden "$icon" 16x16+4+4 || fail "the notification-area icon is blank"
  [ -z "$(big_windows)" ] || fail "a hidden start shows a window"
  xdotool mousemove --window "$icon" 10 10 click --repeat 2 --delay 80 1
  if wait_until 10 main_only; then
    wait_still 5
    shot tray-shown
    win=$(window_of_width 750)
    remember "$win"
    lists_image tray-shown "shown from the notification area"
    xdotool mousemove --window "$win" 719 7 click 1
    wait_until 10 eval '! window_up 750' ||
      fail "the close button did not hide the window to the notification area"
    tray_icon >/dev/null || fail "the icon left the notification area with the window"
  else
    fail "a double-click on the notification-area icon did not show the window"
  fi
else
  fail "no notification-area icon after a hidden start"
fi
stop_program "$pid" TERM
pid=
rm -rf "$home"

# A second start brings the first instance out of the notification area
# and ends at once; a show signal left behind is honoured at start.
home=$(mktemp -d)
mkdir -p "$home/tmp"
mkdir -m 0700 "$home/run"
export XDG_RUNTIME_DIR=$home/run
HOME=$home XDG_CONFIG_HOME= TMPDIR=$home/tmp "$exe" /ot &
pid=$!
if wait_until 10 tray_icon >/dev/null; then
  started=$(date +%s)
  HOME=$home XDG_CONFIG_HOME= TMPDIR=$home/tmp timeout 10 "$exe"
  rc=$?
  [ "$rc" = 0 ] || fail "the second start ended with $rc"
  [ $(($(date +%s) - started)) -le 3 ] || fail "the second start did not end at once"
  wait_until 10 main_only || fail "the first instance did not come out of the notification area"
  [ -e "$home/run/showVantorel.dat" ] && fail "the show signal was not consumed"
else
  fail "no notification-area icon for the first instance"
fi
stop_program "$pid" TERM
pid=
# A minimised first instance is restored by the second start.
HOME=$home XDG_CONFIG_HOME= TMPDIR=$home/tmp "$exe" &
pid=$!
if wait_until 10 main_only; then
  win=$(window_of_width 750)
  remember "$win"
  xdotool windowminimize "$win"
  wait_until 5 eval '! xwininfo -id "$win" | grep -q IsViewable' || fail "the window did not minimise"
  HOME=$home XDG_CONFIG_HOME= TMPDIR=$home/tmp timeout 10 "$exe" || fail "the second start failed"
  if wait_until 5 main_only && wait_still 5; then
    shot second-start-restored
    lists_image second-start-restored "restored by a second start"
  else
    fail "the minimised first instance was not restored"
  fi
else
  fail "the main window did not appear"
fi
stop_program "$pid" TERM
pid=
: >"$home/run/showVantorel.dat"
HOME=$home XDG_CONFIG_HOME= TMPDIR=$home/tmp "$exe" /ot &
pid=$!
wait_until 10 main_only || fail "a hidden start with a show signal waiting stayed hidden"
stop_program "$pid" TERM
pid=
unset XDG_RUNTIME_DIR
rm -rf "$home"

[ "$failures" = 0 ] && echo "e2e startup: all checks passed"
exit $((failures > 0))
