#pragma once
// Where an ext4 file system keeps its inodes, read from the device's
// superblock and group descriptors: a reader that brings the tables into
// the cache ahead of a walk, and one that reads a regular file's inode and
// extent tree straight from the device. A walk of a tree not yet cached
// spends most of its time waiting for inodes one block at a time; read in
// large sequential pieces beforehand they are found in the cache instead.
// Read from the device, a file's facts cost no open, no lookup by name and
// no call into the file system per file.

#include <atomic>
#include <cstdint>
#include <memory>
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

// A regular file as its inode on the device describes it.
struct Ext4RawFile {
    uint64_t bytes = 0;
    uint32_t links = 0;
    uint32_t flags = 0; // the inode's flags, as FS_IOC_GETFLAGS gives them
    struct Extent {
        uint64_t logical = 0, physical = 0, blocks = 0; // in file-system blocks
    };
    std::vector<Extent> extents; // in file order
};

// Reads regular files' inodes from the device of an ext4 file system. The
// device's cache is the one the file system itself reads and writes its
// inode tables through, so what is read is what the file system holds
// now, less data it has not yet placed (sync the file system first).
// Every inode and extent block is checked against its checksum where the
// file system keeps them, and every extent tree for sense; whatever fails
// is left to the caller to ask the kernel for.
class Ext4Inodes {
public:
    // Null when the device is not ext4, cannot be read, or is laid out in
    // a way this reader does not know (clusters larger than a block,
    // descriptors spread over the disk, unknown incompatible features).
    // The descriptor stays the caller's and must outlive the reader.
    static std::unique_ptr<Ext4Inodes> Open(int deviceFd);

    uint64_t BlockBytes() const { return blockBytes_; }
    uint64_t InodeCount() const { return inodeCount_; }
    // What statfs reports as the file system's id (f_fsid), made from its
    // UUID: a reader matches the file system mounted when these agree.
    uint64_t FsId() const { return fsid_; }
    // Where inode `ino` lies on the device; -1 when it does not exist.
    int64_t InodeOffset(uint64_t ino) const;

    // The last piece of inode table read, kept by each reading thread.
    struct Cache {
        int64_t at = -1;
        size_t size = 0;
        std::vector<unsigned char> bytes;
    };
    // The regular file at inode `ino`, mapped by extents; false when it is
    // no regular file in use, its inode or extent blocks fail their
    // checks, or its data is kept another way (inline, block lists,
    // verity).
    bool ReadFile(uint64_t ino, Cache& cache, Ext4RawFile& out) const;

private:
    Ext4Inodes() = default;
    bool ReadTree(const unsigned char* node, size_t room, int depth, uint32_t seed, int64_t& budget,
                  std::vector<Ext4RawFile::Extent>& out) const;

    int fd_ = -1;
    uint64_t blockBytes_ = 0, blockCount_ = 0, inodeCount_ = 0, fsid_ = 0;
    uint32_t inodeBytes_ = 0, inodesPerGroup_ = 0, csumSeed_ = 0;
    bool checksums_ = false, hugeFiles_ = false;
    std::vector<uint64_t> tables_; // each group's inode table, in blocks
};

// CRC-32C as ext4 uses it: no inversion before or after.
uint32_t Crc32c(uint32_t crc, const void* data, size_t bytes);

} // namespace vtengine
