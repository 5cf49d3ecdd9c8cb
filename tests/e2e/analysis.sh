#!/usr/bin/env bash
# End-to-end: analyses through the real engine, on loop images of the test
# (the only drives the program sees, see lib.sh).
# - /as opens the progress page at once; ending the program while the
#   engine works stops it and exits promptly, settings written, no scan
#   date stamped.
# - "Scan Now" on the summary page analyses the ticked drives only and shows
#   one results row per drive; with nothing fragmented there is no Fix, with
#   fragmented files Fix is offered; Back shows the summary of that scan.
# usage: analysis.sh EXECUTABLE SCREENSHOT_DIR
set -u
exe=$1
shots=$2

command -v xargs >/dev/null || { echo "SKIP: xargs is not installed"; exit 77; }
. "$(dirname "$0")/lib.sh"

hive_of() { echo "$1/.config/vantorel/HKEY_CURRENT_USER.reg"; }
# Window regions of the results page: row N of the results grid, the Fix
# button.
result_row() { echo "480x24+30+$((168 + 32 * $1))"; }
fix_button=150x28+568+421

# 1. Ended while the engine works: a drive of 250,000 files. Its analysis
# takes a fraction of a second, so the program is held (SIGSTOP) as soon as
# the analysis has begun and its progress page shows the drive, looked at,
# and sent SIGTERM before it goes on.
tree=$work/tree
mkdir "$tree"
for d in $(seq 500); do mkdir "$tree/$d" && (cd "$tree/$d" && seq 500 | xargs touch); done
make_image e2ebig 1G -N 260000 -d "$tree"
rm -rf "$tree"
home=$(mktemp -d)
rm -f "$log"
# held_in_analysis: true with the program held, its analysis begun and its
# progress page listing the drive and saying which one is in progress (the
# shot kept); otherwise the program is let go on.
held_in_analysis() {
  logged "Analyze" || return 1
  kill -STOP "$pid"
  if main_only && win=$(window_of_width 750) && [ -n "$win" ] && shot analysis-progress &&
    drawn analysis-progress "$win" "$(result_row 0)" && drawn analysis-progress "$win" 300x40+14+370; then
    return 0
  fi
  kill -CONT "$pid"
  return 1
}
HOME=$home XDG_CONFIG_HOME= "$exe" /as &
pid=$!
if wait_until 20 held_in_analysis; then
  logged "Finished." && fail "the analysis was over before the program was held (the drive is too small)"
  started=$(date +%s)
  stop_program "$pid" TERM
  rc=$?
  pid=
  [ "$rc" = 0 ] || fail "exit code $rc after SIGTERM during the analysis"
  [ $(($(date +%s) - started)) -le 5 ] || fail "the program took more than 5 s to stop the engine"
  logged "Finished." && fail "the analysis went on to its end after SIGTERM"
  grep -q '^"ErrFound"=dword:' "$(hive_of "$home")" 2>/dev/null || fail "no settings written after a stopped analysis"
  grep -qx '"LastScanDate"=""' "$(hive_of "$home")" 2>/dev/null || fail "a stopped analysis stamped LastScanDate"
else
  fail "the progress page of an analysis on /as was not seen (main window, the drive's row, the line saying which drive is in progress)"
  stop_program "$pid" TERM
  pid=
fi
rm -rf "$home"
umount /mnt/e2ebig

# 2. Two small drives: one with fragmented files (interleaved, synced
# appends), one with a contiguous file only.
make_image e2efrag 64M -b 4096
frag=$image
for b in $(seq 16); do
  for n in one two three; do
    head -c 4096 /dev/urandom | dd of="$frag/$n" oflag=append conv=notrunc,fsync status=none
  done
done
make_image e2eclean 32M -b 4096
head -c 65536 /dev/urandom >"$image/whole"
sync

home=$(mktemp -d)
HOME=$home XDG_CONFIG_HOME= "$exe" &
pid=$!
wait_until 10 main_only || { fail "the main window did not appear"; exit 1; }
win=$(window_of_width 750)
remember "$win"
wait_still 5
shot analysis-before
ticked analysis-before "$win" 42 165 || fail "summary: the first drive is not ticked at start"
ticked analysis-before "$win" 42 226 || fail "summary: the second drive is not ticked at start"

# The fragmented drive (second in the list, by mount point) unticked: only
# the other one is analysed, and with nothing fragmented there is no Fix.
click "$win" 48 233
shot analysis-unticked
ticked analysis-unticked "$win" 42 165 || fail "unticking the second drive unticked the first"
ticked analysis-unticked "$win" 42 226 && fail "the second drive's check box did not untick"
rm -f "$log"
click "$win" 556 430
if wait_until 60 engine_done && wait_still 5; then
  shot analysis-clean
  [ "$(analysed | tr '\n' ' ')" = "/mnt/e2eclean " ] ||
    fail "with one drive ticked the scan analysed $(analysed | tr '\n' ' ')"
  drawn analysis-clean "$win" "$(result_row 0)" || fail "results: no row for the ticked drive"
  drawn analysis-clean "$win" "$(result_row 1)" && fail "results: a row for the unticked drive"
  grey "$(colour analysis-clean "$win" $fix_button)" || fail "results: Fix is offered with nothing fragmented"
else
  fail "the analysis of the ticked drive did not finish within a minute"
fi

# Back, the drive ticked again, "Scan Now": both drives, in the order of
# the list.
click "$win" 671 497
shot analysis-back
ticked analysis-back "$win" 42 226 && fail "the unticked drive came back ticked"
click "$win" 48 233
shot analysis-reticked
ticked analysis-reticked "$win" 42 226 || fail "the second drive's check box did not tick again"
rm -f "$log"
click "$win" 556 430
if wait_until 60 engine_done && wait_still 5; then
  shot analysis-results
  [ "$(analysed | tr '\n' ' ')" = "/mnt/e2eclean /mnt/e2efrag " ] ||
    fail "the scan analysed $(analysed | tr '\n' ' ')instead of the two drives"
  drawn analysis-results "$win" "$(result_row 0)" || fail "results: no row for the first drive"
  drawn analysis-results "$win" "$(result_row 1)" || fail "results: no row for the second drive"
  drawn analysis-results "$win" "$(result_row 2)" && fail "results: a third row is drawn"
  teal "$(colour analysis-results "$win" $fix_button)" || fail "results: Fix is not offered for fragmented files"
  # Back: the summary of this scan replaces the invitation to scan.
  click "$win" 671 497
  shot analysis-summary
  ticked analysis-summary "$win" 42 165 || fail "summary: the first drive is not ticked"
  ticked analysis-summary "$win" 42 226 || fail "summary: the second drive is not ticked"
  same_region analysis-before analysis-summary "$win" 340x250+380+100 &&
    fail "summary: the scan summary is the same as before the scan"
else
  fail "the analysis of both drives did not finish within a minute"
fi
stop_program "$pid" TERM
rc=$?
pid=
[ "$rc" = 0 ] || fail "exit code $rc after SIGTERM"
grep -q '^"LastScanDate"="..*"$' "$(hive_of "$home")" 2>/dev/null || fail "the results did not stamp LastScanDate"
rm -rf "$home"

[ "$failures" = 0 ] && echo "e2e analysis: all checks passed"
exit $((failures > 0))
