#pragma once
// The media of a drive's block device, as sysfs tells it: whether it rotates
// (queue/rotational) and whether it accepts discards (queue/discard_max_bytes,
// queue/discard_granularity). A partition answers with its disk's queue. The
// kernel derives these flags for device-mapper, md and loop devices from the
// devices beneath them, and an administrator may override them; what the
// device says is taken as it stands. The one place that reads them: the drive
// list and the engine both ask here. Any thread.

#include "platform/Drives.h"
#include "platform/linux/MountTable.h"

#include <string>

namespace platform::media {

// The block device major:minor under sysfsRoot ("/sys", or a folder shaped
// like it). A device whose rotational flag cannot be read is a hard disk.
DriveMedia ReadMedia(unsigned major, unsigned minor, const std::string& sysfsRoot = "/sys");

// The device numbers of the block device a mount lives on: its source's when
// the source is a block device node (btrfs reports anonymous numbers),
// otherwise the file system's own.
void DeviceOf(const mounts::Mount& mount, unsigned* major, unsigned* minor);

// ReadMedia for the device of a mount.
DriveMedia MediaOfMount(const mounts::Mount& mount, const std::string& sysfsRoot = "/sys");

} // namespace platform::media
