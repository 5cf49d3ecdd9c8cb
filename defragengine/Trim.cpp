#include "defragengine/Trim.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>

namespace vtengine {

FixAction ChooseFixAction(int32_t mode, const platform::DriveMedia& media)
{
    switch (mode) {
    case kModeForceDefragment: return FixAction::Defragment;
    case kModeTrim: return media.Discards() ? FixAction::Trim : FixAction::TrimNotSupported;
    case kModeDefragment:
        if (!media.solidState)
            return FixAction::Defragment;
        return media.Discards() ? FixAction::Trim : FixAction::TrimNotSupported;
    default: return FixAction::Analyze;
    }
}

void WriteBackMoved(int fd, int64_t offset, int64_t bytes)
{
    // Pieces of 1 MiB, a few in flight: each is started, and the one
    // started kAhead pieces before is waited for, so the disk always has
    // the next writes queued but never more than kAhead MiB of them.
    constexpr int64_t kPiece = 1 << 20;
    constexpr int64_t kAhead = 8;
    const int64_t end = offset + bytes;
    const auto wait = [fd](int64_t from, int64_t to) {
        return to <= from || sync_file_range(fd, from, to - from,
                                             SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                                 SYNC_FILE_RANGE_WAIT_AFTER) == 0;
    };
    int64_t waited = offset; // everything before it is on disk
    for (int64_t at = offset; at < end; at += kPiece) {
        if (sync_file_range(fd, at, std::min(kPiece, end - at), SYNC_FILE_RANGE_WRITE) != 0)
            return; // the fsync at the end of the file reports what failed
        if (at - waited >= kAhead * kPiece) {
            if (!wait(waited, waited + kPiece))
                return;
            waited += kPiece;
        }
    }
    wait(waited, end);
}

void ReadAheadForMove(int fd, int64_t offset, int64_t bytes)
{
    // The kernel reads at most a read-ahead window per request, so the
    // range is asked for in pieces no larger than the smallest usual one.
    constexpr int64_t kPiece = 128 << 10;
    for (int64_t at = offset; at < offset + bytes; at += kPiece)
        if (posix_fadvise(fd, at, std::min(kPiece, offset + bytes - at), POSIX_FADV_WILLNEED) != 0)
            return;
}

std::string TrimNotSupportedText(const std::string& root)
{
    return "TRIM not supported: the device of " + root + " accepts no discards; nothing was changed.";
}

TrimResult TrimFreeSpace(int rootFd, const std::string& root, const platform::DriveMedia& media)
{
    TrimResult result;
    fstrim_range range{};
    range.start = 0;
    range.len = ULLONG_MAX;
    range.minlen = media.discardGranularity;
    int rc;
    do
        rc = ioctl(rootFd, FITRIM, &range);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int err = errno;
        // The file system or the device below it cannot discard after all.
        if (err == EOPNOTSUPP || err == ENOTTY) {
            result.outcome = kTrimNotSupported;
            result.text = TrimNotSupportedText(root);
        } else {
            result.outcome = kTrimFailed;
            result.text = "Could not trim the free space of " + root + ": " + std::strerror(err);
        }
        return result;
    }
    result.outcome = kTrimDone;
    result.bytes = int64_t(std::min<uint64_t>(range.len, INT64_MAX));
    result.text = "Trimmed " + std::to_string(result.bytes) + " bytes of free space on " + root + ".";
    return result;
}

} // namespace vtengine
