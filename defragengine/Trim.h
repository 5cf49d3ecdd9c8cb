#pragma once
// A Fix on a solid-state drive: its file system's free space is trimmed
// (FITRIM) instead of files being moved, which would wear the drive and gain
// nothing. Which of the two a pass does follows from its mode and from what
// the device says of itself (platform/linux/DriveMedia.h).

#include "defragengine/JkDefrag.h"
#include "platform/Drives.h"

#include <cstdint>
#include <string>

namespace vtengine {

enum class FixAction {
    Analyze,         // the mode only analyses
    Defragment,      // move fragmented files together
    Trim,            // trim the free space, move nothing
    TrimNotSupported // a trim is due but the device accepts no discards: do nothing
};

// kModeDefragment: a solid-state drive is trimmed, a hard disk defragmented;
// kModeTrim: trimmed whatever the media; kModeForceDefragment: defragmented
// whatever the media.
FixAction ChooseFixAction(int32_t mode, const platform::DriveMedia& media);

struct TrimResult {
    int32_t outcome = kTrimNone; // kTrimDone, kTrimNotSupported or kTrimFailed
    int64_t bytes = 0;           // bytes trimmed
    std::string text;            // the line for the log
};

// FITRIM over the whole file system open at rootFd (mounted at root), with
// the device's discard granularity as the least extent worth a discard.
TrimResult TrimFreeSpace(int rootFd, const std::string& root, const platform::DriveMedia& media);

// Writes the pages a move left dirty (bytes at offset of the file) back to
// disk from the calling thread, a little at a time with a few pieces in
// flight, so that the writes carry that thread's I/O class (the idle class
// during a defragmentation) instead of piling up for the kernel's flusher,
// which writes in the best-effort class, and so that the disk never holds
// much of them ahead of the user's own requests.
void WriteBackMoved(int fd, int64_t offset, int64_t bytes);
// Asks for a range of the file to be read into the cache, without waiting.
void ReadAheadForMove(int fd, int64_t offset, int64_t bytes);

// The log line for a device that accepts no discards.
std::string TrimNotSupportedText(const std::string& root);

} // namespace vtengine
