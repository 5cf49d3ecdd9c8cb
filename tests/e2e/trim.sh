#!/usr/bin/env bash
# End-to-end: a solid-state drive and a hard disk side by side. Two loop
# images are the program's only drives: one whose loop device says it does
# not rotate (and takes discards, as its image lies on a tmpfs that punches
# holes), one that rotates. The drive list shows each with its own icon;
# Scan analyses both; Fix trims the solid-state image's free space (its
# image file shrinks on disk, its files and their extents stay exactly as
# they were, the log tells the bytes trimmed) and defragments the hard disk.
# usage: trim.sh EXECUTABLE SCREENSHOT_DIR
set -u
exe=$1
shots=$2

for tool in mkfs.ext4 e2fsck filefrag sha256sum du; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
. "$(dirname "$0")/lib.sh"

names=("alpha.bin" "two words.dat" $'odd\x01\xffname')
allocated() { du -k "$work/$(basename "$1").img" | cut -f1; } # KiB the image file holds

image_rotational=0 make_image e2essd 96M -b 4096
ssd=$image
image_rotational=1 make_image e2ehdd 64M -b 4096
hdd=$image
for m in "$ssd" "$hdd"; do fragmented_files "$m"; done
# Space the file system has used and freed again: still held by the image.
head -c $((40 << 20)) /dev/urandom >"$ssd/gone.bin" && sync && rm "$ssd/gone.bin" && sync
ssd_sums=$(sums "$ssd"); ssd_layout=$(layout "$ssd"); ssd_allocated=$(allocated "$ssd")
hdd_sums=$(sums "$hdd"); hdd_before=$(extents "$hdd")
[ "$hdd_before" -gt "${#names[@]}" ] || fail "the hard disk's files were not fragmented"

home=$(mktemp -d)
HOME=$home XDG_CONFIG_HOME= TMPDIR=$home "$exe" &
pid=$!
wait_until 15 main_only || { fail "the main window did not appear"; exit 1; }
win=$(window_of_width 750)
remember "$win"
wait_still 5

# The rows: e2ehdd first, e2essd second (by mount point); each icon is the
# 48-pixel picture left of the name.
shot trim-drive-list
drawn trim-drive-list "$win" 48x48+65+142 || fail "the first drive shows no icon"
drawn trim-drive-list "$win" 48x48+65+203 || fail "the second drive shows no icon"
[ "$(convert "$shots/trim-drive-list.png" -crop "$(in_window "$win" 48x48+65+142)" +repage rgb:- | md5sum)" = \
  "$(convert "$shots/trim-drive-list.png" -crop "$(in_window "$win" 48x48+65+203)" +repage rgb:- | md5sum)" ] &&
  fail "the solid-state drive and the hard disk show the same icon"

rm -f "$log"
click "$win" 556 430
wait_until 120 engine_done || { fail "the analysis did not finish"; exit 1; }
[ "$(analysed | sort | tr '\n' ' ')" = "$hdd $ssd " ] || fail "the analysis opened $(analysed | tr '\n' ' ')"
wait_still 5
shot trim-results
rm -f "$log"
click "$win" 643 435
wait_until 120 engine_done || fail "the Fix did not finish"
wait_still 5
shot trim-summary
stop_program "$pid" TERM
rc=$?
pid=
[ "$rc" = 0 ] || fail "exit code $rc after SIGTERM"

trimmed=$(tr -d '\r' <"$log" | sed -n "s|.* Trimmed \([0-9]*\) bytes of free space on $ssd\.\$|\1|p")
[ -n "$trimmed" ] && [ "$trimmed" -ge $((32 << 20)) ] || fail "the log tells no trim of $ssd (bytes: '${trimmed}')"
grep -q "Moving .*: $ssd/" "$log" && fail "files of the solid-state drive were moved"
[ "$(layout "$ssd")" = "$ssd_layout" ] || fail "the solid-state drive's files were moved"
[ "$(sums "$ssd")" = "$ssd_sums" ] || fail "a file of the solid-state drive reads back changed"
now=$(allocated "$ssd")
[ "$now" -le $((ssd_allocated - 30 * 1024)) ] || fail "the image still holds $now KiB, $ssd_allocated before the trim"
hdd_after=$(extents "$hdd")
[ "$hdd_after" -lt "$hdd_before" ] || fail "the hard disk's files have $hdd_after extents, $hdd_before before"
[ "$(sums "$hdd")" = "$hdd_sums" ] || fail "a file of the hard disk reads back changed"
for m in "$ssd" "$hdd"; do
  umount "$m"
  e2fsck -fn "$work/$(basename "$m").img" >/dev/null 2>&1 || fail "e2fsck found errors on $m"
done
echo "trimmed $trimmed bytes; image $ssd_allocated KiB -> $now KiB; hard disk extents $hdd_before -> $hdd_after"

[ "$failures" = 0 ] && echo "e2e trim: all checks passed"
exit $((failures > 0))
