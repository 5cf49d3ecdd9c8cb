#!/usr/bin/env bash
# End-to-end: the companion tools page on an X desktop. A running tool's
# window is brought forward, moved off the main window's left edge and sent
# the show signal; a tool that is not installed is fetched, and without the
# maker's service the connection question comes up and Cancel ends it.
# usage: tools.sh EXECUTABLE FAKE_TOOL SCREENSHOT_DIR
set -u
exe=$1
fake_tool=$2
shots=$3

. "$(dirname "$0")/lib.sh"

make_image e2etools 32M

home=$(mktemp -d)
mkdir -m 700 "$home/tmp"
HOME=$home XDG_CONFIG_HOME= TMPDIR=$home/tmp "$exe" &
pid=$!
wait_until 15 main_only || { fail "the main window did not appear"; exit 1; }
win=$(window_of_width 750)
remember "$win"
wait_still 5
# The Free Scans tab of the page header lights up under the pointer, then
# opens the page of the two tools, each with its coloured box.
tab=$(in_window "$win" 110x20+160+74)
unlit=$(screen_sum "$tab")
xdotool mousemove --window "$win" 230 83
wait_changed 5 "$unlit" "$tab" || fail "the Free Scans tab did not light up under the pointer"
click "$win" 230 83
blue() { local IFS=,; set -- $1; [ "$3" -gt $(($1 + 60)) ] && [ "$3" -gt $(($2 + 20)) ]; }
purple() { local IFS=,; set -- $1; [ "$1" -gt $(($2 + 40)) ] && [ "$3" -gt $(($2 + 40)) ]; }
# On a busy machine the page can be drawn after the screen first settles.
tools_page() { shot tools && blue "$(colour tools "$win" 70x90+44+118)"; }
wait_until 10 tools_page
blue "$(colour tools "$win" 70x90+44+118)" || fail "the tools page shows no Helvorin box"
purple "$(colour tools "$win" 70x90+44+303)" || fail "the tools page shows no Ostrakane box"
teal "$(colour tools "$win" 240x40+472+215)" || fail "the tools page shows no Free Scan button"

# A running tool at the main window's left edge.
read -r mx my < <(corner "$win")
"$fake_tool" Helvorin "$mx" 420 &
tool=$!
tool_window() { xdotool search --onlyvisible --name '^Helvorin$' 2>/dev/null | head -1; }
tool_up() { [ -n "$(tool_window)" ]; }
wait_until 10 tool_up || fail "the stand-in tool did not appear"
tw=$(tool_window)
read -r tx ty < <(corner "$tw")
xdotool mousemove --window "$win" 594 237 click 1
moved() { [ "$(corner "$tw")" = "$((tx + 50)) $((ty - 50))" ]; }
if wait_until 5 moved; then
  wait_still 5
  shot tools-running
  [ "$(xdotool getactivewindow 2>/dev/null)" = "$tw" ] || fail "the tool's window is not the active one"
else
  fail "the tool's window was not moved off the main window's edge (at $(corner "$tw"), was at $tx $ty)"
fi
[ -e "$home/tmp/vantorel-$(id -u)/showHelvorin.dat" ] || fail "no show signal for the tool"
kill "$tool"
wait "$tool" 2>/dev/null
tool=

# Not installed: without the maker's service the user is asked to connect.
xdotool mousemove --window "$win" 594 237 click 1
question_up() { [ -n "$(window_of_width 500)" ]; }
if wait_until 30 question_up; then
  question=$(window_of_width 500)
  remember "$question"
  wait_still 5
  shot tools-connection
  drawn tools-connection "$question" 480x80+10+60 || fail "the connection question shows no text"
  xdotool mousemove --window "$question" 431 190 click 1 mousemove --window "$win" 400 60
  wait_until 5 eval '! question_up' || fail "the connection question stayed up after Cancel"
  wait_still 5
  shot tools-idle
  same_region tools tools-idle "$win" 750x550+0+0 || fail "the tools page is not as before once the question has gone"
else
  fail "the connection question did not come up"
fi

stop_program "$pid" TERM
rc=$?
pid=
[ "$rc" = 0 ] || fail "exit code $rc after SIGTERM"
rm -rf "$home"
[ "$failures" = 0 ] && echo "e2e tools: all checks passed"
exit $((failures > 0))
