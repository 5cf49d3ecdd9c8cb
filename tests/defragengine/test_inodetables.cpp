// Where ext4 keeps the inodes in use, read from the superblock and the
// group descriptors, against what dumpe2fs reports for the same image.
// The images are made by mkfs.ext4 -d from a folder: no mount, no root.

#include "defragengine/Ext4InodeTables.h"
#include "defragengine/LoopImage.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <climits>
#include <fcntl.h>
#include <regex>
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
        auto uncache = [&] {
            ASSERT_EQ(fdatasync(fd), 0);
            ASSERT_EQ(posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED), 0);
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

} // namespace
