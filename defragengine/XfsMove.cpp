// Defragmentation of one xfs file: a donor file of the same file system is
// allocated in as few pieces as the free space allows, filled with the
// file's data, and the kernel then exchanges the two files' extents in one
// logged transaction, refusing when the file changed since its data was
// read. Until the exchange the file is untouched; after it the donor holds
// the old extents and is freed when it is closed (it has no name, so a
// killed run leaves nothing behind either, but for the moment between its
// creation and its unlinking).

#include "defragengine/Movers.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <linux/falloc.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace vtengine {
namespace {

// The exchange ioctls of xfs, as the kernel's uapi documents them
// (ioctl_xfs_commit_range(2), xfs_fs.h); the installed headers lack them.
struct XfsCommitRange {
    int32_t file1_fd;
    uint32_t pad;
    uint64_t file1_offset;
    uint64_t file2_offset;
    uint64_t length;
    uint64_t flags;
    uint64_t file2_freshness[6]; // filled by XFS_IOC_START_COMMIT
};
static_assert(sizeof(XfsCommitRange) == 88);
#define VT_XFS_IOC_START_COMMIT _IOR('X', 130, XfsCommitRange)
#define VT_XFS_IOC_COMMIT_RANGE _IOW('X', 131, XfsCommitRange)
constexpr uint64_t kXfsExchangeToEof = 1ull << 0;
constexpr uint64_t kXfsExchangeDsync = 1ull << 1;

// The older extent swap with its change check: the file's bulkstat (xfs_fs.h,
// struct xfs_bstat), compared by the kernel with the file's state at the swap.
struct XfsBstime {
    int64_t tv_sec; // time_t
    int32_t tv_nsec;
    int32_t pad;
};
struct XfsBstat {
    uint64_t bs_ino;
    uint16_t bs_mode;
    uint16_t bs_nlink;
    uint32_t bs_uid;
    uint32_t bs_gid;
    uint32_t bs_rdev;
    int32_t bs_blksize;
    int64_t bs_size;
    XfsBstime bs_atime, bs_mtime, bs_ctime;
    int64_t bs_blocks;
    uint32_t bs_xflags;
    int32_t bs_extsize;
    int32_t bs_extents;
    uint32_t bs_gen;
    uint16_t bs_projid_lo;
    uint16_t bs_forkoff;
    uint16_t bs_projid_hi;
    uint16_t bs_sick;
    uint16_t bs_checked;
    unsigned char bs_pad[2];
    uint32_t bs_cowextsize;
    uint32_t bs_dmevmask;
    uint16_t bs_dmstate;
    uint16_t bs_aextents;
};
static_assert(sizeof(XfsBstat) == 136);
struct XfsFsopBulkreq {
    uint64_t* lastip;
    int32_t icount;
    void* ubuffer;
    int32_t* ocount;
};
struct XfsSwapext {
    int64_t sx_version;
    int64_t sx_fdtarget;
    int64_t sx_fdtmp;
    int64_t sx_offset;
    int64_t sx_length;
    char sx_pad[16];
    XfsBstat sx_stat;
};
#define VT_XFS_IOC_FSBULKSTAT_SINGLE _IOWR('X', 102, XfsFsopBulkreq)
#define VT_XFS_IOC_SWAPEXT _IOWR('X', 109, XfsSwapext)
constexpr int64_t kXfsSxVersion = 0;

// Copies the file's data into the donor at the same offsets: only what
// SEEK_DATA finds, so holes and unwritten ranges stay as they are.
bool CopyData(MoveContext& ctx, int from, int to, off_t size, bool& stopped)
{
    std::vector<char> buffer(1 << 20);
    for (off_t at = lseek(from, 0, SEEK_DATA); at >= 0 && at < size;) {
        off_t end = lseek(from, at, SEEK_HOLE);
        if (end < 0)
            return false;
        end = std::min(end, size);
        while (at < end) {
            if (ctx.stopping()) {
                stopped = true;
                return false;
            }
            const ssize_t n = pread(from, buffer.data(), size_t(std::min<off_t>(end - at, off_t(buffer.size()))), at);
            if (n <= 0)
                return false;
            for (ssize_t done = 0; done < n;) {
                const ssize_t w = pwrite(to, buffer.data() + done, size_t(n - done), at + done);
                if (w <= 0)
                    return false;
                done += w;
            }
            at += n;
        }
        at = lseek(from, end, SEEK_DATA);
        if (at < 0 && errno != ENXIO)
            return false;
    }
    return true;
}

// The donor: a new file beside the mount point's root, unlinked at once, so
// that the kernel frees it with its last descriptor (the extent swap does
// not take a file made unnamed with O_TMPFILE).
int OpenDonor(int rootFd)
{
    static unsigned serial = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name =
            ".vantorel-donor-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
        const int fd = openat(rootFd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            unlinkat(rootFd, name.c_str(), 0);
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    errno = EEXIST;
    return -1;
}

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

} // namespace

MoveOutcome MoveXfsFile(MoveContext& ctx, Item& item, int fd, const std::vector<ClusterRun>& before)
{
    auto skip = [&](const std::string& why) {
        ctx.skip(why);
        return MoveOutcome::Skipped;
    };
    auto fail = [&](int err) {
        ctx.failure = std::strerror(err);
        return MoveOutcome::Failed;
    };
    fsxattr fa{};
    if (ioctl(fd, FS_IOC_FSGETXATTR, &fa) == 0) {
        if (fa.fsx_xflags & FS_XFLAG_REALTIME)
            return skip("the file is on the realtime device, which this defragmentation does not reach");
        if (fa.fsx_xflags & FS_XFLAG_IMMUTABLE)
            return skip("the file is immutable");
        if (fa.fsx_xflags & FS_XFLAG_APPEND)
            return skip("the file is append-only");
    }
    struct stat st {};
    if (fstat(fd, &st) != 0)
        return skip(std::strerror(errno));
    const int64_t cb = ctx.clusterBytes;
    const int64_t endCluster = (int64_t(st.st_size) + cb - 1) / cb;
    // The allocated ranges within the file's size, logically adjacent runs
    // joined: the donor gets the same ranges, so holes stay holes.
    std::vector<ClusterRun> ranges;
    int64_t dataClusters = 0;
    for (ClusterRun r : before) {
        if (r.vcn >= endCluster)
            continue;
        r.clusters = std::min(r.clusters, endCluster - r.vcn);
        dataClusters += r.clusters;
        if (!ranges.empty() && ranges.back().vcn + ranges.back().clusters == r.vcn)
            ranges.back().clusters += r.clusters;
        else
            ranges.push_back(r);
    }
    const int32_t fragmentsBefore = CountFragments(before);
    struct statvfs vfs {};
    fstatvfs(fd, &vfs);
    if (int64_t(vfs.f_bavail) * int64_t(vfs.f_frsize) < (dataClusters + 64) * cb)
        return skip("not enough free space for a contiguous copy");

    const int donor = OpenDonor(ctx.rootFd);
    if (donor < 0) {
        if (FileSystemFailed(errno))
            return fail(errno);
        return skip(std::strerror(errno));
    }
    auto finish = [&](MoveOutcome o) {
        close(donor);
        return o;
    };
    if (ftruncate(donor, st.st_size) != 0)
        return finish(FileSystemFailed(errno) ? fail(errno) : skip(std::strerror(errno)));
    for (const ClusterRun& r : ranges) {
        if (fallocate(donor, FALLOC_FL_KEEP_SIZE, off_t(r.vcn * cb), off_t(r.clusters * cb)) != 0) {
            if (FileSystemFailed(errno))
                return finish(fail(errno));
            return finish(skip(errno == ENOSPC ? std::string("not enough free space for a contiguous copy")
                                               : std::string(std::strerror(errno))));
        }
    }
    std::vector<ClusterRun> donorRuns;
    if (!ctx.readRuns(donor, donorRuns, false, nullptr) || donorRuns.empty() ||
        CountFragments(donorRuns) >= fragmentsBefore)
        return finish(skip("the free space is too scattered to hold it in fewer pieces"));

    // The file's state before its data is read: the exchange happens only
    // if it is still the same then. The exchange of ranges needs a kernel
    // of 6.13 or later and a file system made with the exchange feature;
    // elsewhere the older extent swap compares the file's bulkstat.
    XfsCommitRange commit{};
    XfsSwapext swap{};
    if (ctx.xfsExchange != 0 && ioctl(fd, VT_XFS_IOC_START_COMMIT, &commit) != 0) {
        if (errno != ENOTTY && errno != EOPNOTSUPP && errno != EINVAL)
            return finish(FileSystemFailed(errno) ? fail(errno) : skip(std::strerror(errno)));
        ctx.xfsExchange = 0;
    }
    // The swap compares the change and modification times of this record
    // with the file's; where bulkstat gives no record they come from fstat,
    // taken before the data was read as well.
    uint64_t ino = uint64_t(st.st_ino);
    int32_t count = 0;
    XfsFsopBulkreq req{&ino, 1, &swap.sx_stat, &count};
    if (ioctl(fd, VT_XFS_IOC_FSBULKSTAT_SINGLE, &req) != 0 || swap.sx_stat.bs_ino != ino) {
        swap.sx_stat = XfsBstat{};
        swap.sx_stat.bs_ino = ino;
        swap.sx_stat.bs_size = int64_t(st.st_size);
    }
    // Always the times of the fstat above, so that the check is never
    // against a record of an older state.
    swap.sx_stat.bs_ctime = {int64_t(st.st_ctim.tv_sec), int32_t(st.st_ctim.tv_nsec), 0};
    swap.sx_stat.bs_mtime = {int64_t(st.st_mtim.tv_sec), int32_t(st.st_mtim.tv_nsec), 0};
    bool stopped = false;
    if (!CopyData(ctx, fd, donor, st.st_size, stopped)) {
        if (stopped)
            return finish(MoveOutcome::Stop);
        if (FileSystemFailed(errno))
            return finish(fail(errno));
        return finish(skip(errno == ENOSPC ? std::string("not enough free space for a contiguous copy")
                                           : std::string(std::strerror(errno))));
    }
    if (fsync(donor) != 0)
        return finish(FileSystemFailed(errno) ? fail(errno) : skip(std::strerror(errno)));
    posix_fadvise(donor, 0, 0, POSIX_FADV_DONTNEED);
    if (ctx.stopping())
        return finish(MoveOutcome::Stop);

    int rc = -1;
    errno = EOPNOTSUPP;
    if (ctx.xfsExchange != 0) {
        commit.file1_fd = donor;
        commit.file1_offset = commit.file2_offset = 0;
        commit.length = uint64_t(st.st_size);
        commit.flags = kXfsExchangeToEof | kXfsExchangeDsync;
        rc = ioctl(fd, VT_XFS_IOC_COMMIT_RANGE, &commit);
        if (rc == 0)
            ctx.xfsExchange = 1;
        else if (errno == EOPNOTSUPP || errno == ENOTTY)
            ctx.xfsExchange = 0;
    }
    if (ctx.xfsExchange == 0) {
        swap.sx_version = kXfsSxVersion;
        swap.sx_fdtarget = fd;
        swap.sx_fdtmp = donor;
        swap.sx_offset = 0;
        swap.sx_length = int64_t(st.st_size);
        rc = ioctl(fd, VT_XFS_IOC_SWAPEXT, &swap);
    }
    if (rc != 0) {
        const int err = errno;
        if (FileSystemFailed(err))
            return finish(fail(err));
        if (err == EBUSY)
            return finish(skip("the file changed during the move; it was left as it was"));
        if (err == ENOSPC)
            return finish(skip("not enough free space for a contiguous copy"));
        return finish(skip(std::string("the kernel refused the extent exchange: ") + std::strerror(err)));
    }
    // The file's times stay what they were.
    struct stat now {};
    if (fstat(fd, &now) == 0 && (!SameTime(now.st_mtim, st.st_mtim) || !SameTime(now.st_atim, st.st_atim))) {
        const timespec times[2] = {st.st_atim, st.st_mtim};
        futimens(fd, times);
    }
    if (fsync(fd) != 0 && FileSystemFailed(errno))
        return finish(fail(errno));
    ctx.moved(dataClusters, before.front().lcn, donorRuns.front().lcn);
    (void)item;
    return finish(MoveOutcome::Moved);
}

} // namespace vtengine
