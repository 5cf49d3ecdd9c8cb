#pragma once
// Where an ext4 file system keeps its inodes in use, read from the device's
// superblock and group descriptors, and a reader that brings those blocks
// into the cache ahead of a walk. A walk of a tree not yet cached spends
// most of its time waiting for inodes one block at a time; read in large
// sequential pieces beforehand they are found in the cache instead.

#include <atomic>
#include <cstdint>
#include <vector>

namespace vtengine {

struct ByteRange {
    int64_t offset = 0;
    int64_t bytes = 0;
    bool operator==(const ByteRange&) const = default;
};

// The byte ranges of the device holding inodes in use: each group's
// table up to its last inode in use (the whole table where the file system
// does not record that), the groups never initialised left out, ranges
// that touch joined. Empty when the device is not ext4 or cannot be read.
std::vector<ByteRange> Ext4InodeTableRanges(int deviceFd);

// Reads the ranges into the device's cache, in order, 4 MiB at a time,
// until they are read, `budget` bytes have been read or `stop` is set.
// Returns the bytes read ahead.
int64_t ReadAhead(int deviceFd, const std::vector<ByteRange>& ranges, int64_t budget, const std::atomic<bool>& stop);

} // namespace vtengine
