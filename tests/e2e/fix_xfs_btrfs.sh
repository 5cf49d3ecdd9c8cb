#!/usr/bin/env bash
# End-to-end: "Scan Now" and "Fix" through the window on an xfs and a btrfs
# image, both ticked, both with fragmented files (odd names among them).
# Afterwards every file reads back unchanged, xfs_repair and btrfs check
# find nothing, every file is in fewer pieces, and the settings the program
# writes at exit count every fragmented file as fixed.
# usage: fix_xfs_btrfs.sh EXECUTABLE SCREENSHOT_DIR
set -u
exe=$1
shots=$2

for tool in mkfs.xfs xfs_repair mkfs.btrfs btrfs filefrag sha256sum; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
. "$(dirname "$0")/lib.sh"

names=("alpha.bin" "two words.dat" $'odd\x01\xffname' "deep/nested file")

make_fs_image xfs e2exfs 320M || { fail "cannot make the xfs image"; exit 1; }
xfs=$image
make_fs_image btrfs e2ebtrfs 200M || { fail "cannot make the btrfs image"; exit 1; }
btr=$image
declare -A before sums_before
for m in "$xfs" "$btr"; do
  fragmented_files "$m"
  sync
  before[$m]=$(extents "$m")
  sums_before[$m]=$(sums "$m")
  [ "${before[$m]}" -gt "${#names[@]}" ] || fail "the files of $m were not fragmented (${before[$m]} extents)"
done

home=$(mktemp -d)
HOME=$home XDG_CONFIG_HOME= TMPDIR=$home "$exe" &
pid=$!
wait_until 15 main_only || { fail "the main window did not appear"; exit 1; }
win=$(window_of_width 750)
remember "$win"
wait_still 5
shot fixfs-ticked
ticked fixfs-ticked "$win" 42 165 || fail "the first image is not ticked"
ticked fixfs-ticked "$win" 42 226 || fail "the second image is not ticked"

rm -f "$log"
click "$win" 556 430
wait_until 90 engine_done || { fail "the analysis did not finish"; exit 1; }
[ "$(analysed | sort | tr '\n' ' ')" = "$(printf '%s\n' "$btr" "$xfs" | sort | tr '\n' ' ')" ] ||
  { fail "the analysis opened $(analysed | tr '\n' ' ')instead of the two images"; exit 1; }
wait_still 5
shot fixfs-results
drawn fixfs-results "$win" 480x24+30+168 || fail "results: no row for the first image"
drawn fixfs-results "$win" 480x24+30+200 || fail "results: no row for the second image"
teal "$(colour fixfs-results "$win" 150x28+568+421)" || fail "results: Fix is not offered"
rm -f "$log"
click "$win" 643 435
wait_until 120 engine_done || fail "the defragmentation did not finish"
wait_still 5
# The summary counts the files made whole.
shot fixfs-summary
tr -d '\r' <"$log" | grep -q "not defragmented" && fail "the log says a drive was not defragmented: $(grep 'not defragmented' "$log")"
teal "$(colour fixfs-summary "$win" 150x30+482+415)" || fail "summary after Fix: no Scan Now button"
stop_program "$pid" TERM
rc=$?
pid=
[ "$rc" = 0 ] || fail "exit code $rc after SIGTERM"

hive="$home/.config/vantorel/HKEY_CURRENT_USER.reg"
expected=$((2 * ${#names[@]}))
grep -qx "\"ErrFound\"=dword:$(printf '%08x' "$expected")" "$hive" || fail "ErrFound is not $expected: $(grep ErrFound "$hive")"
grep -qx "\"ErrFixed\"=dword:$(printf '%08x' "$expected")" "$hive" || fail "ErrFixed is not $expected: $(grep ErrFixed "$hive")"

for m in "$xfs" "$btr"; do
  after=$(extents "$m")
  [ "$after" -lt "${before[$m]}" ] || fail "the files of $m have $after extents, ${before[$m]} before"
  [ "$(sums "$m")" = "${sums_before[$m]}" ] || fail "a file of $m reads back changed"
  echo "$m: extents before ${before[$m]}, after $after"
done
umount "$xfs" && { xfs_repair -n "$work/e2exfs.img" >/dev/null 2>&1 || fail "xfs_repair found errors after the defragmentation"; }
umount "$btr" && { btrfs check --readonly "$work/e2ebtrfs.img" >/dev/null 2>&1 || fail "btrfs check found errors after the defragmentation"; }

[ "$failures" = 0 ] && echo "e2e fix on xfs and btrfs: all checks passed"
exit $((failures > 0))
