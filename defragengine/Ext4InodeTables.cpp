#include "defragengine/Ext4InodeTables.h"

#include <algorithm>
#include <array>
#include <climits>
#include <endian.h>
#include <cstring>
#include <sys/mman.h>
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

// The superblock's figures and the group descriptors that both readers need.
struct Layout {
    uint64_t blockBytes = 0, blocks = 0, groups = 0, inodeCount = 0, fsid = 0;
    uint32_t inodesPerGroup = 0, inodeBytes = 0, descBytes = 0, incompat = 0, roCompat = 0, csumSeed = 0;
    uint8_t checksumType = 0;
    std::vector<unsigned char> descriptors; // `groups` of `descBytes` each
};

constexpr uint32_t kIncompatMetaBg = 0x10, kIncompat64Bit = 0x80, kIncompatCsumSeed = 0x2000;
constexpr uint32_t kRoCompatHugeFile = 0x8, kRoCompatGdtCsum = 0x10, kRoCompatBigalloc = 0x200,
                   kRoCompatMetadataCsum = 0x400;

bool ReadLayout(int fd, Layout& l)
{
    unsigned char sb[1024];
    if (!ReadAll(fd, sb, sizeof sb, 1024) || Le16(sb + 0x38) != 0xEF53)
        return false;
    const uint32_t logBlock = Le32(sb + 0x18);
    const uint32_t blocksPerGroup = Le32(sb + 0x20);
    const uint32_t firstDataBlock = Le32(sb + 0x14);
    l.inodesPerGroup = Le32(sb + 0x28);
    l.incompat = Le32(sb + 0x60);
    l.roCompat = Le32(sb + 0x64);
    l.inodeBytes = Le16(sb + 0x58) ? Le16(sb + 0x58) : 128;
    l.inodeCount = Le32(sb + 0x00);
    l.checksumType = sb[0x175];
    if (logBlock > 6 || blocksPerGroup == 0 || l.inodesPerGroup == 0 || (l.incompat & kIncompatMetaBg))
        return false; // descriptors spread over the disk: not worth finding
    l.blockBytes = uint64_t(1024) << logBlock;
    if (l.inodeBytes < 128 || l.inodeBytes > l.blockBytes || (l.inodeBytes & (l.inodeBytes - 1)))
        return false;
    const bool wide = l.incompat & kIncompat64Bit;
    l.descBytes = wide ? std::max<uint32_t>(Le16(sb + 0xFE), 32) : 32;
    if (l.descBytes > 1024)
        return false;
    l.blocks = uint64_t(Le32(sb + 0x04)) | (wide ? uint64_t(Le32(sb + 0x150)) << 32 : 0);
    if (l.blocks <= firstDataBlock || l.blocks > uint64_t(INT64_MAX) / l.blockBytes)
        return false;
    l.groups = (l.blocks - firstDataBlock + blocksPerGroup - 1) / blocksPerGroup;
    uint64_t halves[2];
    std::memcpy(halves, sb + 0x68, sizeof halves); // the UUID, as statfs folds it
    l.fsid = le64toh(halves[0]) ^ le64toh(halves[1]);
    l.csumSeed = (l.incompat & kIncompatCsumSeed) ? Le32(sb + 0x270) : Crc32c(~0u, sb + 0x68, 16);
    l.descriptors.resize(size_t(l.groups * l.descBytes));
    return ReadAll(fd, l.descriptors.data(), l.descriptors.size(), int64_t(firstDataBlock + 1) * int64_t(l.blockBytes));
}

// Whether the page at `at` is in the cache, asked of a mapping of it: a
// read that may not wait would still start reading it in, and may find it
// read by the time it looks.
bool Cached(int fd, int64_t at)
{
    const long page = sysconf(_SC_PAGESIZE);
    void* map = mmap(nullptr, size_t(page), PROT_READ, MAP_SHARED, fd, off_t(at / page * page));
    if (map == MAP_FAILED)
        return false;
    unsigned char resident = 0;
    const bool cached = mincore(map, size_t(page), &resident) == 0 && (resident & 1);
    munmap(map, size_t(page));
    return cached;
}

uint64_t TableOf(const Layout& l, uint64_t group)
{
    const unsigned char* d = l.descriptors.data() + group * l.descBytes;
    return Le32(d + 0x08) | (l.descBytes >= 64 ? uint64_t(Le32(d + 0x28)) << 32 : 0);
}

} // namespace

namespace {

uint32_t Crc32cByTable(uint32_t crc, const unsigned char* p, size_t bytes)
{
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c >> 1) ^ (0x82F63B78u & (0u - (c & 1)));
            t[i] = c;
        }
        return t;
    }();
    for (size_t i = 0; i < bytes; ++i)
        crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

#if defined(__x86_64__)
// The processor's own CRC-32C instruction, eight bytes at a time: a
// table-driven loop would take most of the time a walk spends per file.
__attribute__((target("sse4.2"))) uint32_t Crc32cByInstruction(uint32_t crc, const unsigned char* p, size_t bytes)
{
    uint64_t c = crc;
    for (; bytes >= 8; bytes -= 8, p += 8) {
        uint64_t word;
        std::memcpy(&word, p, 8);
        c = __builtin_ia32_crc32di(c, word);
    }
    uint32_t c32 = uint32_t(c);
    for (; bytes > 0; --bytes, ++p)
        c32 = __builtin_ia32_crc32qi(c32, *p);
    return c32;
}
#endif

} // namespace

uint32_t Crc32c(uint32_t crc, const void* data, size_t bytes)
{
    const auto* p = static_cast<const unsigned char*>(data);
#if defined(__x86_64__)
    static const bool instruction = __builtin_cpu_supports("sse4.2");
    if (instruction)
        return Crc32cByInstruction(crc, p, bytes);
#endif
    return Crc32cByTable(crc, p, bytes);
}

std::vector<ByteRange> Ext4InodeTableRanges(int deviceFd)
{
    std::vector<ByteRange> ranges;
    Layout l;
    if (!ReadLayout(deviceFd, l))
        return ranges;
    constexpr uint16_t kInodeUninit = 0x1;
    // Only where descriptors carry checksums does the kernel keep the
    // unused-inode count and the uninitialised flag up to date.
    const bool counted = l.roCompat & (kRoCompatGdtCsum | kRoCompatMetadataCsum);
    for (uint64_t g = 0; g < l.groups; ++g) {
        const unsigned char* d = l.descriptors.data() + g * l.descBytes;
        const uint16_t flags = Le16(d + 0x12);
        uint64_t unused = 0;
        if (counted) {
            if (flags & kInodeUninit)
                continue;
            unused = Le16(d + 0x1C) | (l.descBytes >= 64 ? uint64_t(Le16(d + 0x32)) << 16 : 0);
        }
        const uint64_t used = unused < l.inodesPerGroup ? l.inodesPerGroup - unused : 0;
        if (used == 0)
            continue;
        const uint64_t at = TableOf(l, g);
        if (at == 0 || at >= l.blocks)
            continue;
        const int64_t offset = int64_t(at * l.blockBytes);
        const int64_t block = int64_t(l.blockBytes);
        const int64_t bytes = (int64_t(used) * l.inodeBytes + block - 1) / block * block;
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
    // Left unfilled until a piece must be read: a cached tree costs no
    // clearing of a buffer it never uses.
    std::unique_ptr<unsigned char[]> scratch(new unsigned char[size_t(kPiece)]);
    int64_t done = 0;
    for (const ByteRange& r : ranges) {
        for (int64_t at = r.offset; at < r.offset + r.bytes; at += kPiece) {
            if (stop.load(std::memory_order_relaxed) || done >= budget)
                return done;
            const int64_t n = std::min({kPiece, r.offset + r.bytes - at, budget - done});
            // A piece whose first block is cached already is passed over:
            // a tree walked before costs no copying.
            if (Cached(deviceFd, at))
                continue;
            if (!ReadAll(deviceFd, scratch.get(), size_t(n), at))
                return done;
            done += n;
        }
    }
    return done;
}

std::unique_ptr<Ext4Inodes> Ext4Inodes::Open(int deviceFd)
{
    // Incompatible features whose inodes and extents this reader knows;
    // any other (block lists on a separate journal device, directory data)
    // leaves the file system to the kernel.
    constexpr uint32_t kKnownIncompat = 0x2 /* file type */ | 0x4 /* recover */ | 0x40 /* extents */ |
                                        kIncompat64Bit | 0x100 /* mmp */ | 0x200 /* flex_bg */ |
                                        0x400 /* ea_inode */ | kIncompatCsumSeed | 0x4000 /* largedir */ |
                                        0x8000 /* inline data */ | 0x10000 /* encrypt */ | 0x20000 /* casefold */;
    Layout l;
    if (!ReadLayout(deviceFd, l) || (l.incompat & ~kKnownIncompat) || (l.roCompat & kRoCompatBigalloc))
        return nullptr;
    const bool checksums = l.roCompat & kRoCompatMetadataCsum;
    if (checksums && l.checksumType != 1) // crc32c is the only kind there is
        return nullptr;
    std::unique_ptr<Ext4Inodes> r(new Ext4Inodes);
    r->fd_ = deviceFd;
    r->blockBytes_ = l.blockBytes;
    r->blockCount_ = l.blocks;
    r->inodeCount_ = l.inodeCount;
    r->fsid_ = l.fsid;
    r->inodeBytes_ = l.inodeBytes;
    r->inodesPerGroup_ = l.inodesPerGroup;
    r->csumSeed_ = l.csumSeed;
    r->checksums_ = checksums;
    r->hugeFiles_ = l.roCompat & kRoCompatHugeFile;
    r->tables_.reserve(size_t(l.groups));
    for (uint64_t g = 0; g < l.groups; ++g)
        r->tables_.push_back(TableOf(l, g));
    return r;
}

int64_t Ext4Inodes::InodeOffset(uint64_t ino) const
{
    if (ino == 0 || ino > inodeCount_)
        return -1;
    const uint64_t group = (ino - 1) / inodesPerGroup_;
    if (group >= tables_.size() || tables_[group] == 0 || tables_[group] >= blockCount_)
        return -1;
    return int64_t(tables_[group] * blockBytes_ + (ino - 1) % inodesPerGroup_ * inodeBytes_);
}

bool Ext4Inodes::ReadFile(uint64_t ino, Cache& cache, Ext4RawFile& out) const
{
    out.extents.clear();
    const int64_t offset = InodeOffset(ino);
    if (offset < 0)
        return false;
    // A piece of table at a time: a folder's files, read in inode order,
    // mostly lie in the piece read for the first of them.
    constexpr int64_t kPiece = 32 << 10;
    const int64_t at = offset / kPiece * kPiece;
    if (cache.at != at) {
        cache.bytes.resize(size_t(kPiece));
        cache.at = -1;
        const ssize_t n = pread(fd_, cache.bytes.data(), size_t(kPiece), at);
        if (n <= 0)
            return false;
        cache.at = at;
        cache.size = size_t(n);
    }
    if (size_t(offset - at) + inodeBytes_ > cache.size)
        return false;
    const unsigned char* raw = cache.bytes.data() + (offset - at);

    constexpr uint32_t kExtentsFl = 0x80000, kHugeFileFl = 0x40000;
    constexpr uint32_t kKeptElsewhere = 0x10000000 /* inline data */ | 0x100000 /* verity */ | 0x200000 /* ea inode */;
    const uint16_t mode = Le16(raw + 0x00);
    out.links = Le16(raw + 0x1A);
    out.flags = Le32(raw + 0x20);
    if ((mode & 0xF000) != 0x8000 || out.links == 0 || !(out.flags & kExtentsFl) || (out.flags & kKeptElsewhere))
        return false;
    uint32_t seed = 0;
    if (checksums_) {
        const uint32_t number = htole32(uint32_t(ino));
        seed = Crc32c(Crc32c(csumSeed_, &number, 4), raw + 0x64, 4); // the number, then the generation
        const unsigned char zero[2] = {0, 0};
        uint32_t crc = Crc32c(seed, raw, 0x7C);
        crc = Crc32c(crc, zero, 2);
        crc = Crc32c(crc, raw + 0x7E, 128 - 0x7E);
        uint32_t stored = Le16(raw + 0x7C);
        bool wide = false;
        if (inodeBytes_ > 128) {
            const uint32_t extra = Le16(raw + 0x80);
            crc = Crc32c(crc, raw + 128, 2);
            size_t next = 0x82;
            if (extra >= 4) { // the high half is kept
                crc = Crc32c(crc, zero, 2);
                stored |= uint32_t(Le16(raw + 0x82)) << 16;
                wide = true;
                next = 0x84;
            }
            crc = Crc32c(crc, raw + next, inodeBytes_ - next);
        }
        if ((wide ? crc : crc & 0xFFFF) != stored)
            return false;
    }
    out.bytes = Le32(raw + 0x04) | uint64_t(Le32(raw + 0x6C)) << 32;
    // No tree holds more blocks than the inode counts, which bounds the
    // blocks read however its pointers run.
    uint64_t counted = Le32(raw + 0x1C) | uint64_t(Le16(raw + 0x74)) << 32;
    if (!(hugeFiles_ && (out.flags & kHugeFileFl)))
        counted /= blockBytes_ / 512;
    // A million tree blocks would map hundreds of millions of extents:
    // beyond it the tree is left to the kernel.
    int64_t budget = int64_t(std::min<uint64_t>({counted, blockCount_, uint64_t(1) << 20}));
    const unsigned char* root = raw + 0x28;
    const int depth = Le16(root + 6);
    if (depth > 5 || !ReadTree(root, 60, depth, seed, budget, out.extents))
        return false;
    // Extents in file order, none overlapping another.
    for (size_t i = 1; i < out.extents.size(); ++i)
        if (out.extents[i].logical < out.extents[i - 1].logical + out.extents[i - 1].blocks)
            return false;
    return true;
}

bool Ext4Inodes::ReadTree(const unsigned char* node, size_t room, int depth, uint32_t seed, int64_t& budget,
                          std::vector<Ext4RawFile::Extent>& out) const
{
    const uint16_t entries = Le16(node + 2), most = Le16(node + 4);
    if (Le16(node) != 0xF30A || Le16(node + 6) != depth || entries > most || 12 + size_t(most) * 12 > room)
        return false;
    for (uint16_t i = 0; i < entries; ++i) {
        const unsigned char* e = node + 12 + size_t(i) * 12;
        if (depth == 0) {
            uint32_t length = Le16(e + 4);
            if (length > 32768)
                length -= 32768; // allocated, not yet written: its blocks are the file's all the same
            const uint64_t start = uint64_t(Le16(e + 6)) << 32 | Le32(e + 8);
            if (length == 0 || start >= blockCount_ || length > blockCount_ - start)
                return false;
            out.push_back({Le32(e), start, length});
            continue;
        }
        const uint64_t child = Le32(e + 4) | uint64_t(Le16(e + 8)) << 32;
        if (child == 0 || child >= blockCount_ || --budget < 0)
            return false;
        std::vector<unsigned char> block(blockBytes_);
        if (!ReadAll(fd_, block.data(), block.size(), int64_t(child * blockBytes_)))
            return false;
        if (checksums_) {
            const size_t tail = 12 + size_t(Le16(block.data() + 4)) * 12;
            if (tail + 4 > block.size() || Crc32c(seed, block.data(), tail) != Le32(block.data() + tail))
                return false;
        }
        if (!ReadTree(block.data(), block.size(), depth - 1, seed, budget, out))
            return false;
    }
    return true;
}

} // namespace vtengine
