// The drive list over a fake machine, and once over the real one.

#include "core/uFormat.h"
#include "scan/uDriveList.h"
#include "platform/Drives.h"
#include "defragengine/LoopImage.h"
#include "platform/linux/DriveMedia.h"
#include "platform/linux/LinuxDrives.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>

using namespace platform;

namespace {

// One fake volume's answers. The defaults describe a fixed ext4 drive whose volume and space can
// both be read, so a test changes only the field it probes.
struct FakeDrive {
    uint32_t type = kDriveFixed;
    std::string name = "Disk";
    std::string fileSystem = "ext4";
    bool volumeReadable = true;
    bool spaceReadable = true;
    uint64_t total = 1000, freeAvailable = 500, totalFree = 500;
    int icon = 0;
};

// Registers itself through SetDrives when built and clears the registration when destroyed.
// BuildDriveList in these tests therefore reads from the fake only while it is alive on the test's
// stack.
class FakeDrives : public IDrives {
public:
    FakeDrives() { SetDrives(this); }
    ~FakeDrives() override { SetDrives(nullptr); }

    // Root paths paired with their fakes. MountedRoots reports them in this order, and At returns
    // the first match if a root appears twice.
    std::vector<std::pair<std::string, FakeDrive>> drives;

    std::vector<std::string> MountedRoots() override
    {
        std::vector<std::string> r;
        for (auto& d : drives) r.push_back(d.first);
        return r;
    }
    // Linear search by root. An unknown root throws runtime_error, which fails the test instead of
    // producing made-up answers.
    const FakeDrive& At(const std::string& root)
    {
        for (auto& d : drives)
            if (d.first == root) return d.second;
        throw std::runtime_error("no drive " + root);
    }
    uint32_t DriveKind(const std::string& root) override { return At(root).type; }
    // Always succeeds, returning the fake's name and icon unchanged. Trimming and fallbacks are
    // therefore left to the list builder.
    bool ShownName(const std::string& root, std::string* name, int* icon) override
    {
        *name = At(root).name;
        *icon = At(root).icon;
        return true;
    }
    // Reports failure and leaves both outputs untouched when volumeReadable is off. The label is
    // always blank here.
    bool FileSystemOf(const std::string& root, std::string* label, std::string* fs) override
    {
        if (!At(root).volumeReadable) return false;
        *label = "";
        *fs = At(root).fileSystem;
        return true;
    }
    // When spaceReadable is off it returns false without writing any output, which the test uses
    // to exercise the unknown-space path.
    bool Space(const std::string& root, uint64_t* avail, uint64_t* total, uint64_t* totalFree) override
    {
        const FakeDrive& d = At(root);
        if (!d.spaceReadable) return false;
        *avail = d.freeAvailable;
        *total = d.total;
        *totalFree = d.totalFree;
        return true;
    }
    // The fake has no icon images and returns null.
    const SystemImageList* IconList(int) override { return nullptr; }
};

// The list starts with three default items and the count with -1, so the test can see that
// BuildDriveList replaces both rather than appending to or keeping them.
TDriveList Build(int32_t& count)
{
    TDriveList list(3); // stale entries are dropped
    count = -1;
    BuildDriveList(list, count);
    return list;
}

} // namespace

// Removable, remote, empty file system, unreadable volume and whitespace-only file system are each
// excluded. A single plain fixed drive added afterwards is the only one listed.
TEST(DriveList, OnlyFixedDrivesWithAFileSystem)
{
    FakeDrives m;
    FakeDrive removable, remote, unformatted, unreadable, blankFs;
    removable.type = kDriveRemovable;
    remote.type = kDriveRemote;
    unformatted.fileSystem = "";
    unreadable.volumeReadable = false;
    // A file system name of only blanks counts as none; the expected list below is empty.
    blankFs.fileSystem = " \t";
    m.drives = {{"/a/", removable}, {"/b/", remote}, {"/c/", unformatted}, {"/d/", unreadable},
                {"/e/", blankFs}};
    int32_t count;
    EXPECT_TRUE(Build(count).empty());
    EXPECT_EQ(count, 0);

    // A default FakeDrive is fixed with ext4, so only its name needs setting.
    FakeDrive next;
    next.name = "Next";
    m.drives.push_back({"/f/", next});
    // Building again starts from Build's three stale items; the first result must not leak into
    // this one.
    TDriveList list = Build(count);
    ASSERT_EQ(count, 1);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].RootPath, "/f/");
    EXPECT_EQ(list[0].DisplayName, "Next");
}

// Twenty-six roots keep their order, their icon index is passed through, every item starts
// selected, and all fragmentation counters start at zero.
TEST(DriveList, AllRootsInOrderTickedAndZeroed)
{
    FakeDrives m;
    for (char c = 'A'; c <= 'Z'; ++c) {
        FakeDrive d;
        d.name = std::string(1, c);
        d.icon = c - 'A';
        m.drives.push_back({std::string("/") + c + "/", d});
    }
    int32_t count;
    TDriveList list = Build(count);
    ASSERT_EQ(count, 26);
    for (int i = 0; i < 26; ++i) {
        EXPECT_EQ(list[i].DisplayName, std::string(1, char('A' + i)));
        EXPECT_EQ(list[i].IconIndex, i);
        EXPECT_TRUE(list[i].Selected);
        EXPECT_EQ(list[i].CheckState, 4);
        EXPECT_EQ(list[i].AnalysisTotal, 0);
        EXPECT_EQ(list[i].FragmentedFiles, 0);
        EXPECT_EQ(list[i].DefragFragmentedFiles, 0);
        EXPECT_EQ(list[i].Fragments, 0);
    }
}

// Display names and file systems are trimmed. The free percent is taken from the space available
// rather than total free, and halves round to even. For example, 125 of 1000 is 12.5 and gives 12,
// while 135 of 1000 is 13.5 and gives 14.
TEST(DriveList, NamesTrimmedSpaceAndPercentages)
{
    FakeDrives m;
    struct Case {
        const char* root;
        uint64_t total, avail, totalFree;
        int percent;
        const char* totalText;
        const char* freeText;
    } cases[] = {
        {"/half-down/", 1000, 125, 125, 12, "0.98 KB", "125 Bytes"}, // 12.5 %
        {"/half-up/", 1000, 135, 135, 14, "0.98 KB", "135 Bytes"},   // 13.5 %
        {"/full/", 10737418240ULL, 0, 0, 0, "10 GB", "0 Bytes"},
        {"/quota/", 10737418240ULL, 1073741824ULL, 5368709120ULL, 10, "10 GB", "1 GB"},
        {"/empty/", 2000398934016ULL, 2000398934016ULL, 2000398934016ULL, 100, "1.82 TB", "1.82 TB"},
    };
    for (const auto& c : cases) {
        FakeDrive d;
        // Leading blank and tab, a control character and a trailing blank around the name; the
        // expected display name is just "Data".
        d.name = " \t Data\x01 ";
        d.fileSystem = "  xfs\n";
        d.total = c.total;
        d.freeAvailable = c.avail;
        d.totalFree = c.totalFree;
        m.drives.push_back({c.root, d});
    }
    // An unreadable space query still lists the drive, with zero size text and zero percent. A
    // blank name falls back to the root path.
    FakeDrive broken, nameless;
    broken.spaceReadable = false;
    nameless.name = "  ";
    m.drives.push_back({"/broken/", broken});
    m.drives.push_back({"/nameless/", nameless});
    int32_t count;
    TDriveList list = Build(count);
    // Five cases plus broken and nameless make seven, listed in insertion order, so broken is
    // index 5 and nameless is index 6.
    ASSERT_EQ(count, 7);
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(list[i].DisplayName, "Data") << cases[i].root;
        EXPECT_EQ(list[i].FileSystem, "xfs");
        EXPECT_EQ(list[i].FreePercent, cases[i].percent) << cases[i].root;
        EXPECT_EQ(list[i].TotalSizeText, FormatSize(int64_t(cases[i].total)));
        EXPECT_EQ(list[i].FreeSizeText, FormatSize(int64_t(cases[i].avail)));
    }
    EXPECT_EQ(list[5].TotalSizeText, FormatSize(0)) << "space unknown";
    EXPECT_EQ(list[5].FreePercent, 0);
    EXPECT_EQ(list[6].DisplayName, "/nameless/") << "no display name: the root";
}

// Parses a hand-written mountinfo text and checks which mounts survive ListedMounts, how display
// names are formed, and how each kind of mount maps to a drive type.
TEST(LinuxDrives, MountTableRules)
{
    using namespace platform::linux_backend;
    using platform::mounts::Mount;
    // A mountinfo text read by the same library as the machine's own table.
    const std::string text =
        "27 1 254:0 / / rw - ext4 /dev/vda rw\n"
        "21 27 0:20 / /proc rw - proc proc rw\n"
        "40 27 7:0 / /mnt/img\\040one rw - ext4 /dev/loop0 rw\n"
        "41 27 254:0 /srv /bind rw - ext4 /dev/vda rw\n"
        "42 27 7:1 / /a rw - vfat /dev/loop1 rw\n"
        "43 27 7:1 / /a rw - vfat /dev/loop1 rw\n"
        "44 27 7:2 / /over rw - ext4 /dev/loop2 rw\n"
        "45 44 7:3 / /over rw - xfs /dev/loop3 rw\n"
        "46 27 7:4 / /deep/down rw - ext4 /dev/loop4 rw\n"
        "47 27 7:5 / /deep rw - ext4 /dev/loop5 rw\n"
        "garbage line\n";
    // mkstemp replaces the XXXXXX in place, so file then holds the real path for ReadMountTable
    // and unlink.
    char file[] = "/tmp/vantorel-mountinfo-XXXXXX";
    const int fd = mkstemp(file);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
    close(fd);
    std::string error;
    // The trailing garbage line must not produce an error; the expected error is empty.
    const std::vector<Mount> table = platform::mounts::ReadMountTable(file, &error);
    // The table is already in memory, so the file is removed straight away.
    unlink(file);
    EXPECT_EQ(error, "");
    // The result is sorted by target. The two identical /a lines yield one entry, the \040 escape
    // decodes to a blank, and the proc mount is still kept at this step.
    auto listed = ListedMounts(table);
    std::vector<std::string> points;
    for (auto& e : listed) points.push_back(e.target + " " + e.fsType);
    // /bind is a folder of the root file system; /over's ext4 and /deep/down
    // are hidden under later mounts.
    EXPECT_EQ(points, (std::vector<std::string>{"/ ext4", "/a vfat", "/deep ext4", "/mnt/img one ext4",
                                                "/over xfs", "/proc proc"}));
    // Without a label, the name is the last path component, or "Root" for "/". A newline becomes a
    // blank in both the name and the path.
    EXPECT_EQ(DisplayNameOf("/", ""), "Root (/)");
    EXPECT_EQ(DisplayNameOf("/home", ""), "home (/home)");
    EXPECT_EQ(DisplayNameOf("/data", "Backup"), "Backup (/data)");
    EXPECT_EQ(DisplayNameOf("/mnt/two\nlines", ""), "two lines (/mnt/two lines)");

    // Comma operators set several fields per statement. Only the fields DriveTypeOf reads are
    // filled.
    Mount tmp, nfs, cd, overlay;
    tmp.fsType = "tmpfs", tmp.source = "tmpfs", tmp.pseudo = true;
    nfs.fsType = "nfs4", nfs.source = "srv:/x", nfs.network = true;
    cd.fsType = "iso9660", cd.source = "/dev/sr0";
    overlay.fsType = "overlay", overlay.source = "overlay", overlay.pseudo = true;
    EXPECT_EQ(DriveTypeOf(tmp), kDriveRamdisk);
    EXPECT_EQ(DriveTypeOf(nfs), kDriveRemote);
    EXPECT_EQ(DriveTypeOf(cd), kDriveCdrom);
    EXPECT_EQ(DriveTypeOf(overlay), kDriveNoRootDir);
}

// Builds the real list and compares its first item with what statvfs and FileSystemOf report for
// "/".
TEST(LinuxDrives, RealMachineListsTheRootFileSystem)
{
    // On this machine "/" is a local block device; where it is not (a
    // container's overlay), it is rightly not listed.
    struct statvfs st;
    ASSERT_EQ(statvfs("/", &st), 0);
    // DriveKind is asked through the live Drives() backend, not a fake.
    if (Drives().DriveKind("/") != kDriveFixed)
        GTEST_SKIP() << "the root file system here is not a local block device";
    int32_t count = 0;
    TDriveList list;
    BuildDriveList(list, count);
    ASSERT_GE(count, 1);
    EXPECT_EQ(list[0].RootPath, "/");
    // Only the suffix is fixed; the part before it depends on the machine's label or fallback
    // name.
    EXPECT_EQ(list[0].DisplayName.substr(list[0].DisplayName.size() - 4), " (/)");
    std::string fs;
    std::string label;
    Drives().FileSystemOf("/", &label, &fs);
    EXPECT_EQ(list[0].FileSystem, fs);
    EXPECT_FALSE(fs.empty());
    // f_blocks is counted in f_frsize units, so their product is the size in bytes that FormatSize
    // should render. It is also expected to exceed 16 MiB.
    const int64_t total = int64_t(st.f_blocks) * int64_t(st.f_frsize);
    EXPECT_EQ(list[0].TotalSizeText, FormatSize(total));
    EXPECT_GT(total, 16 * 1048576LL);
    EXPECT_LE(list[0].FreePercent, 100);
}

// Creates, formats with the label VTDATA and loop-mounts a 64 MB image through the shell. If any
// step fails, the temporary folder is removed and the test is skipped.
TEST(LinuxDrives, LoopMountedImageIsListedWithItsLabel)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to mount an image";
    char dir[] = "/tmp/vantorel-loop-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    const std::string d = dir, img = d + "/disk.img", mnt = d + "/mnt";
    const std::string setup = "truncate -s 64M " + img + " && mkfs.ext4 -q -L VTDATA " + img +
                              " && mkdir " + mnt + " && mount -o loop " + img + " " + mnt;
    if (std::system((setup + " 2>/dev/null").c_str()) != 0) {
        std::system(("rm -rf " + d).c_str());
        GTEST_SKIP() << "no loop device available";
    }
    int32_t count = 0;
    TDriveList list;
    BuildDriveList(list, count);
    // Unmounting right after building the list means a failing assertion below cannot leave the
    // image mounted.
    std::system(("umount " + mnt + " && rm -rf " + d).c_str());
    const TDriveListItem* found = nullptr;
    for (const auto& item : list)
        if (item.RootPath == mnt + "/")
            found = &item;
    ASSERT_TRUE(found) << "the loop-mounted image is a fixed drive";
    EXPECT_EQ(found->DisplayName, "VTDATA (" + mnt + ")");
    EXPECT_EQ(found->FileSystem, "ext4");
    // A 64 MB image is expected to be shown in MB.
    EXPECT_NE(found->TotalSizeText.find(" MB"), std::string::npos) << found->TotalSizeText;
    // A freshly formatted file system is mostly empty, so more than half of it is free.
    EXPECT_GT(found->FreePercent, 50);
}

namespace {

// Mounts made by a test on top of its loop images, undone in reverse order.
class ExtraMounts {
public:
    // Unmounts in reverse order so that mounts stacked on top, such as a tmpfs over a folder
    // holding another mount, come off before the ones beneath them. A busy mount falls back to a
    // lazy detach.
    ~ExtraMounts()
    {
        for (auto it = paths_.rbegin(); it != paths_.rend(); ++it)
            if (umount2(it->c_str(), 0) != 0)
                umount2(it->c_str(), MNT_DETACH);
    }
    // The target is recorded only after mount succeeds, so the destructor never unmounts a path
    // this object did not mount.
    bool Add(const std::string& source, const std::string& target, const char* type, unsigned long flags)
    {
        if (mount(source.c_str(), target.c_str(), type, flags, nullptr) != 0) {
            ADD_FAILURE() << "mount " << source << " on " << target << ": " << std::strerror(errno);
            return false;
        }
        paths_.push_back(target);
        return true;
    }

private:
    std::vector<std::string> paths_;
};

// Returns the first item with that root path, or null when it is not listed.
const TDriveListItem* Listed(const TDriveList& list, const std::string& root)
{
    for (const auto& item : list)
        if (item.RootPath == root)
            return &item;
    return nullptr;
}

// Drops the last path component, e.g. "/x/y/data" gives "/x/y". A path without '/' comes back
// whole, because rfind yields npos.
std::string Folder(const std::string& path)
{
    return path.substr(0, path.rfind('/'));
}

} // namespace

// Layouts of real mounts in the test's own mount namespace, read through the
// same library as on a user's machine, checked against what the list shows
// and against findmnt --real.
TEST(LinuxDrives, MountLayoutsOfLoopImages)
{
    // Five 64 MB ext4 images. The whole test is skipped if any of them reports a reason it could
    // not be made.
    LoopImage data("ext4", 64), twice("ext4", 64), under("ext4", 64), deep("ext4", 64), odd("ext4", 64);
    for (const LoopImage* image : {&data, &twice, &under, &deep, &odd})
        if (!image->Skip().empty())
            GTEST_SKIP() << image->Skip();
    // Labels: blanks around and inside, non-ASCII letters.
    struct Label {
        LoopImage* image;
        const char* label;
    } labels[] = {{&data, " Mes données "}, {&odd, "Ω two  words"}};
    // e2label runs on an unmounted image, so each image is unmounted, relabelled, then mounted
    // again. The label sits in single quotes in the shell command to keep its blanks.
    for (const Label& l : labels) {
        std::string out;
        ASSERT_TRUE(l.image->Unmount());
        ASSERT_EQ(Shell("e2label " + l.image->Image() + " '" + l.label + "'", &out), 0) << out;
        ASSERT_TRUE(l.image->Remount()) << l.image->MountOutput();
    }

    ExtraMounts extra;
    // The extra mount points are created under the parent folder of data's mount.
    const std::string base = Folder(data.Mount());
    // A bind mount of a folder of `data` at a shorter path, sorting first.
    ASSERT_EQ(mkdir((data.Mount() + "/sub").c_str(), 0755), 0);
    const std::string bind = base + "/b";
    ASSERT_EQ(mkdir(bind.c_str(), 0755), 0);
    // Binding a subfolder of data must not list data a second time; the case below expects the
    // bind target to be absent.
    ASSERT_TRUE(extra.Add(data.Mount() + "/sub", bind, nullptr, MS_BIND));
    // `twice` mounted a second time at a shorter path.
    const std::string second = base + "/t";
    ASSERT_EQ(mkdir(second.c_str(), 0755), 0);
    // twice has no label, so at its shorter second path it is expected under the name "t".
    ASSERT_TRUE(extra.Add(twice.Device(), second, "ext4", 0));
    // `under` hidden by a tmpfs on its own path.
    ASSERT_TRUE(extra.Add("tmpfs", under.Mount(), "tmpfs", 0));
    // `deep` mounted below a folder that is then mounted over.
    const std::string cover = base + "/cover", below = cover + "/deep";
    ASSERT_EQ(mkdir(cover.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(below.c_str(), 0755), 0);
    // deep is mounted first and then hidden when a tmpfs is mounted over cover. ExtraMounts undoes
    // these in reverse.
    ASSERT_TRUE(extra.Add(deep.Device(), below, "ext4", 0));
    ASSERT_TRUE(extra.Add("tmpfs", cover, "tmpfs", 0));
    // `odd` also at a mount point with a blank and a newline in its name.
    const std::string oddPath = base + "/with space\nand newline";
    ASSERT_EQ(mkdir(oddPath.c_str(), 0755), 0);
    ASSERT_TRUE(extra.Add(odd.Device(), oddPath, "ext4", 0));
    // Hides odd's own mount, leaving the newline path as its only visible mount.
    ASSERT_TRUE(extra.Add("tmpfs", odd.Mount(), "tmpfs", 0)); // only the odd path shows it

    int32_t count = 0;
    TDriveList list;
    BuildDriveList(list, count);
    // The reported count must match the list's length.
    ASSERT_EQ(size_t(count), list.size());

    struct Case {
        const char* what;
        std::string root;
        bool listed;
        std::string name; // when listed
    } cases[] = {
        {"the file system of the bound folder, at its own mount", data.Mount() + "/", true,
         "Mes données (" + data.Mount() + ")"},
        {"a bind mount of a folder", bind + "/", false, ""},
        {"a file system mounted twice: at the shorter path", second + "/", true, "t (" + second + ")"},
        {"a file system mounted twice: not again at the longer one", twice.Mount() + "/", false, ""},
        {"a file system hidden under a later mount on its path", under.Mount() + "/", false, ""},
        {"a file system below an over-mounted folder", below + "/", false, ""},
        {"a mount point with a blank and a newline, decoded", oddPath + "/", true,
         "Ω two  words (" + base + "/with space and newline)"},
    };
    for (const Case& c : cases) {
        const TDriveListItem* item = Listed(list, c.root);
        EXPECT_EQ(item != nullptr, c.listed) << c.what;
        if (item && c.listed) {
            EXPECT_EQ(item->DisplayName, c.name) << c.what;
            EXPECT_EQ(item->FileSystem, "ext4") << c.what;
            EXPECT_NE(item->TotalSizeText, "0 Bytes") << c.what;
        }
    }
    // Every file system once.
    std::map<std::string, int> seen;
    for (const auto& item : list)
        EXPECT_EQ(++seen[item.RootPath], 1) << item.RootPath;

    // What findmnt --real shows; each listed drive is among its mount points.
    std::string out;
    // findmnt escapes blanks and newlines in targets, so each line is decoded with the same
    // DecodeEscapes before comparison.
    ASSERT_EQ(Shell("findmnt --real --raw --noheadings -o TARGET", &out), 0) << out;
    std::set<std::string> real;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        real.insert(platform::mounts::DecodeEscapes(line));
    for (const auto& item : list) {
        // Root paths end in '/', except "/" itself, while findmnt targets do not, so the slash is
        // dropped before looking the target up.
        const std::string target = item.RootPath == "/" ? "/" : item.RootPath.substr(0, item.RootPath.size() - 1);
        EXPECT_TRUE(real.count(target)) << target << " is not in findmnt --real:\n" << out;
    }

    // The engine asks the same table: the mount on top of a path is found.
    const auto table = platform::mounts::ReadMountTable();
    platform::mounts::Mount top;
    // Under's own path is covered by the tmpfs, which is what must be found there rather than its
    // ext4.
    ASSERT_TRUE(platform::mounts::FindMountAt(table, under.Mount(), &top));
    EXPECT_EQ(top.fsType, "tmpfs");
    ASSERT_TRUE(platform::mounts::FindMountAt(table, oddPath, &top));
    EXPECT_EQ(top.fsType, "ext4");
    EXPECT_EQ(top.source, odd.Device());
}

namespace {

// A folder shaped like /sys for the media of block devices: the devices'
// folders under devices/, reached through dev/block/MAJOR:MINOR,
// class/block/NAME and (for whole disks) block/NAME, as on a real machine.
class SysfsFixture {
public:
    // root_ stays empty if mkdtemp fails; the test asserts it is set before adding devices.
    SysfsFixture()
    {
        char dir[] = "/tmp/vantorel-sysfs-XXXXXX";
        root_ = mkdtemp(dir) ? dir : "";
    }
    // Removes the whole tree, including links and any folders left in place of queue files.
    ~SysfsFixture()
    {
        if (!root_.empty())
            std::system(("rm -rf " + root_).c_str());
    }
    const std::string& Root() const { return root_; }

    // A device folder (relative to devices/) with the queue files given;
    // a value "<dir>" makes a folder in place of the file (unreadable).
    void Device(const std::string& folder, const std::string& majmin, const std::map<std::string, std::string>& queue,
                bool partition = false)
    {
        // name is the last component of the folder, e.g. "sda" for ".../block/sda".
        const std::string dev = root_ + "/devices/" + folder;
        const std::string name = folder.substr(folder.rfind('/') + 1);
        Run("mkdir -p '" + dev + "' '" + root_ + "/dev/block' '" + root_ + "/class/block' '" + root_ + "/block'");
        Write(dev + "/dev", majmin);
        // Partitions get a partition file and, below, no block/NAME link; whole disks get the
        // link.
        if (partition)
            Write(dev + "/partition", "2");
        // The queue folder is created only when there is a queue file to write, so an empty map
        // leaves the device with no queue at all.
        for (const auto& [file, value] : queue) {
            Run("mkdir -p '" + dev + "/queue'");
            if (value == "<dir>")
                Run("mkdir -p '" + dev + "/queue/" + file + "'");
            else
                Write(dev + "/queue/" + file, value);
        }
        // The links are relative, so from root_/dev/block and root_/class/block, "../../devices"
        // resolves to the device folder inside this tree.
        Run("ln -s '../../devices/" + folder + "' '" + root_ + "/dev/block/" + majmin + "'");
        Run("ln -s '../../devices/" + folder + "' '" + root_ + "/class/block/" + name + "'");
        if (!partition)
            Run("ln -s '../devices/" + folder + "' '" + root_ + "/block/" + name + "'");
    }

private:
    // Each shell command must exit with status 0.
    static void Run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }
    static void Write(const std::string& path, const std::string& value)
    {
        // The temporary stream is closed at the end of the statement. The value gets a trailing
        // newline, as sysfs files have.
        std::ofstream(path) << value << "\n";
    }
    std::string root_;
};

} // namespace

// Partitions sit inside their disk's folder and carry no queue, so the cases expect the disk's
// values for them. Unreadable, empty or missing flags read as a hard disk, a granularity that is
// not a number reads as 0 while the discard maximum is kept, and an unknown device reads as all
// zero.
TEST(DriveMedia, ReadFromSysfsTrees)
{
    SysfsFixture sys;
    ASSERT_FALSE(sys.Root().empty());
    sys.Device("pci0000:00/ata1/host0/block/sda", "8:0",
               {{"rotational", "1"}, {"discard_max_bytes", "0"}, {"discard_granularity", "0"}});
    sys.Device("pci0000:00/nvme/nvme0/nvme0n1", "259:0",
               {{"rotational", "0"}, {"discard_max_bytes", "2199023255040"}, {"discard_granularity", "512"}});
    sys.Device("pci0000:00/nvme/nvme0/nvme0n1/nvme0n1p2", "259:2", {}, true);
    sys.Device("pci0000:00/ata1/host0/block/sda/sda1", "8:1", {}, true);
    // The kernel derived these from the devices beneath: an SSD that takes no
    // discards under device-mapper, a loop device over a file that can
    // punch holes.
    sys.Device("virtual/block/dm-0", "253:0",
               {{"rotational", "0"}, {"discard_max_bytes", "0"}, {"discard_granularity", "0"}});
    sys.Device("virtual/block/loop3", "7:3",
               {{"rotational", "0"}, {"discard_max_bytes", "4294966784"}, {"discard_granularity", "4096"}});
    sys.Device("virtual/block/md0", "9:0",
               {{"rotational", "0"}, {"discard_max_bytes", "1048576"}, {"discard_granularity", "not a number"}});
    // Flags that cannot be read: the device counts as a hard disk.
    sys.Device("pci0000:00/ata2/host1/block/sdb", "8:16",
               {{"rotational", "<dir>"}, {"discard_max_bytes", "1073741824"}, {"discard_granularity", "4096"}});
    sys.Device("pci0000:00/ata3/host2/block/sdc", "8:32", {});
    sys.Device("pci0000:00/ata4/host3/block/sdd", "8:48", {{"rotational", ""}});

    struct Case {
        const char* name;
        unsigned major, minor;
        bool solidState;
        uint64_t discardMax, granularity;
    };
    const Case cases[] = {
        {"whole hard disk", 8, 0, false, 0, 0},
        {"partition of a hard disk: its disk's queue", 8, 1, false, 0, 0},
        {"partition of an NVMe SSD: its disk's queue", 259, 2, true, 2199023255040ull, 512},
        {"whole NVMe SSD", 259, 0, true, 2199023255040ull, 512},
        {"device-mapper over an SSD without discards", 253, 0, true, 0, 0},
        {"loop device over a file that punches holes", 7, 3, true, 4294966784ull, 4096},
        {"md device with a granularity that makes no sense", 9, 0, true, 1048576, 0},
        {"rotational flag unreadable", 8, 16, false, 1073741824, 4096},
        {"no queue at all", 8, 32, false, 0, 0},
        {"empty rotational flag", 8, 48, false, 0, 0},
        {"no such device", 8, 64, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture root is passed in place of the machine's own sysfs.
        const DriveMedia m = platform::media::ReadMedia(c.major, c.minor, sys.Root());
        EXPECT_EQ(m.solidState, c.solidState);
        EXPECT_EQ(m.discardMaxBytes, c.discardMax);
        // In every case Discards() must agree with whether the discard maximum is nonzero.
        EXPECT_EQ(m.Discards(), c.discardMax > 0);
        EXPECT_EQ(m.discardGranularity, c.granularity);
    }
}

// The image starts marked non-rotational. Its rotational queue flag is then flipped to 1, which
// must change the media, the list item and its icon, and is finally flipped back.
TEST(DriveMedia, RealLoopDeviceMarkedSolidStateThenRotating)
{
    LoopImage::Options options;
    options.rotational = false;
    LoopImage img("ext4", 32, options);
    if (!img.Skip().empty())
        GTEST_SKIP() << img.Skip();
    const std::string root = img.Mount() + "/";
    // The list is rebuilt on every call so it reflects the current flag. If the image is missing,
    // a failure is recorded and a default item is returned.
    auto listed = [&] {
        int32_t count = 0;
        TDriveList list;
        BuildDriveList(list, count);
        for (const auto& item : list)
            if (item.RootPath == root)
                return item;
        ADD_FAILURE() << "the image is not listed";
        return TDriveListItem();
    };
    DriveMedia m = Drives().MediaOf(root);
    EXPECT_TRUE(m.solidState);
    // The image lies on a file system that punches holes (as /tmp here).
    EXPECT_TRUE(m.Discards()) << "the loop device offers no discards";
    TDriveListItem item = listed();
    EXPECT_TRUE(item.SolidState);
    EXPECT_EQ(item.TrimSupported, m.Discards());
    // Kept so the icon after the flip can be compared with the solid-state one.
    const int ssdIcon = item.IconIndex;

    std::string out;
    ASSERT_TRUE(img.SetQueueFlag("rotational", "1", &out)) << out;
    EXPECT_FALSE(Drives().MediaOf(root).solidState);
    item = listed();
    EXPECT_FALSE(item.SolidState);
    EXPECT_NE(item.IconIndex, ssdIcon);
    // The list's IconIndex values index the iconNames of this image list.
    const platform::SystemImageList* icons = Drives().IconList(2);
    ASSERT_TRUE(icons);
    EXPECT_EQ(icons->iconNames.at(size_t(item.IconIndex)), "drive-harddisk");
    EXPECT_EQ(icons->iconNames.at(size_t(ssdIcon)), "drive-harddisk-solidstate");

    // Setting the flag back checks that MediaOf reads the queue again rather than keeping the
    // earlier value.
    ASSERT_TRUE(img.SetQueueFlag("rotational", "0", &out)) << out;
    EXPECT_TRUE(Drives().MediaOf(root).solidState);
}
