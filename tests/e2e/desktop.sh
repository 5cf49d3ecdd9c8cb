#!/usr/bin/env bash
# End-to-end: the program on two desktops, "openbox" (a window manager and
# a notification area, no compositor) and "bare" (neither). Fades reach full
# opacity with no input; the overlay under the about window is the dimmed
# main window, not a black sheet; a screen reader (AT-SPI) finds every
# control by name and role; a keyboard-only user ticks a drive, scans,
# stops a fix with Esc and fixes; the settings file is written once at exit
# and keeps its mode and owner; the show signal lies in the user's runtime
# folder, survives folders planted by another user and leaves nothing
# behind. With openbox: a table of minimise / close to tray / second start
# sequences, each ending with the window shown, raised and focused. Bare: a
# hidden start comes up by itself, the close button ends the program, and a
# notification area started later receives the icon.
# usage: desktop.sh EXECUTABLE SCREENSHOT_DIR openbox|bare
set -u
exe=$1
shots=$2
desktop=$3

for tool in inotifywait dbus-daemon /usr/libexec/at-spi-bus-launcher e2fsck filefrag; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
/usr/bin/python3 -c 'import gi; gi.require_version("Atspi", "2.0")' 2>/dev/null ||
  { echo "SKIP: python3-gi with Atspi 2.0 is not installed"; exit 77; }
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"

a11y() { timeout 30 /usr/bin/python3 "$here/a11y.py" "$@"; }
# A session bus of the test's own, for the accessibility bus; ended on exit.
dbus-daemon --session --nofork --print-address=1 >"$work/bus" &
buspid=$!
wait_until 5 test -s "$work/bus" || { fail "no session bus"; exit 1; }
export DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$work/bus")
# The accessibility bus: its launcher (which runs a bus of its own) is
# started here rather than by the session bus, so that the test knows it
# and ends it with everything else.
/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
launcher=$!
end_bus() {
  local p
  for p in $(ps -o pid= --ppid "$launcher") "$launcher" "$buspid"; do kill "$p" 2>/dev/null; done
  wait "$launcher" "$buspid" 2>/dev/null
}
trap 'end_bus; e2e_exit' EXIT
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1

# A drive worth fixing, and long enough to fix that Esc can stop it: the
# image is filled with one-block files, every other one is removed, and a
# big file takes the holes; then 40 files are written a block each in
# turns, so that a Fix has 40 files to move and a stop is seen between
# them (a single file moves in one go).
make_image e2edesk 64M -b 4096
mkdir "$image/fill"
block=$(printf '%4096s' '' | tr ' ' x)
for i in $(seq 3000); do printf '%s' "$block" >"$image/fill/$i"; done
sync
for i in $(seq 1 2 3000); do rm "$image/fill/$i"; done
sync
dd if=/dev/urandom of="$image/big.bin" bs=1M count=5 status=none
sync
[ "$(filefrag "$image/big.bin" | awk '{print $(NF-2)}')" -gt 300 ] || fail "the big file is not fragmented"
mkdir "$image/turns"
for round in $(seq 16); do
  for i in $(seq 40); do printf '%s' "$block" >>"$image/turns/$i"; done
  sync
done
[ "$(filefrag "$image"/turns/* | awk '$(NF-2) > 1' | wc -l)" -ge 30 ] || fail "the files written in turns are not fragmented"

home=$(mktemp -d)
mkdir -p "$home/tmp"
mkdir -m 0700 "$home/run"
hive=$home/.config/vantorel/HKEY_CURRENT_USER.reg
run() { HOME=$home XDG_CONFIG_HOME= TMPDIR=$home/tmp XDG_RUNTIME_DIR=$home/run "$exe" "$@"; }
# The same in the background, its process id in pid (a function run with &
# would leave the id of a subshell).
start() { HOME=$home XDG_CONFIG_HOME= TMPDIR=$home/tmp XDG_RUNTIME_DIR=$home/run "$exe" "$@" & pid=$!; }
focused_window() {
  if [ "$desktop" = openbox ]; then xdotool getactivewindow 2>/dev/null; else xdotool getwindowfocus 2>/dev/null; fi
}
# The window is mapped, on top of the program's and the desktop's windows
# and has the keyboard focus.
viewable() { xwininfo -id "$1" 2>/dev/null | grep -q 'Map State: IsViewable'; }
on_top() {
  local top w
  if [ "$desktop" = openbox ]; then
    # The topmost managed window that is not a dock (the tray stays above).
    for w in $(xprop -root _NET_CLIENT_LIST_STACKING | awk -F'# ' '{n = split($2, w, ", "); for (i = n; i; i--) print w[i]}'); do
      xprop -id "$w" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q DOCK && continue
      top=$w
      break
    done
  else
    # The root's children come bottom first; the topmost mapped one that
    # is not a dock counts.
    for w in $(xwininfo -root -children | awk '/^ +0x/ {print $1}' | tac); do
      viewable "$w" || continue
      xprop -id "$w" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q DOCK && continue
      top=$w
      break
    done
  fi
  [ $((top)) = $(($1)) ]
}
in_front() { viewable "$1" && on_top "$1" && [ "$(focused_window)" = "$(($1))" ]; }
# The window's _NET_WM_WINDOW_OPACITY, 0..4294967295; no property is opaque.
opacity() {
  local v
  v=$(xprop -id "$1" _NET_WM_WINDOW_OPACITY 2>/dev/null | awk -F' = ' '/CARDINAL/{print $2}')
  echo "${v:-4294967295}"
}
opaque() { [ "$(opacity "$1")" = 4294967295 ]; }
# The overlay: the program's other visible 750 x 550 window.
overlay() {
  xdotool search --onlyvisible --class vantorel 2>/dev/null | while read -r w; do
    [ "$((w))" != "$((win))" ] && xwininfo -id "$w" | grep -q 'Width: 750' && echo "$w"; done | head -1
}
focused_name() { a11y focused 2>/dev/null | cut -f2; }
# tab_to NAME: Tab (at least once) until the focused object's name starts
# with NAME.
tab_to() {
  local i
  for i in $(seq 20); do
    xdotool key Tab
    sleep 0.15
    case "$(focused_name)" in "$1"*) return 0 ;; esac
  done
  fail "Tab never reached \"$1\" (focus on \"$(focused_name)\")"
  return 1
}

# --- Fades, the overlay and the about window, with no input during them.
start
wait_until 15 main_only || { fail "the main window did not appear"; exit 1; }
win=$(window_of_width 750)
remember "$win"
wait_still 5
shot "desktop-$desktop-main"
about_click() { xdotool mousemove --window "$win" 194 535 click 1; }
about_click
# A click that lands while the window manager still maps the window is lost;
# one more click then, so the test judges the about window, not that moment.
wait_until 5 window_up 500 || about_click
if wait_until 10 window_up 500; then
  about=$(window_of_width 500)
  remember "$about"
  # The pointer rests: nothing but the program's own timers moves the fades.
  wait_until 3 opaque "$about" || fail "the about window's fade stopped at $(opacity "$about")"
  wait_still 5
  shot "desktop-$desktop-about"
  ov=$(overlay)
  if [ -n "$ov" ]; then
    # The fade ends at 130 of 255.
    [ "$(opacity "$ov")" -ge $((4294967295 / 255 * 128)) ] || fail "the overlay's fade stopped at $(opacity "$ov")"
  else
    fail "no overlay under the about window"
  fi
  read -r lit _ < <(brightness "desktop-$desktop-main" "$win" 750x90+0+460)
  read -r dimmed darkest brightest < <(brightness "desktop-$desktop-about" "$win" 750x90+0+460)
  [ "$dimmed" -lt $((lit * 6 / 10)) ] || fail "the main window is not dimmed ($lit -> $dimmed)"
  [ "$brightest" -gt 40 ] && [ "$dimmed" -gt $((lit / 4)) ] ||
    fail "the overlay is a black sheet (mean $dimmed, brightest $brightest; main window $lit)"
  # Esc closes the about window, the overlay goes with it.
  xdotool key Escape
  wait_until 5 main_only || fail "Esc did not close the about window (saw: $(visible_sizes | tr '\n' ' '))"
else
  fail "the about window did not appear"
fi

# --- What a screen reader finds.
if wait_until 10 eval 'a11y list >/dev/null 2>&1'; then
  a11y list >"$shots/desktop-$desktop-a11y.txt"
  for want in $'push button\tScan Now' $'push button\tSettings' $'push button\tAbout' $'push button\tHelp' \
    $'push button\tMinimise' $'push button\tClose' $'list\tDrives' $'check box\te2edesk' \
    $'progress bar\tScan progress' $'push button\tFix' $'check box\tClose to system tray icon'; do
    grep -qF -- "$want" "$shots/desktop-$desktop-a11y.txt" || fail "a screen reader finds no \"${want/$'\t'/ }\""
  done
else
  fail "the program is not on the accessibility bus: $(a11y list 2>&1 | tail -3)"
fi

# --- Keyboard only: tick, scan, Fix stopped by Esc, Fix.
timeout 5 xdotool windowactivate --sync "$win" 2>/dev/null || timeout 5 xdotool windowfocus --sync "$win"
if tab_to e2edesk; then
  xdotool key space
  wait_still 5
  shot "desktop-$desktop-key-unticked"
  ticked "desktop-$desktop-key-unticked" "$win" 42 165 && fail "Space did not untick the drive"
  drawn "desktop-$desktop-key-unticked" "$win" 326x2+32+143 || fail "no focus frame on the drive row"
  xdotool key space
  wait_still 5
  shot "desktop-$desktop-key-ticked"
  ticked "desktop-$desktop-key-ticked" "$win" 42 165 || fail "Space did not tick the drive again"
fi
rm -f "$log"
if tab_to "Scan Now"; then
  shot "desktop-$desktop-key-scannow"
  xdotool key Return
  wait_until 60 engine_done || fail "Enter on Scan Now did not analyse the drive"
  wait_still 5
  shot "desktop-$desktop-key-results"
  teal "$(colour "desktop-$desktop-key-results" "$win" 150x28+568+421)" || fail "no Fix after the keyboard's scan"
fi
# The summary page is up (its Scan Now button), as a fix ends either way.
summary_up() { shot probe && teal "$(colour probe "$win" 150x30+482+415)"; }
# The summary's "last defragmentation" date, as a screen reader reads it.
last_fix() { a11y list 2>/dev/null | awk -F'\t' 'seen {print $2; exit} $2 == "Last defrgamentation:" {seen = 1}'; }
if tab_to Fix; then
  rm -f "$log"
  # Esc right behind Enter: the running defragmentation stops, the summary
  # comes back and records none.
  xdotool key Return Escape
  wait_until 60 summary_up
  wait_still 5
  shot "desktop-$desktop-key-fix-stopped"
  teal "$(colour "desktop-$desktop-key-fix-stopped" "$win" 150x30+482+415)" || fail "no summary after Esc"
  [ "$(last_fix)" = Undefined ] || fail "Esc did not stop the defragmentation (recorded: $(last_fix))"
  # Scan and fix again, to the end, with the keyboard alone.
  rm -f "$log"
  tab_to "Scan Now" && xdotool key Return
  wait_until 60 engine_done || fail "the second scan did not finish"
  wait_still 5
  rm -f "$log"
  if tab_to Fix; then
    xdotool key Return
    sleep 1
    wait_until 60 summary_up || fail "Enter on Fix did not defragment"
    wait_still 5
    shot "desktop-$desktop-key-fixed"
    teal "$(colour "desktop-$desktop-key-fixed" "$win" 150x30+482+415)" || fail "no summary after the keyboard's Fix"
    case "$(last_fix)" in Undefined | "") fail "the keyboard's Fix recorded no defragmentation" ;; esac
  fi
fi

# --- One write of the settings file at exit, keeping its mode and owner.
mkdir -p "$(dirname "$hive")"
inotifywait -q -m -e moved_to,create --format '%e %f' "$(dirname "$hive")" >"$home/writes" 2>/dev/null &
tool=$!
sleep 0.5
stop_program "$pid" TERM
pid=
sleep 0.3
kill "$tool"; wait "$tool" 2>/dev/null; tool=
n=$(grep -c " $(basename "$hive")\$" "$home/writes")
[ "$n" = 1 ] || fail "the settings file was written $n times at exit, not once: $(tr '\n' ' ' <"$home/writes")"
chmod 0640 "$hive" && chown 65534:65534 "$hive"
start /ot
wait_until 10 eval 'tail -c 1 "$log" >/dev/null 2>&1'
sleep 2
stop_program "$pid" TERM
pid=
[ "$(stat -c '%a %u:%g' "$hive")" = "640 65534:65534" ] ||
  fail "the settings file's mode and owner changed to $(stat -c '%a %u:%g' "$hive")"
[ -z "$(ls -A "$home/run")" ] || fail "left behind in the runtime folder: $(ls -A "$home/run")"

if [ "$desktop" = openbox ]; then
  # --- Every sequence ends with the first window shown, raised and focused.
  start
  wait_until 15 main_only || fail "the main window did not appear"
  win=$(window_of_width 750)
  minimise() { xdotool windowminimize "$win"; wait_until 5 eval '! viewable "$win"'; }
  to_tray() { timeout 5 xdotool windowactivate --sync "$win" 2>/dev/null; xdotool mousemove --window "$win" 719 7 click 1; wait_until 5 eval '! viewable "$win"'; }
  second() { run >/dev/null 2>&1; wait_until 5 in_front "$win"; }
  from_tray() { xdotool mousemove --window "$(tray_icon)" 10 10 click --repeat 2 --delay 80 1; wait_until 5 in_front "$win"; }
  # Another program's window over the first one.
  behind() {
    xmessage -geometry 800x600+0+0 "another program" &
    cover=$!
    wait_until 5 eval '! on_top "$win"'
  }
  while read -r sequence; do
    [ -z "$sequence" ] && continue
    for step in $sequence; do $step || true; done
    if ! in_front "$win"; then
      fail "after \"$sequence\" the window is not in front (viewable: $(viewable "$win" && echo yes || echo no), focus $(focused_window), window $((win)))"
      run >/dev/null 2>&1
      wait_until 5 in_front "$win"
    fi
  done <<'EOF'
minimise second
to_tray second
minimise second to_tray second
to_tray second minimise second
minimise second minimise second
to_tray from_tray minimise second
to_tray second to_tray second
minimise second to_tray from_tray to_tray second
behind second
second second
EOF
  shot "desktop-$desktop-sequences"
  kill "$cover" 2>/dev/null
  stop_program "$pid" TERM
  pid=
else
  # --- No window manager, no tray: a hidden start comes up by itself;
  # the close button ends the program; a tray started later is used.
  start /ot
  wait_until 10 main_only || fail "a hidden start without a notification area stayed hidden"
  win=$(window_of_width 750)
  before=$(stat -c %Y "$hive")
  sleep 1
  xdotool mousemove --window "$win" 719 7 click 1
  if wait_until 10 eval '! kill -0 $pid 2>/dev/null'; then
    wait "$pid"; pid=
    [ "$(stat -c %Y "$hive")" -gt "$before" ] || fail "the close button ended the program without saving the settings"
  else
    fail "without a notification area the close button did not end the program"
    stop_program "$pid" TERM; pid=
  fi
  start
  wait_until 15 main_only || fail "the main window did not appear"
  win=$(window_of_width 750)
  start_tray
  if wait_until 10 tray_icon >/dev/null; then
    xdotool mousemove --window "$win" 719 7 click 1
    wait_until 5 eval '! viewable "$win"' || fail "with a tray started later the close button did not hide the window"
    kill -0 "$pid" 2>/dev/null || fail "with a tray started later the close button ended the program"
    run >/dev/null 2>&1
    wait_until 5 in_front "$win" || fail "a second start did not bring the window back from the later tray"
  else
    fail "the icon did not come to a notification area started later"
  fi
  shot "desktop-$desktop-late-tray"
  stop_program "$pid" TERM
  pid=
  kill "$tray"; wait "$tray" 2>/dev/null; tray=
fi

# --- A runtime and a temporary folder planted by another user: the show
# signal still gets through, no folder piles up, nothing is left behind.
planted=$home/planted
mkdir -p "$planted"
mkdir -m 0755 "$planted/vantorel-runtime-$(id -u)" "$planted/vantorel-$(id -u)"
chown 65534:65534 "$planted/vantorel-runtime-$(id -u)" "$planted/vantorel-$(id -u)"
planted() { HOME=$home XDG_CONFIG_HOME= TMPDIR=$planted XDG_RUNTIME_DIR= "$exe" "$@"; }
for round in 1 2; do
  HOME=$home XDG_CONFIG_HOME= TMPDIR=$planted XDG_RUNTIME_DIR= "$exe" /ot &
  pid=$!
  sleep 2 # past the start-up, which finds the folders
  planted >/dev/null 2>&1 || fail "round $round: the second start failed beside the planted folders"
  wait_until 10 main_only || fail "round $round: the show signal did not reach the first instance"
  stop_program "$pid" TERM
  pid=
  # Qt keeps a runtime-root of its own there when $XDG_RUNTIME_DIR is unset.
  ls "$planted" | grep -vx runtime-root >"$home/tmp-after-$round"
done
# The two planted folders and the one stand-in temporary folder, each run.
u=$(id -u)
[ "$(cat "$home/tmp-after-1")" = "$(printf 'vantorel-%s\nvantorel-%s-1\nvantorel-runtime-%s' "$u" "$u" "$u")" ] &&
  cmp -s "$home/tmp-after-1" "$home/tmp-after-2" || fail "folders pile up or stay: $(tr '\n' ' ' <"$home/tmp-after-2")"
rm -rf "$home"

rm -f "$shots/probe.png"
[ "$failures" = 0 ] && echo "e2e desktop ($desktop): all checks passed"
exit $((failures > 0))
