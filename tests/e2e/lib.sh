# Shared by the end-to-end scripts. Expects exe and shots to be set.
#
# No end-to-end test may touch the machine's own drives, so each script runs
# in three steps:
#
# 1. On the machine: skip without root or the tools; note the mount table
#    (/proc/self/mountinfo) and make an empty scratch folder; start Xvfb
#    (xvfb-run) and, under it, the script again in a private mount namespace
#    (unshare -m --propagation private). Afterwards the mount table must
#    read exactly as before, and no loop device may be left on the test's
#    images.
# 2. In the namespace: the program lists every mounted file system whose
#    device is a block device (platform/linux/LinuxDrives.cpp reads
#    /proc/self/mountinfo and sysfs), and the machine's root would always be
#    among them. So the script moves to a new root where no block device is
#    mounted at all: every mount of the machine (the root included) is
#    mounted again at the same place as a copy-on-write overlay, whose
#    writes go to a tmpfs of the namespace; /proc, /sys and /dev are the
#    machine's own (bound). pivot_root makes that tree the root and the old
#    root is detached. The program, Qt, the X socket and every file look as
#    before, but the drive list the program reads through the real path is
#    empty, nothing the test writes reaches the machine's disks, and a mount
#    that cannot be overlaid is left out (hidden), never exposed.
#    Screenshots are the one thing written out: through a descriptor of the
#    screenshot folder opened before the move (shots=/proc/$$/fd/9).
# 3. The test proper: a tmpfs work folder (at the scratch folder's path)
#    holds the loop images the script makes with make_image; they are the
#    only drives the program sees. openbox and trayer give it a desktop.
#    Whatever the script leaves running or mounted is ended on exit.

# wait_until SECONDS COMMAND...: true once the command succeeds, polled
# every 50 ms, false when the time is up.
wait_until() {
  local limit=$(($(date +%s%N) + $1 * 1000000000)); shift
  while [ "$(date +%s%N)" -lt "$limit" ]; do
    "$@" && return 0
    sleep 0.05
  done
  return 1
}

if [ -z "${VANTOREL_E2E_STAGE:-}" ]; then
  if [ "$(id -u)" != 0 ]; then
    echo "SKIP: needs root: the program refuses to run without administrator rights"
    exit 77
  fi
  for tool in xvfb-run xdotool xwininfo xprop import convert openbox trayer \
    unshare pivot_root losetup mkfs.ext4; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
  done
  mkdir -p "$shots"
  scratch=$(mktemp -d /tmp/vantorel-e2e.XXXXXX)
  mounts_before=$(cat /proc/self/mountinfo)
  VANTOREL_E2E_STAGE=namespace VANTOREL_E2E_SCRATCH=$scratch VANTOREL_E2E_SHOTS=$shots \
    xvfb-run -a -s "-screen 0 1024x768x24" \
    unshare -m --propagation private bash "$0" "$@"
  rc=$?
  # The namespace is gone with its last process; its images' loop devices
  # detach when their file systems are released.
  loops_left() { losetup -l -n -O BACK-FILE 2>/dev/null | grep -F "$scratch/"; }
  if ! wait_until 10 eval '! loops_left >/dev/null'; then
    loops_left
    echo "FAIL: loop devices are left on the test's images (above)"
    rc=1
  fi
  rmdir "$scratch"
  mounts_after=$(cat /proc/self/mountinfo)
  if [ "$mounts_after" != "$mounts_before" ]; then
    echo "FAIL: the machine's mount table changed during the test:"
    diff <(echo "$mounts_before") <(echo "$mounts_after")
    rc=1
  fi
  exit $rc
fi

# Step 2, in the private mount namespace.
scratch=$VANTOREL_E2E_SCRATCH
# A mountinfo field with its \ooo escapes decoded.
mount_path() { printf '%b' "${1//\\/\\0}"; }
# True when the program would take the mount for a drive: its source or its
# device numbers name a block device.
block_backed() { # MAJOR:MINOR SOURCE
  [ -b "$2" ] || [ -e "/sys/dev/block/$1" ]
}
# Builds the new root under $scratch/root and moves into it.
private_root() {
  local new=$scratch/root layers=$scratch/layers n=0 mp hidden=()
  mount -t tmpfs -o mode=700 vantorel-e2e-layers "$scratch" || return 1
  mkdir -p "$new" "$layers"
  overlay() { # SOURCE_DIR TARGET
    n=$((n + 1))
    mkdir -p "$layers/$n/up" "$layers/$n/work"
    mount -t overlay overlay -o "lowerdir=$1,upperdir=$layers/$n/up,workdir=$layers/$n/work" "$2" 2>/dev/null
  }
  overlay / "$new" || return 1
  # Every other mount, parents before children; stacked mounts once (the
  # overlay sees the top one).
  while read -r mp; do
    mp=$(mount_path "$mp")
    case $mp in
      / | /proc | /proc/* | /sys | /sys/* | /dev | /dev/* | "$scratch" | "$scratch"/*) continue ;;
      *,* | *:* | *\\*) hidden+=("$mp"); continue ;; # not expressible in overlay options
    esac
    if [ -d "$mp" ] && [ -d "$new$mp" ] && overlay "$mp" "$new$mp"; then
      continue
    fi
    hidden+=("$mp")
  done < <(awk '{print length($5), $5}' /proc/self/mountinfo | sort -n -k1,1 -s | cut -d' ' -f2- | awk '!seen[$0]++')
  [ ${#hidden[@]} -eq 0 ] || echo "note: left out of the test's view: ${hidden[*]}"
  local d
  for d in proc sys dev; do mount --rbind "/$d" "$new/$d" || return 1; done
  # Shared memory of the test's own: the program's single-instance object
  # (one per user) would otherwise meet that of a program another test run
  # has started on this machine.
  mount -t tmpfs -o mode=1777 vantorel-e2e-shm "$new/dev/shm" || return 1
  # The screenshot folder stays reachable through this descriptor.
  exec 9<"$VANTOREL_E2E_SHOTS" || return 1
  cd "$new" && mkdir .old-root && pivot_root . .old-root || return 1
  cd / && umount -l /.old-root && rmdir /.old-root
}
if [ "$VANTOREL_E2E_STAGE" = namespace ]; then
  if ! private_root; then
    echo "SKIP: cannot build a private root (overlay and pivot_root) here"
    exit 77
  fi
  export VANTOREL_E2E_STAGE=inside
  # Proof: no block device is mounted where the program looks.
  while read -r majmin mp source; do
    if block_backed "$majmin" "$(mount_path "$source")"; then
      echo "FAIL: a block device is still mounted at $(mount_path "$mp") ($source)"
      exit 1
    fi
  done < <(awk '{for (i = 7; i < NF; i++) if ($i == "-") { print $3, $5, $(i + 2); break }}' /proc/self/mountinfo)
fi
shots=/proc/$$/fd/9
work=$scratch
mount -t tmpfs -o mode=755 vantorel-e2e-work "$work" || { echo "FAIL: no tmpfs for the work folder"; exit 1; }

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Everything started or mounted below ends with the script: the program
# ($pid), a helper ($tool), the desktop, the images, the work folder.
pid= tool= wm= tray= images=()
e2e_exit() {
  local p m
  for p in $pid $tool $tray $wm; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null; done
  for m in "${images[@]}"; do mountpoint -q "$m" && umount "$m"; done
  cd / && umount "$work" 2>/dev/null
}
trap e2e_exit EXIT

# make_image NAME SIZE [mkfs.ext4 options...]: an ext4 image labelled NAME
# in the work folder, loop-mounted at /mnt/NAME (the folder exists only in
# the namespace's overlay); sets image to that path. The program lists it as
# "NAME (/mnt/NAME)". Its loop device says it rotates (a hard disk, which a
# Fix defragments) unless image_rotational=0 (solid state: a Fix trims it).
# Called directly, not in $(...), so that it is unmounted on exit.
make_image() {
  local name=$1 size=$2; shift 2
  local img=$work/$name.img mnt=/mnt/$name dev
  mkdir -p "$mnt" && truncate -s "$size" "$img" && mkfs.ext4 -q -F -L "$name" "$@" "$img" || return 1
  mount -o loop "$img" "$mnt" 2>/dev/null || { echo "SKIP: cannot loop-mount an image here"; exit 77; }
  images+=("$mnt")
  image=$mnt
  mark_rotation "$mnt"
}

# mark_rotation MOUNT: the loop device under MOUNT says it rotates unless
# image_rotational=0 (loop devices here start out as non-rotating).
mark_rotation() {
  local dev
  dev=$(findmnt -n -o SOURCE --mountpoint "$1")
  echo "${image_rotational:-1}" >"/sys/block/${dev##*/}/queue/rotational" ||
    { echo "FAIL: cannot tell $dev whether it rotates"; exit 1; }
}

# make_fs_image TYPE NAME SIZE: the same with another file system (xfs,
# btrfs, vfat), made by its own mkfs.
make_fs_image() {
  local type=$1 name=$2 size=$3
  local img=$work/$name.img mnt=/mnt/$name
  mkdir -p "$mnt" && truncate -s "$size" "$img" || return 1
  case $type in
    xfs) mkfs.xfs -q -f -L "$name" "$img" ;;
    btrfs) mkfs.btrfs -q -f -L "$name" "$img" >/dev/null ;;
    vfat) mkfs.vfat -n "$name" "$img" >/dev/null ;;
    *) return 1 ;;
  esac || return 1
  mount -o loop "$img" "$mnt" 2>/dev/null || { echo "SKIP: cannot loop-mount a $type image here"; exit 77; }
  images+=("$mnt")
  image=$mnt
  mark_rotation "$mnt"
}

# Fragmented files: each file named in the array names (relative to MOUNT,
# folders made as needed) grows by interleaved, synced 4 KiB appends, so its
# blocks alternate with the others'.
fragmented_files() { # MOUNT
  local b n
  for n in "${names[@]}"; do mkdir -p "$(dirname "$1/$n")"; done
  for b in $(seq 24); do
    for n in "${names[@]}"; do
      head -c 4096 /dev/urandom | dd of="$1/$n" oflag=append conv=notrunc,fsync status=none
    done
  done
}
# The extents of all those files together.
extents() { # MOUNT
  local n total=0
  for n in "${names[@]}"; do total=$((total + $(filefrag "$1/$n" | awk '{print $(NF-2)}'))); done
  echo "$total"
}
sums() { (cd "$1" && for n in "${names[@]}"; do sha256sum <"$n"; done); } # MOUNT
# Every file's extents as the file system maps them, for "left exactly as
# it was".
layout() { (cd "$1" && for n in "${names[@]}"; do filefrag -v "$n" | tail -n +2; done); } # MOUNT

# The screen as a checksum; a region "WxH+X+Y" of it when given.
screen_sum() {
  if [ -n "${1:-}" ]; then import -window root -crop "$1" +repage rgb:- 2>/dev/null | md5sum
  else import -window root rgb:- 2>/dev/null | md5sum; fi
}
# wait_still SECONDS: true once two grabs of the screen 0.2 s apart are
# the same (animations and fades are over).
wait_still() {
  local prev=
  still() {
    local now; now=$(screen_sum)
    [ "$now" = "$prev" ] && return 0
    prev=$now; sleep 0.2; return 1
  }
  wait_until "$1" still
}
# wait_changed SECONDS SUM [REGION]: true once the screen (or the region)
# no longer has the checksum SUM.
wait_changed() {
  changed() { [ "$(screen_sum "${2:-}")" != "$1" ]; }
  local limit=$1; shift
  wait_until "$limit" changed "$@"
}
# click WIN X Y: a click at window coordinates, the pointer then moved off
# the window's controls; true once the screen has changed and settled.
click() {
  local before; before=$(screen_sum)
  xdotool mousemove --window "$1" "$2" "$3" click 1 mousemove --window "$1" 400 60
  wait_changed 5 "$before" && wait_still 5
}
# shot NAME: the whole screen into the screenshot folder as NAME.png; the
# checks below read that file, so they judge exactly what was saved.
shot() { import -window root "$shots/$1.png"; }
# remember WIN: notes where the window is, so that shots of it can be judged
# after it has gone (the program's windows do not move).
declare -A origins
remember() { origins[$1]=$(corner "$1"); }
# in_window WIN WxH+X+Y: the region, given in window coordinates, on the screen.
in_window() {
  local x y
  read -r x y <<<"${origins[$1]:-$(corner "$1")}"
  echo "$2" | awk -F'[x+]' -v x="$x" -v y="$y" '{print $1 "x" $2 "+" $3 + x "+" $4 + y}'
}
# The average colour of a region of a saved shot as "R,G,B" (0-255).
colour() { # NAME WIN WxH+X+Y
  convert "$shots/$1.png" -crop "$(in_window "$2" "$3")" +repage -resize '1x1!' -depth 8 rgb:- |
    od -An -tu1 | awk '{print $1 "," $2 "," $3}'
}
# Brightness (0-255) of a region of a saved shot: "mean darkest brightest".
brightness() { # NAME WIN WxH+X+Y
  convert "$shots/$1.png" -crop "$(in_window "$2" "$3")" +repage -colorspace Gray \
    -format '%[fx:int(255*mean)] %[fx:int(255*minima)] %[fx:int(255*maxima)]' info:
}
# True when the region of a saved shot holds text or a picture, not one
# plain colour: its darkest and brightest pixels are far apart.
drawn() { # NAME WIN WxH+X+Y
  local mean darkest brightest
  read -r mean darkest brightest < <(brightness "$@")
  [ $((brightest - darkest)) -gt 80 ]
}
# The same region of two saved shots is identical.
same_region() { # NAME1 NAME2 WIN WxH+X+Y
  local r; r=$(in_window "$3" "$4")
  [ "$(convert "$shots/$1.png" -crop "$r" +repage rgb:- | md5sum)" = \
    "$(convert "$shots/$2.png" -crop "$r" +repage rgb:- | md5sum)" ]
}
# Colour tests on "R,G,B".
teal() { local IFS=,; set -- $1; [ "$2" -gt $(($1 + 40)) ] && [ "$3" -gt $(($1 + 40)) ]; }
grey() { local IFS=,; set -- $1; [ $(($1 - $2)) -lt 12 ] && [ $(($2 - $1)) -lt 12 ] && [ $(($2 - $3)) -lt 12 ] && [ $(($3 - $2)) -lt 12 ]; }
# A check box (13 x 13 at X,Y in window coordinates) is ticked: teal, where
# an unticked one is white in a grey frame.
ticked() { teal "$(colour "$1" "$2" "13x13+$3+$4")"; } # NAME WIN X Y

# The desktop: "openbox" (a window manager and a notification area, the
# default) or "bare" (neither: windows are mapped as they ask, nothing
# minimises, there is no tray). The script sets desktop before sourcing.
desktop=${desktop:-openbox}
case $desktop in openbox | bare) ;; *) echo "FAIL: unknown desktop set-up '$desktop'"; exit 1 ;; esac
wm_ready() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
# Windows mapped while the window manager is still taking over the screen
# can be left unmapped, so the program starts only once it is in charge.
start_wm() {
  local wmlog attempt
  wmlog=$(mktemp)
  for attempt in 1 2 3; do
    openbox >"$wmlog" 2>&1 &
    wm=$!
    wait_until 10 wm_ready && break
    kill "$wm" 2>/dev/null
    [ "$attempt" = 3 ] && { echo "FAIL: openbox did not start:"; cat "$wmlog"; exit 1; }
  done
  rm -f "$wmlog"
}
# A notification area for the program's icon.
start_tray() {
  local traylog attempt
  traylog=$(mktemp)
  for attempt in 1 2 3; do
    trayer --edge top --align right --widthtype request --height 24 >"$traylog" 2>&1 &
    tray=$!
    wait_until 10 xdotool search --onlyvisible --class trayer >/dev/null && break
    kill "$tray" 2>/dev/null
    [ "$attempt" = 3 ] && { echo "FAIL: trayer did not start:"; cat "$traylog"; exit 1; }
  done
  rm -f "$traylog"
}
if [ "$desktop" = openbox ]; then
  start_wm
  start_tray
fi

# Sizes (WxH) of the program's visible top-level windows, one per line.
visible_sizes() {
  local w
  for w in $(xdotool search --onlyvisible --class vantorel 2>/dev/null); do
    xwininfo -id "$w" 2>/dev/null | awk '/Width:/{w=$2} /Height:/{h=$2} END{print w "x" h}'
  done
}
# The program's windows, without its notification-area icon.
big_windows() { visible_sizes | awk -Fx '$1 > 100 && $2 > 100'; }
# The notification-area icon's window id, when it is there.
tray_icon() {
  local w
  for w in $(xdotool search --onlyvisible --class vantorel 2>/dev/null); do
    xwininfo -id "$w" 2>/dev/null | awk '/Width:/{w=$2} END{exit !(w < 100)}' && { echo "$w"; return 0; }
  done
  return 1
}
splash_up() { visible_sizes | grep -qx 315x170; }
main_only() { visible_sizes | grep -qx 750x550 && ! visible_sizes | grep -qx 315x170; }
# The program's visible window of that width.
window_of_width() {
  xdotool search --onlyvisible --class vantorel 2>/dev/null | while read -r w; do
    xwininfo -id "$w" 2>/dev/null | grep -q "Width: $1\$" && echo "$w"; done | head -1
}
window_up() { [ -n "$(window_of_width "$1")" ]; }
# The absolute top-left corner of a window, as "X Y".
corner() { xwininfo -id "$1" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} END{print x, y}'; }
# A program held with SIGSTOP is let go on after the signal is sent.
stop_program() { # PID SIGNAL: the program's exit code, once it has ended
  kill -"$2" "$1"
  kill -CONT "$1" 2>/dev/null
  if ! wait_until 10 eval "! kill -0 $1 2>/dev/null"; then
    fail "the program was still running 10 s after SIG$2"
    kill -KILL "$1"
  fi
  wait "$1"
}
# The program's log, beside the executable (in the namespace's overlay).
log="$(dirname "$exe")/debug.log"
# The log's last line says the engine has finished.
log_finished() { [ "$(tail -n 1 "$log" 2>/dev/null | tr -d '\r' | cut -d' ' -f2-)" = "Finished." ]; }
# The engine has said its last word on every drive and the log has been
# quiet for two seconds (the program may start the next drive meanwhile).
engine_done() {
  log_finished || return 1
  [ $(($(date +%s) - $(stat -c %Y "$log"))) -ge 2 ]
}
# logged TEXT: true when a line of the log, after its time stamp, is TEXT.
logged() { tr -d '\r' <"$log" 2>/dev/null | cut -d' ' -f2- | grep -qxF -- "$1"; }
# wait_log SECONDS TEXT: true once a line of the log is TEXT.
wait_log() { wait_until "$1" logged "$2"; }
# The mount points the engine opened since the log was started, in order.
analysed() { tr -d '\r' <"$log" 2>/dev/null | sed -n 's/.* Opening volume .* at mountpoint //p' | awk '!seen[$0]++'; }
