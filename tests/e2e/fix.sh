#!/usr/bin/env bash
# End-to-end: "Fix" through the window on real ext4 file systems. Two small
# loop-mounted images of the test are the program's only drives (see
# lib.sh), both with fragmented files (odd names among them); the second is
# unticked by its check box, so only the first is analysed and then
# defragmented. Afterwards every file reads back unchanged, e2fsck finds
# nothing, the first image's files have fewer fragments and the unticked
# image is exactly as it was.
# usage: fix.sh EXECUTABLE SCREENSHOT_DIR
set -u
exe=$1
shots=$2

for tool in mkfs.ext4 e2fsck filefrag sha256sum; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
. "$(dirname "$0")/lib.sh"

# Interleaved, synced appends: each file's blocks alternate with the others'.
names=("alpha.bin" "two words.dat" $'odd\x01\xffname' "deep/nested file")

make_image e2efix 64M -b 4096
fix=$image
make_image e2ekeep 64M -b 4096
keep=$image
fragmented_files "$fix"
fragmented_files "$keep"
sync
before=$(extents "$fix")
sums_before=$(sums "$fix")
keep_sums=$(sums "$keep")
keep_layout=$(layout "$keep")
[ "$before" -gt "${#names[@]}" ] || fail "the image's files were not fragmented ($before extents)"
[ "$(extents "$keep")" -gt "${#names[@]}" ] || fail "the second image's files were not fragmented"

home=$(mktemp -d)
HOME=$home XDG_CONFIG_HOME= TMPDIR=$home "$exe" &
pid=$!
wait_until 15 main_only || { fail "the main window did not appear"; exit 1; }
win=$(window_of_width 750)
remember "$win"
wait_still 5

# The list holds the two images by mount point; the second is unticked.
click "$win" 48 233
shot fix-ticked
ticked fix-ticked "$win" 42 165 || fail "the image to fix is not ticked"
ticked fix-ticked "$win" 42 226 && fail "the second image did not untick"

# Only the ticked image is analysed; only then is Fix pressed.
rm -f "$log"
click "$win" 556 430
wait_until 60 engine_done || { fail "the analysis did not finish"; exit 1; }
if [ "$(analysed)" != "$fix" ]; then
  fail "the analysis opened $(analysed | tr '\n' ' ')instead of $fix alone; not defragmenting"
  exit 1
fi
wait_still 5
shot fix-results
drawn fix-results "$win" 480x24+30+168 || fail "results: no row for the ticked image"
drawn fix-results "$win" 480x24+30+200 && fail "results: a row for the unticked image"
teal "$(colour fix-results "$win" 150x28+568+421)" || fail "results: Fix is not offered"
rm -f "$log"
click "$win" 643 435
wait_until 60 engine_done || fail "the defragmentation did not finish"
[ "$(analysed)" = "$fix" ] || fail "the defragmentation opened $(analysed | tr '\n' ' ')"
logged "Defragmentation" || fail "the log names no defragmentation phase"
wait_still 5
shot fix-summary
# Done, the summary page is back with both drives as they were ticked.
ticked fix-summary "$win" 42 165 || fail "summary after Fix: the image is not listed ticked"
ticked fix-summary "$win" 42 226 && fail "summary after Fix: the unticked image is ticked"
teal "$(colour fix-summary "$win" 150x30+482+415)" || fail "summary after Fix: no Scan Now button"
stop_program "$pid" TERM
rc=$?
pid=
[ "$rc" = 0 ] || fail "exit code $rc after SIGTERM"

after=$(extents "$fix")
[ "$after" -lt "$before" ] || fail "the files have $after extents, $before before"
[ "$(sums "$fix")" = "$sums_before" ] || fail "a file reads back changed"
[ "$(sums "$keep")" = "$keep_sums" ] || fail "a file of the unticked image reads back changed"
[ "$(layout "$keep")" = "$keep_layout" ] || fail "the unticked image's files were moved"
for m in "$fix" "$keep"; do
  umount "$m"
  e2fsck -fn "$work/$(basename "$m").img" >/dev/null 2>&1 || fail "e2fsck found errors on $m after the defragmentation"
done
echo "extents before $before, after $after"

[ "$failures" = 0 ] && echo "e2e fix: all checks passed"
exit $((failures > 0))
