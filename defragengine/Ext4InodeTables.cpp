#include "defragengine/Ext4InodeTables.h"

#include <algorithm>
#include <cstring>
#include <sys/uio.h>
#include <unistd.h>

namespace vtengine {

namespace {

uint16_t Le16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Le32(const unsigned char* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

bool ReadAll(int fd, void* into, size_t bytes, int64_t at)
{
    auto* p = static_cast<unsigned char*>(into);
    while (bytes > 0) {
        const ssize_t n = pread(fd, p, bytes, at);
        if (n <= 0)
            return false;
        p += n;
        bytes -= size_t(n);
        at += n;
    }
    return true;
}

} // namespace

std::vector<ByteRange> Ext4InodeTableRanges(int deviceFd)
{
    std::vector<ByteRange> ranges;
    unsigned char sb[1024];
    if (!ReadAll(deviceFd, sb, sizeof sb, 1024) || Le16(sb + 0x38) != 0xEF53)
        return ranges;
    constexpr uint32_t kIncompat64Bit = 0x80;
    constexpr uint32_t kIncompatMetaBg = 0x10;
    constexpr uint32_t kRoCompatGdtCsum = 0x10, kRoCompatMetadataCsum = 0x400;
    constexpr uint16_t kInodeUninit = 0x1;
    const uint32_t logBlock = Le32(sb + 0x18);
    const uint32_t blocksPerGroup = Le32(sb + 0x20), inodesPerGroup = Le32(sb + 0x28);
    const uint32_t firstDataBlock = Le32(sb + 0x14);
    const uint32_t incompat = Le32(sb + 0x60), roCompat = Le32(sb + 0x64);
    const uint32_t inodeSize = Le16(sb + 0x58) ? Le16(sb + 0x58) : 128;
    if (logBlock > 6 || blocksPerGroup == 0 || inodesPerGroup == 0 || (incompat & kIncompatMetaBg))
        return ranges; // descriptors spread over the disk: not worth finding
    const int64_t blockBytes = int64_t(1024) << logBlock;
    const bool wide = incompat & kIncompat64Bit;
    const uint32_t descBytes = wide ? std::max<uint32_t>(Le16(sb + 0xFE), 32) : 32;
    if (descBytes > 1024)
        return ranges;
    const uint64_t blocks = uint64_t(Le32(sb + 0x04)) | (wide ? uint64_t(Le32(sb + 0x150)) << 32 : 0);
    if (blocks <= firstDataBlock)
        return ranges;
    const uint64_t groups = (blocks - firstDataBlock + blocksPerGroup - 1) / blocksPerGroup;
    // Only where descriptors carry checksums does the kernel keep the
    // unused-inode count and the uninitialised flag up to date.
    const bool counted = roCompat & (kRoCompatGdtCsum | kRoCompatMetadataCsum);
    std::vector<unsigned char> table(size_t(groups * descBytes));
    if (!ReadAll(deviceFd, table.data(), table.size(), int64_t(firstDataBlock + 1) * blockBytes))
        return ranges;
    for (uint64_t g = 0; g < groups; ++g) {
        const unsigned char* d = table.data() + g * descBytes;
        const uint16_t flags = Le16(d + 0x12);
        uint64_t unused = 0;
        if (counted) {
            if (flags & kInodeUninit)
                continue;
            unused = Le16(d + 0x1C) | (descBytes >= 64 ? uint64_t(Le16(d + 0x32)) << 16 : 0);
        }
        const uint64_t used = unused < inodesPerGroup ? inodesPerGroup - unused : 0;
        if (used == 0)
            continue;
        const uint64_t at = Le32(d + 0x08) | (descBytes >= 64 ? uint64_t(Le32(d + 0x28)) << 32 : 0);
        if (at == 0 || at >= blocks)
            continue;
        const int64_t offset = int64_t(at) * blockBytes;
        const int64_t bytes = (int64_t(used) * inodeSize + blockBytes - 1) / blockBytes * blockBytes;
        if (!ranges.empty() && ranges.back().offset + ranges.back().bytes == offset)
            ranges.back().bytes += bytes;
        else
            ranges.push_back({offset, bytes});
    }
    return ranges;
}

int64_t ReadAhead(int deviceFd, const std::vector<ByteRange>& ranges, int64_t budget, const std::atomic<bool>& stop)
{
    // Read, not merely advised: each piece is in the cache when the call
    // returns, so the reader keeps one sequential stream going and a stop
    // is seen between pieces.
    constexpr int64_t kPiece = 4 << 20;
    std::vector<unsigned char> scratch(static_cast<size_t>(kPiece));
    int64_t done = 0;
    for (const ByteRange& r : ranges) {
        for (int64_t at = r.offset; at < r.offset + r.bytes; at += kPiece) {
            if (stop.load(std::memory_order_relaxed) || done >= budget)
                return done;
            const int64_t n = std::min({kPiece, r.offset + r.bytes - at, budget - done});
            // A piece whose first block is cached already is passed over:
            // a tree walked before costs no copying.
            iovec probe{scratch.data(), 4096};
            if (preadv2(deviceFd, &probe, 1, at, RWF_NOWAIT) == 4096)
                continue;
            if (!ReadAll(deviceFd, scratch.data(), size_t(n), at))
                return done;
            done += n;
        }
    }
    return done;
}

} // namespace vtengine
