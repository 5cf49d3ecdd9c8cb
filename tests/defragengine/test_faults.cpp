// Faults during a defragmentation by the command-line tool, on loop-mounted
// ext4 images made for each test: the tool killed in the middle of a big
// move, the file system failing under it, the disk filling up, and files
// changed while they are moved. Whatever happens, no file loses a byte, the
// image checks clean, and the run ends.
//
// Each run starts from a cold page cache (the image is mounted afresh):
// on recent kernels EXT4_IOC_MOVE_EXT is many times slower on files whose
// pages are cached, and these tests must stay quick.

#include "defragengine/LoopImage.h"
#include "defragengine/ToolProcess.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

const std::string kTool = VANTOREL_ENGINE_CLI;
constexpr uint64_t kMiB = 1 << 20;

#define REQUIRE_IMAGE(img)                                                                                   \
    if (!(img).Skip().empty())                                                                               \
    GTEST_SKIP() << (img).Skip()

// Bytes [offset, offset + n) of an endless pseudo-random stream, so that a
// writer's output can be computed again from what it did.
std::string Pattern(uint64_t seed, uint64_t offset, size_t n)
{
    std::string out;
    out.reserve(n + 16);
    for (uint64_t word = offset / 8; out.size() < n + offset % 8; ++word) {
        uint64_t z = seed * 0x9E3779B97F4A7C15ull + word + 1;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        out.append(reinterpret_cast<const char*>(&z), 8);
    }
    return out.substr(offset % 8, n);
}

bool WritePattern(const std::string& path, uint64_t seed, uint64_t bytes)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = fd >= 0;
    for (uint64_t at = 0; ok && at < bytes; at += 8 * kMiB) {
        const std::string piece = Pattern(seed, at, size_t(std::min<uint64_t>(8 * kMiB, bytes - at)));
        ok = write(fd, piece.data(), piece.size()) == ssize_t(piece.size());
    }
    ok = ok && fsync(fd) == 0;
    if (fd >= 0)
        close(fd);
    return ok;
}

// Writes files into the holes of a deliberately cut-up free space, so that
// each gets an extent per hole: filler files of fillerBytes fill the disk,
// two of every three are deleted, the files are written, and a reserve
// kept aside until then leaves room for the engine's donors.
void WriteIntoHoles(const LoopImage& img, const std::vector<std::pair<std::string, uint64_t>>& files,
                    uint64_t fillerBytes, uint64_t reserveBytes)
{
    const int reserve = open(img.Path("reserve").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_EQ(posix_fallocate(reserve, 0, off_t(reserveBytes)), 0);
    close(reserve);
    ASSERT_EQ(mkdir(img.Path("fill").c_str(), 0755), 0);
    int fillers = 0;
    for (;; ++fillers) {
        char name[32];
        std::snprintf(name, sizeof name, "fill/%06d", fillers);
        const int fd = open(img.Path(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        const int rc = posix_fallocate(fd, 0, off_t(fillerBytes));
        close(fd);
        if (rc != 0) {
            unlink(img.Path(name).c_str());
            break;
        }
    }
    for (int i = 0; i < fillers; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "fill/%06d", i);
        if (i % 3 != 0)
            unlink(img.Path(name).c_str());
    }
    Shell("sync -f " + img.Mount());
    unsigned seed = 1;
    for (const auto& [name, bytes] : files)
        ASSERT_TRUE(WritePattern(img.Path(name), seed++, bytes)) << name;
    unlink(img.Path("reserve").c_str());
    Shell("sync -f " + img.Mount());
}

// The physically contiguous runs of a file's extents.
int Runs(const std::vector<LoopImage::Extent>& extents)
{
    int runs = 0;
    uint64_t end = UINT64_MAX;
    for (const auto& e : extents) {
        runs += e.physical != end;
        end = e.physical + e.length;
    }
    return runs;
}

// The bytes of a file that no longer lie where `before` put them.
uint64_t BytesMoved(const std::vector<LoopImage::Extent>& before, const std::vector<LoopImage::Extent>& now)
{
    uint64_t moved = 0;
    for (const auto& n : now)
        for (const auto& b : before) {
            const uint64_t lo = std::max(n.logical, b.logical);
            const uint64_t hi = std::min(n.logical + n.length, b.logical + b.length);
            if (lo < hi && n.physical - n.logical != b.physical - b.logical)
                moved += hi - lo;
        }
    return moved;
}

// True while the process has `path` open together with an unnamed file of
// the mount (the donor of a move).
bool Moving(pid_t pid, const std::string& path, const std::string& mount)
{
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* d = opendir(dir.c_str());
    if (!d)
        return false;
    bool file = false, donor = false;
    while (dirent* e = readdir(d)) {
        char target[4096];
        const ssize_t n = readlinkat(dirfd(d), e->d_name, target, sizeof target - 1);
        if (n <= 0)
            continue;
        const std::string link(target, size_t(n));
        file = file || link == path;
        donor = donor || (link.rfind(mount + "/", 0) == 0 && link.size() > 10 &&
                          link.compare(link.size() - 10, 10, " (deleted)") == 0);
    }
    closedir(d);
    return file && donor;
}

struct State {
    std::map<std::string, std::string> sums;
    std::string listing; // every name below the mount point, lost+found's included
};

State Capture(const LoopImage& img)
{
    State s;
    s.sums = img.Checksums();
    Shell("cd " + img.Mount() + " && find . -xdev | sort", &s.listing);
    return s;
}

// e2fsck -fn on the unmounted image finds nothing wrong. After the kernel
// marked the file system with errors it skips the orphan list at the next
// mount, so an unnamed file that was open then (the engine's donor) stays
// allocated: that, and nothing else, may be found, and e2fsck must then
// repair it.
void ExpectFsckClean(const LoopImage& img, bool markedWithErrors)
{
    std::string fsck;
    if (img.FsckClean(&fsck))
        return;
    if (!markedWithErrors) {
        ADD_FAILURE() << fsck;
        return;
    }
    static const std::regex kOrphanLeft("e2fsck .*|Pass \\d: .*|Deleted inode \\d+ has zero dtime\\.  Fix\\? no|"
                                        "(Block|Inode) bitmap differences: .*|Fix\\? no|"
                                        "Free (blocks|inodes) count wrong .*|.*WARNING: Filesystem still has errors.*|"
                                        ".*: \\d+/\\d+ files .*|");
    std::istringstream in(fsck);
    for (std::string line; std::getline(in, line);)
        EXPECT_TRUE(std::regex_match(line, kOrphanLeft)) << "more than a left-over unnamed file:\n" << fsck;
    std::string repair;
    Shell("e2fsck -fy " + img.Image(), &repair);
    EXPECT_TRUE(img.FsckClean(&fsck)) << repair << fsck;
}

// Unmounts, replays the journal by mounting once, checks the image with
// e2fsck, mounts it again (a cold cache) and compares every file and name
// with `before`, minus the names in `changed`.
void ExpectCleanAndUnchanged(LoopImage& img, const State& before, const std::set<std::string>& changed = {},
                             bool markedWithErrors = false)
{
    ASSERT_TRUE(img.Unmount());
    ASSERT_TRUE(img.Remount()) << img.MountOutput();
    ASSERT_TRUE(img.Unmount());
    ExpectFsckClean(img, markedWithErrors);
    ASSERT_TRUE(img.Remount()) << img.MountOutput();
    State now = Capture(img);
    State expected = before;
    for (const std::string& name : changed) {
        now.sums.erase("./" + name);
        expected.sums.erase("./" + name);
        for (State* s : {&now, &expected}) {
            const size_t at = s->listing.find("./" + name + "\n");
            if (at != std::string::npos)
                s->listing.erase(at, name.size() + 3);
        }
    }
    EXPECT_EQ(now.sums, expected.sums);
    EXPECT_EQ(now.listing, expected.listing);
    std::string lostFound;
    Shell("ls -A " + img.Path("lost+found"), &lostFound);
    EXPECT_EQ(lostFound, "") << "no donor or temporary file was left behind";
    ASSERT_TRUE(img.Remount());
}

bool HasLine(const std::string& text, const std::string& start, const std::string& contains = "")
{
    size_t at = 0;
    for (;;) {
        at = text.find(start, at);
        if (at == std::string::npos)
            return false;
        if ((at == 0 || text[at - 1] == '\n') &&
            text.substr(at, text.find('\n', at) - at).find(contains) != std::string::npos)
            return true;
        ++at;
    }
}

bool Reported(const std::string& err, const std::string& path)
{
    size_t at = 0;
    while ((at = err.find(path, at)) != std::string::npos) {
        const size_t end = at + path.size();
        if (err.compare(end, 11, ": skipped: ") == 0 || (end < err.size() && err[end] == '\n'))
            return true;
        ++at;
    }
    return false;
}

} // namespace

TEST(Faults, KilledWhileMovingABigFileLosesNothingAndTheNextRunFinishes)
{
    // The reserve leaves room for the pieces the killed runs moved and for
    // a whole donor after them, so that the last run can still do better.
    LoopImage img("ext4", 2048);
    REQUIRE_IMAGE(img);
    const std::string big = "big.bin";
    ASSERT_NO_FATAL_FAILURE(WriteIntoHoles(img, {{big, 512 * kMiB}}, kMiB, 1152 * kMiB));
    const int initialRuns = Runs(img.Extents(big));
    ASSERT_GT(initialRuns, 100);
    const State before = Capture(img);
    ASSERT_TRUE(img.Remount());

    // Killed as soon as the move has begun, and when about a third and two
    // thirds of the file lie in their new place.
    for (const double at : {0.0, 0.33, 0.67}) {
        SCOPED_TRACE("killed at " + std::to_string(at));
        const auto start = img.Extents(big);
        ToolProcess tool(kTool, {"defrag", img.Mount()});
        bool reached = false;
        double movedAtKill = 0;
        tool.WaitFor([&](const std::string&) { return reached; }, 120s, [&] {
            if (!Moving(tool.Pid(), img.Path(big), img.Mount()))
                return;
            movedAtKill = double(BytesMoved(start, img.Extents(big))) / double(512 * kMiB);
            reached = movedAtKill >= at;
        });
        tool.Kill(SIGKILL);
        ASSERT_FALSE(tool.Running()) << "the killed tool did not end";
        ASSERT_TRUE(reached) << "the move was never seen under way\n" << tool.Err();
        EXPECT_FALSE(HasLine(tool.Err(), "Moving ")) << "killed before the move ended";
        RecordProperty("moved-at-kill-" + std::to_string(int(at * 100)), std::to_string(movedAtKill));
        ExpectCleanAndUnchanged(img, before);
        if (HasFatalFailure())
            return;
    }

    // The next run does the whole job.
    const int runsLeft = Runs(img.Extents(big));
    std::string out, err;
    EXPECT_EQ(RunTool(kTool, {"defrag", img.Mount()}, &out, &err, 5min), 0) << out << err;
    EXPECT_TRUE(HasLine(err, "Moving ", ": " + img.Path(big))) << err;
    EXPECT_LT(Runs(img.Extents(big)), std::min(runsLeft, initialRuns / 10));
    ExpectCleanAndUnchanged(img, before);
}

TEST(Faults, AFileSystemFailingDuringTheRunEndsItAndLosesNothing)
{
    struct Case {
        const char* what;
        LoopImage::Options options;
        // Makes the file system fail while the tool runs; false when it
        // could not.
        std::function<bool(LoopImage&, ToolProcess&, std::string*)> fail;
        bool markedWithErrors; // the kernel records the failure on the disk
        // The failure cannot happen while the engine has a file open for
        // writing; it may come only once the moves are over.
        bool waitsForWriters;
    };
    const Case cases[] = {
        {"remounted read-only",
         {},
         [](LoopImage& img, ToolProcess& tool, std::string*) {
             // Refused while a file is open for writing, as the engine's
             // donor is: tried again and again until the run ends.
             while (tool.Running()) {
                 if (mount(nullptr, img.Mount().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0)
                     return true;
                 usleep(1000);
             }
             return true;
         },
         false, true},
        {"read-only after a file-system error",
         {"errors=remount-ro", false},
         [](LoopImage& img, ToolProcess&, std::string* why) {
             const std::string dev = img.Device();
             const std::string knob = "/sys/fs/ext4/" + dev.substr(dev.rfind('/') + 1) + "/trigger_fs_error";
             std::ofstream(knob) << "vantorel test\n";
             *why = "cannot write " + knob;
             std::string options;
             Shell("findmnt -n -o OPTIONS --mountpoint " + img.Mount(), &options);
             return options.rfind("ro", 0) == 0 || options.find("emergency_ro") != std::string::npos;
         },
         true, false},
        {"device-mapper target switched to the error target",
         {"", true},
         [](LoopImage& img, ToolProcess&, std::string* why) { return img.FailDevice(why); },
         false, false},
        {"loop device shrunk to nothing",
         {},
         [](LoopImage& img, ToolProcess&, std::string* why) { return img.FailDevice(why); },
         false, false},
    };
    int ran = 0;
    std::string skipped;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoopImage img("ext4", 512, c.options);
        if (!img.Skip().empty()) {
            skipped += std::string(c.what) + ": " + img.Skip() + "\n";
            continue;
        }
        ++ran;
        std::vector<std::pair<std::string, uint64_t>> files;
        for (int i = 0; i < 40; ++i)
            files.push_back({"f" + std::to_string(i), 3 * kMiB});
        ASSERT_NO_FATAL_FAILURE(WriteIntoHoles(img, files, 256 << 10, 192 * kMiB));
        const State before = Capture(img);
        ASSERT_TRUE(img.Remount());

        ToolProcess tool(kTool, {"defrag", img.Mount()});
        // Once a file has been moved, while the next is being moved.
        const bool underWay = tool.WaitFor(
            [&](const std::string& err) {
                if (!HasLine(err, "Moving "))
                    return false;
                for (const auto& f : files)
                    if (Moving(tool.Pid(), img.Path(f.first), img.Mount()))
                        return true;
                return false;
            },
            60s);
        ASSERT_TRUE(underWay) << tool.Err();
        std::string why;
        if (!c.fail(img, tool, &why)) {
            const int status = tool.Wait(60s);
            FAIL() << why << "\nexit status " << status << "\n" << tool.Err();
        }
        const int status = tool.Wait(60s);
        bool allMoved = true;
        for (const auto& f : files)
            allMoved = allMoved && HasLine(tool.Err(), "Moving ", ": " + img.Path(f.first));
        if (allMoved && c.waitsForWriters) {
            // Held off until the moves were over: the run finishes.
            EXPECT_EQ(status, 0) << tool.Err();
            RecordProperty("remount", "refused until the moves were over");
        } else {
            ASSERT_FALSE(allMoved) << "the failure came after the last move\n" << tool.Err();
            EXPECT_EQ(status, 1) << "ends, and says it did not finish\n" << tool.Err();
            EXPECT_TRUE(HasLine(tool.Err(), "Defragmentation stopped: ")) << tool.Err();
            EXPECT_FALSE(HasLine(tool.Err(), "phase: Finished")) << tool.Err();
        }
        img.Unmount();
        ASSERT_TRUE(img.RestoreDevice(&why)) << why;
        ExpectCleanAndUnchanged(img, before, {}, c.markedWithErrors);
    }
    if (ran == 0)
        GTEST_SKIP() << skipped;
    if (!skipped.empty())
        RecordProperty("skipped-cases", skipped);
}

TEST(Faults, AFullDiskSkipsWhatDoesNotFitAndLosesNothing)
{
    // Nearly full before the run: the big file cannot be moved.
    {
        SCOPED_TRACE("99 % full");
        LoopImage img("ext4", 128);
        REQUIRE_IMAGE(img);
        ASSERT_NO_FATAL_FAILURE(WriteIntoHoles(img, {{"large.bin", 24 * kMiB}}, 256 << 10, 32 * kMiB));
        img.WriteInterleaved({"small-a", "small-b", "small-c"}, 16);
        ASSERT_GT(Runs(img.Extents("large.bin")), 1);
        ASSERT_GT(Runs(img.Extents("small-a")), 1);
        // Filled up, then 1 % of the disk given back.
        struct statvfs vfs {};
        ASSERT_EQ(statvfs(img.Mount().c_str(), &vfs), 0);
        const int fd = open(img.Path("filler").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        off_t size = 0;
        for (const off_t step : {off_t(kMiB), off_t(4096)})
            while (posix_fallocate(fd, size, step) == 0)
                size += step;
        ASSERT_EQ(ftruncate(fd, size - off_t(vfs.f_blocks / 100 * vfs.f_frsize)), 0);
        close(fd);
        const State before = Capture(img);
        ASSERT_TRUE(img.Remount());

        std::string out, err;
        const int status = RunTool(kTool, {"defrag", img.Mount()}, &out, &err);
        EXPECT_TRUE(status == 0 || status == 3) << out << err;
        EXPECT_TRUE(HasLine(err, img.Path("large.bin") + ": skipped: ", "not enough free space")) << err;
        for (const char* f : {"small-a", "small-b", "small-c"})
            EXPECT_TRUE(Reported(err, img.Path(f))) << f << " moved or skipped with a reason\n" << err;
        ExpectCleanAndUnchanged(img, before);
    }
    // Filled by another program while the run goes on: it writes whenever
    // there is room until the run ends.
    {
        SCOPED_TRACE("filled during the run");
        LoopImage img("ext4", 192);
        REQUIRE_IMAGE(img);
        std::vector<std::pair<std::string, uint64_t>> files;
        for (int i = 0; i < 30; ++i)
            files.push_back({"f" + std::to_string(i), 2 * kMiB});
        ASSERT_NO_FATAL_FAILURE(WriteIntoHoles(img, files, 128 << 10, 40 * kMiB));
        std::vector<std::string> fragmented;
        for (const auto& f : files)
            if (Runs(img.Extents(f.first)) > 1)
                fragmented.push_back(f.first);
        ASSERT_GT(fragmented.size(), files.size() / 2);
        const State before = Capture(img);
        ASSERT_TRUE(img.Remount());

        ToolProcess tool(kTool, {"defrag", img.Mount()});
        ASSERT_TRUE(tool.WaitFor([](const std::string& err) { return HasLine(err, "Moving "); }, 60s)) << tool.Err();
        std::atomic<bool> stop{false};
        uint64_t written = 0;
        int writeError = 0;
        std::thread writer([&] {
            const int fd = open(img.Path("writer.bin").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            while (fd >= 0 && !stop) {
                const std::string piece = Pattern(77, written, 256 << 10);
                const ssize_t n = write(fd, piece.data(), piece.size());
                if (n > 0)
                    written += uint64_t(n);
                else if (errno == ENOSPC)
                    usleep(2000);
                else
                    break;
            }
            if (fd < 0 || stop == false || fsync(fd) != 0)
                writeError = errno;
            close(fd);
        });
        const int status = tool.Wait(120s);
        stop = true;
        writer.join();
        EXPECT_EQ(status, 0) << tool.Err();
        EXPECT_EQ(writeError, 0) << std::strerror(writeError);
        // What no longer fits is skipped for want of space, or of space in
        // few enough pieces, depending on how far the writer has got.
        EXPECT_TRUE(HasLine(tool.Err(), img.Mount() + "/f", "not enough free space") ||
                    HasLine(tool.Err(), img.Mount() + "/f", "too scattered"))
            << tool.Err();
        for (const std::string& f : fragmented)
            EXPECT_TRUE(Reported(tool.Err(), img.Path(f))) << f << " moved or skipped with a reason\n" << tool.Err();
        std::string content;
        ASSERT_TRUE(ReadWholeFile(img.Path("writer.bin"), content));
        EXPECT_EQ(content.size(), written);
        EXPECT_TRUE(content == Pattern(77, 0, size_t(written))) << "the writer's file holds what it wrote";
        ExpectCleanAndUnchanged(img, before, {"writer.bin"});
    }
}

TEST(Faults, AFileChangedWhileItIsMovedHoldsWhatTheWriterLeft)
{
    const std::string target = "target.bin";
    constexpr uint64_t kSize = 96 * kMiB;
    struct Case {
        const char* what;
        // Changes the file at path (whose content is `original`) and
        // returns what it must hold afterwards; `gone` set when no file
        // must be left at path.
        std::function<std::string(const std::string& path, const std::string& original)> change;
        std::string renamedTo;
        bool gone = false;
    };
    const Case cases[] = {
        {"appended to",
         [](const std::string& path, const std::string& original) {
             const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
             std::string expected = original;
             for (int i = 0; i < 4; ++i) {
                 const std::string piece = Pattern(5, uint64_t(i) * kMiB, kMiB);
                 EXPECT_EQ(write(fd, piece.data(), piece.size()), ssize_t(piece.size()));
                 expected += piece;
                 usleep(10000);
             }
             EXPECT_EQ(fsync(fd), 0);
             close(fd);
             return expected;
         },
         "", false},
        {"overwritten in places",
         [](const std::string& path, const std::string& original) {
             const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
             std::string expected = original;
             for (const uint64_t at : {uint64_t(0), kSize / 2 + 4096 * 3, kSize - kMiB}) {
                 const std::string piece = Pattern(6, at, kMiB);
                 EXPECT_EQ(pwrite(fd, piece.data(), piece.size(), off_t(at)), ssize_t(piece.size()));
                 expected.replace(size_t(at), piece.size(), piece);
                 usleep(10000);
             }
             EXPECT_EQ(fsync(fd), 0);
             close(fd);
             return expected;
         },
         "", false},
        {"truncated",
         [](const std::string& path, const std::string& original) {
             EXPECT_EQ(truncate(path.c_str(), off_t(kSize / 4 + 1000)), 0);
             return original.substr(0, size_t(kSize / 4 + 1000));
         },
         "", false},
        {"renamed",
         [](const std::string& path, const std::string& original) {
             EXPECT_EQ(rename(path.c_str(), (path.substr(0, path.rfind('/') + 1) + "renamed.bin").c_str()), 0);
             return original;
         },
         "renamed.bin", false},
        {"deleted",
         [](const std::string& path, const std::string&) {
             EXPECT_EQ(unlink(path.c_str()), 0);
             return std::string();
         },
         "",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoopImage img("ext4", 384);
        REQUIRE_IMAGE(img);
        ASSERT_NO_FATAL_FAILURE(WriteIntoHoles(img, {{target, kSize}}, 512 << 10, 128 * kMiB));
        std::string original;
        ASSERT_TRUE(ReadWholeFile(img.Path(target), original));
        const State before = Capture(img);
        ASSERT_TRUE(img.Remount());

        const auto start = img.Extents(target);
        ToolProcess tool(kTool, {"defrag", img.Mount()});
        std::string expected;
        bool changed = false, movingWhenDone = false;
        tool.WaitFor([&](const std::string&) { return changed; }, 120s, [&] {
            // A fifth of the file in its new place: the change lands in
            // the middle of the move.
            if (!Moving(tool.Pid(), img.Path(target), img.Mount()) ||
                BytesMoved(start, img.Extents(target)) < kSize / 5)
                return;
            expected = c.change(img.Path(target), original);
            changed = true;
            movingWhenDone = Moving(tool.Pid(), img.Path(c.renamedTo.empty() ? target : c.renamedTo),
                                    img.Mount());
        });
        ASSERT_TRUE(changed) << "the move was never seen under way\n" << tool.Err();
        std::string key = std::string("still-moving-after-") + c.what;
        std::replace(key.begin(), key.end(), ' ', '-');
        RecordProperty(key, movingWhenDone ? "yes" : "no");
        const int status = tool.Wait(120s);
        EXPECT_TRUE(status == 0 || status == 3) << tool.Err();

        const std::string now = c.renamedTo.empty() ? target : c.renamedTo;
        std::string content;
        if (c.gone) {
            EXPECT_FALSE(ReadWholeFile(img.Path(target), content));
        } else {
            ASSERT_TRUE(ReadWholeFile(img.Path(now), content));
            EXPECT_EQ(content.size(), expected.size());
            EXPECT_TRUE(content == expected) << "the content is what the writer left";
            EXPECT_TRUE(Reported(tool.Err(), img.Path(target))) << "moved or skipped with a reason\n" << tool.Err();
        }
        if (!c.renamedTo.empty()) {
            EXPECT_FALSE(ReadWholeFile(img.Path(target), content));
        }
        ExpectCleanAndUnchanged(img, before, {target, c.renamedTo});
        if (!c.gone) {
            ASSERT_TRUE(ReadWholeFile(img.Path(now), content));
            EXPECT_TRUE(content == expected) << "the same after a remount";
        }
    }
}

// xfs and btrfs: the tool killed at several moments of a defragmentation.
// The kernel's own transactions (the extent swap, btrfs's copy on write)
// leave each file whole, either as it was or moved; the file system checks
// clean, the engine's donor files are gone, and the next run finishes.
TEST(Faults, KilledDuringAnXfsOrBtrfsDefragmentationLosesNothing)
{
    struct Case {
        const char* type;
        int sizeMiB;
        const char* check;
    };
    std::string skipped;
    int ran = 0;
    for (const Case c : {Case{"xfs", 512, "xfs_repair -n "}, Case{"btrfs", 512, "btrfs check --readonly "}}) {
        SCOPED_TRACE(c.type);
        LoopImage img(c.type, c.sizeMiB);
        if (!img.Skip().empty()) {
            skipped += img.Skip() + "\n";
            continue;
        }
        ++ran;
        std::vector<std::string> names;
        for (int i = 0; i < 6; ++i)
            names.push_back("f" + std::to_string(i));
        img.WriteInterleaved(names, 400, 65536);
        const auto sums = img.Checksums();
        for (const int afterMs : {0, 150, 600}) {
            SCOPED_TRACE("killed " + std::to_string(afterMs) + " ms into the defragmentation");
            ASSERT_TRUE(img.Remount());
            ToolProcess tool(kTool, {"defrag", img.Mount()});
            ASSERT_TRUE(tool.WaitFor([](const std::string& err) { return err.find("phase: Defragmentation") != std::string::npos; },
                                     60s))
                << tool.Err();
            std::this_thread::sleep_for(std::chrono::milliseconds(afterMs));
            tool.Kill(SIGKILL);
            ASSERT_FALSE(tool.Running());
            std::string out;
            ASSERT_TRUE(img.Unmount());
            EXPECT_EQ(Shell(std::string(c.check) + img.Image(), &out), 0) << out;
            ASSERT_TRUE(img.Remount());
            EXPECT_EQ(img.Checksums(), sums);
            Shell("ls -a " + img.Mount(), &out);
            EXPECT_EQ(out.find(".vantorel-donor-"), std::string::npos) << out;
        }
        // Every file had 400 pieces. xfs makes each whole but perhaps one;
        // btrfs rewrites into whatever free space the killed runs left,
        // which may lie in two chunks, so a file may end in two pieces, and
        // when the killed runs already left it so, this run finds nothing
        // it can better (exit 3, the file skipped with that reason).
        std::string out, err;
        const int status = RunTool(kTool, {"defrag", img.Mount()}, &out, &err, 5min);
        const bool btrfs = std::string(c.type) == "btrfs";
        EXPECT_TRUE(status == 0 || (btrfs && status == 3 && err.find(": skipped: ") != std::string::npos))
            << status << "\n" << out << err;
        std::string list;
        ASSERT_EQ(RunTool(kTool, {"analyze", "--list", img.Mount()}, &list, &err), 0) << err;
        int fragmentedFiles = 0;
        size_t seen = 0;
        for (const std::string& line : Split(list, '\n')) {
            const size_t tab = line.find('\t');
            if (tab == std::string::npos || line.substr(tab + 1) == img.Mount())
                continue;
            const int fragments = std::atoi(line.c_str());
            seen += line.compare(tab + 1, img.Mount().size() + 2, img.Mount() + "/f") == 0;
            EXPECT_LE(fragments, 2) << line << "\n" << out << err;
            fragmentedFiles += fragments > 1;
        }
        EXPECT_EQ(seen, names.size()) << list;
        if (!btrfs) {
            EXPECT_LE(fragmentedFiles, 1) << list << out << err;
        }
        EXPECT_EQ(img.Checksums(), sums);
        ASSERT_TRUE(img.Unmount());
        EXPECT_EQ(Shell(std::string(c.check) + img.Image(), &out), 0) << out;
    }
    if (ran == 0)
        GTEST_SKIP() << skipped;
}
