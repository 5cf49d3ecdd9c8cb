// Where ext4 keeps the inodes in use, read from the superblock and the
// group descriptors, against what dumpe2fs reports for the same image; and
// files read from their inodes on the device against what debugfs reads.
// The images are made by mkfs.ext4 -d from a folder: no mount, no root.

#include "defragengine/Ext4InodeTables.h"
#include "defragengine/LoopImage.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <climits>
#include <fcntl.h>
#include <map>
#include <regex>
#include <sys/statfs.h>
#include <sys/mman.h>
#include <sstream>
#include <unistd.h>

#include <gtest/gtest.h>

namespace vtengine {
// How a failed comparison shows a range.
void PrintTo(const ByteRange& r, std::ostream* out) { *out << r.offset << "+" << r.bytes; }
} // namespace vtengine

namespace {

using vtengine::ByteRange;

// The ranges dumpe2fs's figures describe: per group, the table from its
// start up to the last inode in use (all of it without descriptor
// checksums), uninitialised groups left out, touching ranges joined.
std::vector<ByteRange> FromDumpe2fs(const std::string& image)
{
    std::string out;
    EXPECT_EQ(Shell("dumpe2fs " + image + " 2>/dev/null", &out), 0);
    std::smatch m;
    auto number = [&](const char* label) {
        return std::regex_search(out, m, std::regex(std::string(label) + ":\\s+(\\d+)")) ? std::stoll(m[1]) : -1;
    };
    const int64_t block = number("Block size"), inodeSize = number("Inode size"),
                  perGroup = number("Inodes per group");
    const bool counted = std::regex_search(out, std::regex("Filesystem features:.*(metadata_csum|uninit_bg)"));
    std::vector<ByteRange> ranges;
    std::istringstream in(out);
    bool uninit = false;
    int64_t table = -1;
    const std::regex group("^Group \\d+:.*"), tableAt("^\\s+Inode table at (\\d+)-"),
        unused("(\\d+) unused inodes"), end("^\\s+Free inodes:");
    auto close = [&](int64_t unusedCount) {
        if (table < 0 || (counted && uninit))
            return;
        const int64_t used = counted ? perGroup - unusedCount : perGroup;
        if (used <= 0)
            return;
        const ByteRange r{table * block, (used * inodeSize + block - 1) / block * block};
        if (!ranges.empty() && ranges.back().offset + ranges.back().bytes == r.offset)
            ranges.back().bytes += r.bytes;
        else
            ranges.push_back(r);
    };
    for (std::string line; std::getline(in, line);) {
        if (std::regex_match(line, group)) {
            uninit = line.find("INODE_UNINIT") != std::string::npos;
            table = -1;
        } else if (std::regex_search(line, m, tableAt)) {
            table = std::stoll(m[1]);
        } else if (line.find("free inodes") != std::string::npos) {
            close(std::regex_search(line, m, unused) ? std::stoll(m[1]) : 0);
        }
    }
    return ranges;
}

TEST(Ext4InodeTables, TheTablesInUseAreThoseDumpe2fsReports)
{
    for (const char* tool : {"mkfs.ext4", "dumpe2fs"})
        if (Shell(std::string("command -v ") + tool + " >/dev/null") != 0)
            GTEST_SKIP() << tool << " is not installed";
    char dirTemplate[] = "/tmp/vantorel-itable-XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    const std::string dir = dirTemplate;
    // 3000 files in 30 folders, so that several groups hold inodes.
    ASSERT_EQ(Shell("cd " + dir + " && mkdir tree && for d in $(seq 30); do mkdir tree/d$d; "
                                  "for f in $(seq 100); do echo $d$f > tree/d$d/f$f; done; done"),
              0);
    struct Case {
        const char* what;
        const char* options;
    };
    const Case cases[] = {
        {"as mkfs makes it", ""},
        {"small groups of 1 KiB blocks", "-b 1024 -g 2048"},
        {"no flexible groups: tables apart", "-O ^flex_bg -g 4096 -b 1024"},
        {"32-bit descriptors, 128-byte inodes", "-O ^64bit -I 128"},
        {"no descriptor checksums: whole tables", "-O ^metadata_csum,^uninit_bg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string image = dir + "/image";
        std::string out;
        ASSERT_EQ(Shell("rm -f " + image + " && truncate -s 64M " + image + " && mkfs.ext4 -q -F -N 8192 " +
                            c.options + " -d " + dir + "/tree " + image + " 2>&1",
                        &out),
                  0)
            << out;
        const std::vector<ByteRange> expected = FromDumpe2fs(image);
        ASSERT_FALSE(expected.empty());
        const int fd = open(image.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const std::vector<ByteRange> ranges = vtengine::Ext4InodeTableRanges(fd);
        EXPECT_EQ(ranges, expected);

        // Read ahead: everything not cached, nothing that is, at most the
        // budget, nothing once stopped.
        int64_t total = 0;
        for (const ByteRange& r : ranges)
            total += r.bytes;
        // The kernel may keep a page it is still handing around for a
        // moment: dropped again until no piece's first page is cached.
        auto uncache = [&] {
            for (int attempt = 0; attempt < 50; ++attempt) {
                ASSERT_EQ(fdatasync(fd), 0);
                ASSERT_EQ(posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED), 0);
                // Asked of a mapping, which reads nothing in to answer.
                const off_t size = lseek(fd, 0, SEEK_END);
                void* map = mmap(nullptr, size_t(size), PROT_READ, MAP_SHARED, fd, 0);
                ASSERT_NE(map, MAP_FAILED);
                std::vector<unsigned char> resident(size_t(size) / 4096 + 1);
                ASSERT_EQ(mincore(map, size_t(size), resident.data()), 0);
                munmap(map, size_t(size));
                bool cached = false;
                for (const ByteRange& r : ranges)
                    for (int64_t at = r.offset; at < r.offset + r.bytes; at += 4096)
                        cached = cached || (resident[size_t(at / 4096)] & 1);
                if (!cached)
                    return;
                usleep(20000);
            }
            FAIL() << "the image's pages stay cached";
        };
        std::atomic<bool> stop{false};
        uncache();
        EXPECT_EQ(vtengine::ReadAhead(fd, ranges, INT64_MAX, stop), total);
        EXPECT_EQ(vtengine::ReadAhead(fd, ranges, INT64_MAX, stop), 0) << "cached now";
        uncache();
        EXPECT_EQ(vtengine::ReadAhead(fd, ranges, 4096, stop), 4096);
        stop = true;
        uncache();
        EXPECT_EQ(vtengine::ReadAhead(fd, ranges, INT64_MAX, stop), 0);
        close(fd);
    }
    // Not ext4: nothing.
    const std::string zeros = dir + "/zeros";
    ASSERT_EQ(Shell("truncate -s 4M " + zeros), 0);
    const int fd = open(zeros.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(vtengine::Ext4InodeTableRanges(fd).empty());
    close(fd);
    Shell("rm -rf " + dir);
}

// Each file's extents as debugfs lists them (the leaves of its tree), by
// path, in file-system blocks.
std::vector<vtengine::Ext4RawFile::Extent> FromDebugfs(const std::string& image, const std::string& path)
{
    std::string out;
    EXPECT_EQ(Shell("debugfs -R 'ex " + path + "' " + image + " 2>/dev/null", &out), 0);
    std::vector<vtengine::Ext4RawFile::Extent> extents;
    std::istringstream in(out);
    const std::regex leaf(R"(^\s*(\d+)/\s*(\d+)\s+\d+/\s*\d+\s+(\d+)\s+-\s+\d+\s+(\d+)(?:\s+-\s+\d+)?\s+(\d+))");
    std::smatch m;
    for (std::string line; std::getline(in, line);)
        if (std::regex_search(line, m, leaf) && m[1] == m[2])
            extents.push_back({std::stoull(m[3]), std::stoull(m[4]), std::stoull(m[5])});
    return extents;
}

uint64_t InodeOf(const std::string& image, const std::string& path)
{
    std::string out;
    EXPECT_EQ(Shell("debugfs -R 'stat " + path + "' " + image + " 2>/dev/null | sed -n 's/^Inode: \\([0-9]*\\).*/\\1/p'", &out), 0);
    return std::stoull("0" + out);
}

TEST(Ext4InodeTables, Crc32cIsTheCastagnoliCrc)
{
    // The check value of CRC-32C, and every length and alignment up to 40
    // bytes against a bit-by-bit reference.
    EXPECT_EQ(vtengine::Crc32c(~0u, "123456789", 9) ^ ~0u, 0xE3069283u);
    auto reference = [](uint32_t crc, const unsigned char* p, size_t n) {
        while (n--) {
            crc ^= *p++;
            for (int k = 0; k < 8; ++k)
                crc = (crc >> 1) ^ (0x82F63B78u & (0u - (crc & 1)));
        }
        return crc;
    };
    unsigned char bytes[48];
    for (size_t i = 0; i < sizeof bytes; ++i)
        bytes[i] = static_cast<unsigned char>(i * 37 + 11);
    for (size_t at = 0; at < 8; ++at)
        for (size_t n = 0; n <= 40; ++n)
            EXPECT_EQ(vtengine::Crc32c(0x1234567u, bytes + at, n), reference(0x1234567u, bytes + at, n)) << at << "+" << n;
}

TEST(Ext4InodeTables, FilesReadFromTheirInodesMatchDebugfs)
{
    for (const char* tool : {"mkfs.ext4", "debugfs"})
        if (Shell(std::string("command -v ") + tool + " >/dev/null") != 0)
            GTEST_SKIP() << tool << " is not installed";
    char dirTemplate[] = "/tmp/vantorel-rawinode-XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    const std::string dir = dirTemplate;
    // An empty file, one of a block, one of many blocks, a sparse one of 40
    // pieces (its tree one level deep), a name linked twice, a folder.
    ASSERT_EQ(Shell("cd " + dir + " && mkdir -p tree/sub && : > tree/empty && echo hi > tree/sub/one && "
                    "head -c 3000000 /dev/urandom > tree/big && ln tree/big tree/sub/big-again && "
                    "for i in $(seq 0 39); do printf 'data' | dd of=tree/sparse bs=1 seek=$((i * 65536)) "
                    "conv=notrunc status=none; done"),
              0);
    struct Case {
        const char* what;
        const char* options;
    };
    const Case cases[] = {
        {"as mkfs makes it (inode and extent checksums)", ""},
        {"no checksums, 1 KiB blocks", "-O ^metadata_csum -b 1024"},
        {"128-byte inodes, 32-bit descriptors", "-O ^64bit -I 128"},
    };
    struct Expected {
        const char* path;
        uint64_t bytes;
        uint32_t links;
    };
    const Expected files[] = {
        {"/empty", 0, 1}, {"/sub/one", 3, 1}, {"/big", 3000000, 2}, {"/sparse", 39 * 65536 + 4, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string image = dir + "/image";
        std::string out;
        ASSERT_EQ(Shell("rm -f " + image + " && truncate -s 64M " + image + " && mkfs.ext4 -q -F " + c.options +
                            " -d " + dir + "/tree " + image + " 2>&1",
                        &out),
                  0)
            << out;
        const int fd = open(image.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const auto inodes = vtengine::Ext4Inodes::Open(fd);
        ASSERT_TRUE(inodes);
        vtengine::Ext4Inodes::Cache cache;
        vtengine::Ext4RawFile file;
        for (const Expected& e : files) {
            SCOPED_TRACE(e.path);
            const uint64_t ino = InodeOf(image, e.path);
            ASSERT_GT(ino, 0u);
            ASSERT_TRUE(inodes->ReadFile(ino, cache, file));
            EXPECT_EQ(file.bytes, e.bytes);
            EXPECT_EQ(file.links, e.links);
            const auto expected = FromDebugfs(image, e.path);
            ASSERT_EQ(file.extents.size(), expected.size());
            for (size_t i = 0; i < expected.size(); ++i) {
                EXPECT_EQ(file.extents[i].logical, expected[i].logical) << i;
                EXPECT_EQ(file.extents[i].physical, expected[i].physical) << i;
                EXPECT_EQ(file.extents[i].blocks, expected[i].blocks) << i;
            }
            if (std::string(e.path) == "/sparse") {
                EXPECT_GT(expected.size(), 4u) << "more extents than the inode holds";
            }
        }
        // Not regular files, or no inodes at all: left to the kernel.
        EXPECT_FALSE(inodes->ReadFile(InodeOf(image, "/sub"), cache, file));
        EXPECT_FALSE(inodes->ReadFile(0, cache, file));
        EXPECT_FALSE(inodes->ReadFile(inodes->InodeCount() + 1, cache, file));
        close(fd);
    }

    // With checksums: an inode or an extent block changed behind the file
    // system's back fails its check; the others still read.
    const std::string image = dir + "/image";
    ASSERT_EQ(Shell("rm -f " + image + " && truncate -s 64M " + image + " && mkfs.ext4 -q -F -d " + dir + "/tree " +
                    image),
              0);
    const uint64_t big = InodeOf(image, "/big"), sparse = InodeOf(image, "/sparse");
    const auto leaf = FromDebugfs(image, "/sparse");
    std::string out;
    ASSERT_EQ(Shell("debugfs -R 'ex /sparse' " + image + " 2>/dev/null | awk '$1 ~ /^0\\// {print $8; exit}'", &out), 0);
    const int64_t leafBlock = std::stoll("0" + out);
    ASSERT_GT(leafBlock, 0);
    {
        const int fd = open(image.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const auto inodes = vtengine::Ext4Inodes::Open(fd);
        ASSERT_TRUE(inodes);
        vtengine::Ext4Inodes::Cache cache;
        vtengine::Ext4RawFile file;
        ASSERT_TRUE(inodes->ReadFile(big, cache, file));
        ASSERT_TRUE(inodes->ReadFile(sparse, cache, file));
        auto flip = [&](int64_t at) {
            unsigned char b = 0;
            ASSERT_EQ(pread(fd, &b, 1, at), 1);
            b ^= 0x40;
            ASSERT_EQ(pwrite(fd, &b, 1, at), 1);
            cache = {};
        };
        flip(inodes->InodeOffset(big) + 0x28 + 12 + 8); // the first extent's start
        EXPECT_FALSE(inodes->ReadFile(big, cache, file));
        EXPECT_TRUE(inodes->ReadFile(sparse, cache, file));
        flip(leafBlock * int64_t(inodes->BlockBytes()) + 12 + 8); // the leaf's first extent
        EXPECT_FALSE(inodes->ReadFile(sparse, cache, file));
        close(fd);
    }
    // Not ext4: no reader.
    const std::string zeros = dir + "/zeros";
    ASSERT_EQ(Shell("truncate -s 4M " + zeros), 0);
    const int fd = open(zeros.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(vtengine::Ext4Inodes::Open(fd));
    close(fd);
    Shell("rm -rf " + dir);
}


} // namespace
