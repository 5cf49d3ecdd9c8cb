#!/usr/bin/env bash
# End-to-end: the drive map and the list of fragmented files, opened from the
# drive's row of the results list (the map with the Menu key, the list with
# a right-click), and "Defragment selected" on two files of that list. One
# loop-mounted ext4 image of the test is the program's only drive (see
# lib.sh): four fragmented files (odd names among them) and a contiguous one.
# Afterwards exactly the two chosen files are in one extent and every other
# file kept its extents. Then three thousand more fragmented files are written
# and the whole drive is fixed with the map open: the map's cells change
# while the Fix moves files and stand still once it has ended. Every file
# reads back unchanged and e2fsck finds nothing.
# usage: insight.sh EXECUTABLE SCREENSHOT_DIR
set -u
exe=$1
shots=$2

for tool in mkfs.ext4 e2fsck filefrag sha256sum python3; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
. "$(dirname "$0")/lib.sh"

# Made fragmented by fragmented_files (lib.sh); whole.bin stays in one piece.
names=("alpha.bin" "two words.dat" $'odd\x01\xffname' "deep/nested file")
whole="whole.bin"
extents_of() { filefrag "$1" | awk '{print $(NF-2)}'; } # FILE
sums() { (cd "$1" && for n in "${names[@]}" "$whole"; do sha256sum <"$n"; done); } # MOUNT, with whole.bin
# A file's extents as the file system maps them.
file_layout() { filefrag -v "$1" | tail -n +2; } # FILE

make_image e2einsight 800M -b 4096
img=$image
fragmented_files "$img"
head -c 393216 /dev/urandom >"$img/$whole"
sync
[ "$(extents_of "$img/$whole")" = 1 ] || fail "the contiguous file is in $(extents_of "$img/$whole") extents"
declare -A layout_before
for n in "${names[@]}" "$whole"; do
  layout_before[$n]=$(file_layout "$img/$n")
done
for n in "${names[@]}"; do
  [ "$(extents_of "$img/$n")" -gt 1 ] || fail "$n was not fragmented"
done
sums_before=$(sums "$img")

# The two files chosen in the list: found by the filter, one after the other.
chosen=("alpha.bin" "two words.dat")
filters=("alpha" "words")

home=$(mktemp -d)
HOME=$home XDG_CONFIG_HOME= TMPDIR=$home "$exe" &
pid=$!
wait_until 15 main_only || { fail "the main window did not appear"; exit 1; }
win=$(window_of_width 750)
remember "$win"
wait_still 5
shot insight-ticked
ticked insight-ticked "$win" 42 165 || fail "the image is not ticked"

# Scan Now: the results page lists the image.
rm -f "$log"
click "$win" 556 430
wait_until 60 engine_done || { fail "the analysis did not finish"; exit 1; }
wait_still 5
shot insight-results
drawn insight-results "$win" 480x24+30+168 || { fail "results: no row for the image"; exit 1; }

# menu_choose N: right-click the image's row (the main window raised above
# the windows opened before), then click the menu's Nth entry.
menu_choose() {
  xdotool windowactivate --sync "$win" && wait_still 5
  local before; before=$(screen_sum)
  xdotool mousemove --window "$win" 150 180 click 3
  wait_changed 5 "$before" && wait_still 5 || return 1
  # The menu opens at the pointer, one entry every 22 pixels.
  xdotool mousemove_relative 40 $((22 * $1 - 12)) click 1
}

# The map window's cells and its line saying where the map comes from.
map_cells=640x268+12+36
map_source=500x16+12+380

# The program's visible window whose title starts with TITLE.
titled() { xdotool search --onlyvisible --name "^$1" 2>/dev/null | head -1 | grep .; }

# The map from the keyboard: the row selected (a click gives the list the
# focus), the Menu key, the menu's first entry.
xdotool windowactivate --sync "$win" && wait_still 5
xdotool mousemove --window "$win" 150 180 click 1 mousemove --window "$win" 400 60
wait_still 5
before=$(screen_sum)
xdotool key Menu
wait_changed 5 "$before" && wait_still 5 || fail "the Menu key opened no menu on the drive's row"
shot insight-e2e-menu-key
xdotool key Down Return
wait_until 10 eval 'titled "Drive map - " >/dev/null' || { fail "the Menu key did not open the drive map"; exit 1; }
map=$(titled "Drive map - ")
remember "$map"
wait_still 5
shot insight-e2e-map
drawn insight-e2e-map "$map" "$map_cells" || fail "map: no cells drawn"

menu_choose 2 || fail "no menu on the drive's row (second time)"
wait_until 10 eval 'titled "Fragmented files - " >/dev/null' || { fail "the fragmented files window did not appear"; exit 1; }
files=$(titled "Fragmented files - ")
remember "$files"
wait_still 5

# Window regions of the files window: its filter, row N of its list, the
# "Defragment selected" button.
filter_at="300 48"
list_row() { echo "400x16+12+$((91 + 18 * $1))"; }
row_at() { echo "60 $((99 + 18 * $1))"; }
defrag_at="75 436"
# The two chosen files, each found by the filter and added to the selection
# by ctrl-click; then the filter is cleared and the whole list is back.
xdotool mousemove --window "$files" $filter_at click 1 type "${filters[0]}"
wait_still 5
xdotool mousemove --window "$files" $(row_at 0) click 1
xdotool mousemove --window "$files" $filter_at click 1 key ctrl+a type "${filters[1]}"
wait_still 5
xdotool mousemove --window "$files" $(row_at 0) keydown ctrl click 1 keyup ctrl
xdotool mousemove --window "$files" $filter_at click 1 key ctrl+a BackSpace
xdotool mousemove --window "$files" 400 300
wait_still 5
shot insight-e2e-files
for i in 0 1 2 3; do
  drawn insight-e2e-files "$files" "$(list_row $i)" || fail "files: no row $i in the list of fragmented files"
done
drawn insight-e2e-files "$files" "$(list_row 4)" && fail "files: a fifth row (the contiguous file is not fragmented)"

# Done when the list holds only the two files left fragmented.
two_left() {
  shot insight-e2e-files-after
  drawn insight-e2e-files-after "$files" "$(list_row 1)" && ! drawn insight-e2e-files-after "$files" "$(list_row 2)"
}
xdotool mousemove --window "$files" $defrag_at click 1
wait_until 60 two_left || fail "the list did not come down to the two files left fragmented"
wait_still 5
shot insight-e2e-files-after

# Only the two chosen files were moved.
for n in "${names[@]}" "$whole"; do
  if [[ " ${chosen[*]} " == *" $n "* ]]; then
    [ "$(extents_of "$img/$n")" = 1 ] || fail "$n, chosen, is in $(extents_of "$img/$n") extents"
  else
    [ "$(file_layout "$img/$n")" = "${layout_before[$n]}" ] || fail "$n was not chosen but was moved"
  fi
done
[ "$(sums "$img")" = "$sums_before" ] || fail "a file reads back changed after Defragment selected"

# --- A whole-drive Fix watched on the map.
# Three thousand files of five 32 KiB pieces, the pieces of each file apart:
# space reserved in turns (fallocate places it at once), then filled with
# data. Their 480 MB take the engine a second or more to move.
python3 - "$img/bulk" <<'PY' || fail "the files for the Fix could not be written"
import os, sys
root = sys.argv[1]
os.makedirs(root)
piece, pieces = 32768, 5
fds = [os.open(os.path.join(root, "f%04d" % i), os.O_WRONLY | os.O_CREAT, 0o644) for i in range(3000)]
for p in range(pieces):
    for fd in fds:
        os.posix_fallocate(fd, p * piece, piece)
for fd in fds:
    os.pwrite(fd, os.urandom(piece * pieces), 0)
    os.close(fd)
os.sync()
PY
bulk_extents() { find "$img/bulk" -type f -print0 | xargs -0 filefrag | awk '{n += $(NF-2)} END {print n + 0}'; }
bulk_before=$(bulk_extents)
[ "$bulk_before" -ge 12000 ] || fail "the files for the Fix are in $bulk_before extents, not fragmented"
bulk_sums() { (cd "$img/bulk" && sha256sum f*); }
bulk_sums_before=$(bulk_sums)

xdotool windowactivate --sync "$win" && wait_still 5
shot insight-e2e-fix-offered
teal "$(colour insight-e2e-fix-offered "$win" 150x28+568+421)" || fail "results: Fix is not offered"
rm -f "$log"
# Clicked without waiting for the screen to settle: it will not, while the
# Fix runs.
xdotool mousemove --window "$win" 643 435 click 1
# The map in front, as a user watching it has it.
xdotool windowactivate --sync "$map"
wait_log 30 "Defragmentation" || fail "the Fix did not start defragmenting"
# Looks at the map, one after the other, until the Fix has ended. Of those
# taken while it still ran, the last and the first that already shows the
# moves (its line under the map is the last one's) are kept: the map may
# still show the last pass for a moment after the Fix has begun.
looks=0
while [ "$looks" -lt 200 ]; do
  shot "insight-e2e-fix-look-$looks"
  if log_finished; then rm -f "$shots/insight-e2e-fix-look-$looks.png"; break; fi
  looks=$((looks + 1))
done
echo "the map was seen $looks times during the Fix"
if [ "$looks" -lt 2 ]; then
  fail "the Fix had ended before the map was seen twice: it needs more files to move"
else
  last=insight-e2e-fix-look-$((looks - 1))
  first=0
  while ! same_region "insight-e2e-fix-look-$first" "$last" "$map" "$map_source"; do first=$((first + 1)); done
  if [ "$first" = $((looks - 1)) ]; then
    fail "the map showed the moves in one look only: it needs more files to move"
  else
    mv "$shots/insight-e2e-fix-look-$first.png" "$shots/insight-e2e-fix-during-1.png"
    mv "$shots/$last.png" "$shots/insight-e2e-fix-during-2.png"
    same_region insight-e2e-fix-during-1 insight-e2e-fix-during-2 "$map" "$map_cells" &&
      fail "map: the cells did not change while the Fix moved files"
  fi
fi
rm -f "$shots"/insight-e2e-fix-look-*.png
wait_until 120 engine_done || fail "the Fix did not finish"
logged "Defragmentation" || fail "the log names no defragmentation phase"
xdotool windowactivate --sync "$map"
wait_still 5
shot insight-e2e-fix-after-1
sleep 1
shot insight-e2e-fix-after-2
same_region insight-e2e-fix-after-1 insight-e2e-fix-after-2 "$map" "$map_cells" ||
  fail "map: the cells still change after the Fix has ended"
same_region insight-e2e-fix-during-2 insight-e2e-fix-after-1 "$map" "$map_cells" &&
  fail "map: the cells after the Fix are those seen during it"
# The line under the map said the Fix was in progress, and no longer does.
same_region insight-e2e-fix-during-2 insight-e2e-fix-after-1 "$map" "$map_source" &&
  fail "map: the line under it did not change when the Fix ended"
drawn insight-e2e-fix-during-2 "$map" "$map_source" || fail "map: no line under it during the Fix"

stop_program "$pid" TERM
rc=$?
pid=
[ "$rc" = 0 ] || fail "exit code $rc after SIGTERM"
# The windows still open at the end kept their sizes in the user's settings.
grep -qF '[HKEY_CURRENT_USER\Software\Quorbis\Vantorel\Windows\DriveMap]' \
  "$home/.config/vantorel/HKEY_CURRENT_USER.reg" 2>/dev/null || fail "the drive map's size was not kept"

bulk_after=$(bulk_extents)
[ "$bulk_after" -lt "$bulk_before" ] || fail "the Fix left the files in $bulk_after extents, $bulk_before before"
for n in "${names[@]}"; do
  [ "$(extents_of "$img/$n")" = 1 ] || fail "$n is in $(extents_of "$img/$n") extents after the Fix"
done
[ "$(sums "$img")" = "$sums_before" ] || fail "a file reads back changed"
[ "$(bulk_sums)" = "$bulk_sums_before" ] || fail "a file the Fix moved reads back changed"
umount "$img"
e2fsck -fn "$work/$(basename "$img").img" >/dev/null 2>&1 || fail "e2fsck found errors after the defragmentation"
echo "Fix: the files for it in $bulk_before extents before, $bulk_after after"

[ "$failures" = 0 ] && echo "e2e insight: all checks passed"
exit $((failures > 0))
