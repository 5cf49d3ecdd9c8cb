// The engine on real file systems: loop-mounted ext4 and vfat images made
// by the tests. Every defragmenting test compares the SHA-256 of every file
// before and after.

#include "defragengine/LoopImage.h"
#include "defragengine/EngineMessages.h"
#include "defragengine/EngineText.h"
#include "defragengine/EngineTree.h"
#include "defragengine/JkDefrag.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <csignal>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <malloc.h>
#include <unistd.h>

#include <gtest/gtest.h>

using vtengine::Utf8FromUtf16;

namespace {

// Copies of one item's values, taken from the finished tree in OnStatus, so that a test can read
// them after the engine has returned.
struct ItemSeen {
    int fragments;
    int64_t lcn, clusters, bytes;
    bool dir, pinned, ignored;
};

// One pass, with everything the callbacks reported.
struct Pass {
    // Every PhaseCode the status callback reported, in order. An analyze-mode pass gives Analyze
    // then Finished; a defragmenting one gives Analyze, Defragment, Analyze, Finished.
    std::vector<int> phases;
    // Texts of debug level 1 or below, converted to UTF-8; HasMessage searches only these.
    std::vector<std::string> messages;
    std::vector<std::string> details; // the engine's detail messages
    std::vector<std::string> moves;
    std::map<std::string, std::string> skips; // raw path -> "skipped: reason"
    std::vector<std::pair<int64_t, int64_t>> analyzeProgress; // (done, total) in the analysis phase
    std::map<std::string, ItemSeen> items; // by raw path, from the finished tree
    std::vector<int64_t> treeOrder;        // first clusters in tree order
    // A copy of the status at Finished. It is value-initialised, so it stays zero for a pass that
    // stopped early.
    EngineStatus finished{};
    // WorkTotal at the first progress report, or -1 if none came.
    int64_t firstWorkTotal = -1;
    // Items handed to OnAnalyze, not counting the null end marker; the stop test reads it from
    // inside the hook.
    int analyzed = 0;
    bool gotFinished = false;
    // Optional test hooks, each run after its callback's own bookkeeping.
    std::function<void(EngineItem*)> onAnalyze;
    std::function<void(EngineItem*)> onMove;
    std::function<void()> onProgress;
    std::function<void(EngineStatus*)> onFinished; // first thing when the pass reports Finished
    bool keepItems = true;                         // collect the finished tree into `items`
};

// The callbacks are free functions with no context argument, so they find the current Pass here.
// RunEngine sets it for exactly one pass, so only one pass can run at a time, and callbacks may
// come only while RunEngine runs.
Pass* gPass = nullptr;
// The run-state word given to the engine. StopJkDefrag(&gRunState, ...), called from a hook or
// another thread, asks the running pass to stop; a stopped pass leaves the word Idle.
int32_t gRunState = kRunStateIdle;

// Records each phase. On Finished it keeps a copy of the status and runs onFinished first, and
// only then walks the tree in order with TreeSmallest and TreeNext, filling items by path and
// treeOrder with first clusters. onFinished therefore sees the heap before that map grows, and
// keepItems false skips the walk entirely.
void OnStatus(EngineStatus* s)
{
    gPass->phases.push_back(s->PhaseCode);
    // The (-1, -1) pair separates analyses: a defragmenting pass analyses twice, and its progress
    // is checked one analysis at a time.
    if (s->PhaseCode == kPhaseAnalyze)
        gPass->analyzeProgress.emplace_back(-1, -1); // a new analysis starts
    if (s->PhaseCode != kPhaseFinished)
        return;
    gPass->gotFinished = true;
    gPass->finished = *s;
    if (gPass->onFinished)
        gPass->onFinished(s);
    if (!gPass->keepItems)
        return;
    for (EngineItem* i = TreeSmallest(s->ItemRoot); i; i = TreeNext(i)) {
        gPass->items[EngineItemPath(i)] = {FragmentCount(i), GetItemLcn(i), i->ClusterCount, i->ByteSize,
                                    i->IsDirectory != 0, i->PinnedFlag != 0, i->IgnoreFlag != 0};
        gPass->treeOrder.push_back(GetItemLcn(i));
    }
}
// Keeps the moved item's raw path once per call; the three numbers are not used here.
void OnMove(EngineItem* item, int64_t, int64_t, int64_t)
{
    gPass->moves.push_back(item->RawPath);
    if (gPass->onMove)
        gPass->onMove(item);
}
void OnAnalyze(EngineStatus*, EngineItem* item)
{
    if (!item)
        return; // the walk's end
    // The count rises before the hook runs, so a hook sees its own item already counted: the fifth
    // item's hook reads 5.
    ++gPass->analyzed;
    if (gPass->onAnalyze)
        gPass->onAnalyze(item);
}
// Level 3 texts go to details, and only levels up to 1 reach messages, so level 2 is dropped. A
// "skipped: " message that names an item is also filed under the item's raw path, a later one for
// the same path replacing the earlier.
void OnDebug(int32_t level, EngineItem* item, const EngineChar* text)
{
    if (level == 3 && text)
        gPass->details.push_back(Utf8FromUtf16(text));
    if (level > 1 || !text)
        return;
    gPass->messages.push_back(Utf8FromUtf16(text));
    if (item && item->RawPath && gPass->messages.back().rfind("skipped: ", 0) == 0)
        gPass->skips[item->RawPath] = gPass->messages.back();
}
// The first report fixes firstWorkTotal; in the analysis phase each report adds a (done, total)
// pair after that analysis's marker.
void OnProgress(EngineStatus* s)
{
    if (gPass->firstWorkTotal < 0)
        gPass->firstWorkTotal = s->WorkTotal;
    if (s->PhaseCode == kPhaseAnalyze)
        gPass->analyzeProgress.emplace_back(s->WorkDone, s->WorkTotal);
    if (gPass->onProgress)
        gPass->onProgress();
}

// Runs one pass on root in the given mode with the five callbacks, after converting the root's
// bytes with Utf16FromBytes. gPass is cleared after the call whatever its result, and the engine's
// return code is passed on.
int RunEngine(Pass& pass, const std::string& root, int mode)
{
    gPass = &pass;
    const std::u16string root16 = vtengine::Utf16FromBytes(root);
    int32_t aux = 0;
    const int rc = RunJkDefrag2(root16.c_str(), mode, 100, 1.0, nullptr, nullptr, &gRunState, &aux, OnStatus,
                                OnMove, OnAnalyze, OnDebug, OnProgress, nullptr,
                                const_cast<const EngineChar**>(kEngineMessagePatterns));
    gPass = nullptr;
    return rc;
}

// An exact, whole-text match against the messages of level 1 or below.
bool HasMessage(const Pass& p, const std::string& text)
{
    return std::find(p.messages.begin(), p.messages.end(), text) != p.messages.end();
}

#define REQUIRE_IMAGE(img)                                                                                   \
    if (!(img).Skip().empty())                                                                               \
    GTEST_SKIP() << (img).Skip()

const std::string kOddName = "odd-\xff\xfe-name"; // not UTF-8

// The fixture's tree: fragmented files, a contiguous one, an empty one,
// directories, a link out of the file system and a file with an odd name.
void Populate(const LoopImage& img)
{
    mkdir(img.Path("docs").c_str(), 0755);
    mkdir(img.Path("docs/deep").c_str(), 0755);
    // 24 blocks each, written in turns. The analysis test expects frag-a at 24 clusters and more
    // than one fragment, and the defragmentation test expects exactly these four files to move.
    img.WriteInterleaved({"frag-a", "frag-b", "docs/frag-c", kOddName}, 24);
    // 3 << 20 is 3 MiB written in one go, expected in a single fragment.
    img.WriteFile("docs/deep/contiguous.bin", 3 << 20);
    img.WriteFile("empty", 0);
    // A link to / that the walk must not follow out of the image.
    symlink("/", img.Path("link-to-root").c_str());
    // Puts the data on disk so that the extents are settled before any analysis.
    Shell("sync");
}

} // namespace

TEST(EngineText, BytesAndUtf16)
{
    // The invalid byte 0xE0 before the space becomes U+FFFD, while the valid two-byte sequence
    // becomes U+00E9.
    EXPECT_EQ(vtengine::Utf16FromBytes("d\xc3\xa9j\xe0 vu"), u"d\u00e9j\uFFFD vu");
    // A four-byte sequence becomes one code point above U+FFFF, that is, a surrogate pair in
    // UTF-16.
    EXPECT_EQ(vtengine::Utf16FromBytes("\xf0\x9f\x92\xbe"), u"\U0001F4BE");
    // Raw bytes travel as U+DC80..U+DCFF and come back unchanged.
    const char16_t escaped[] = {u'/', u'm', 0xDCFF, 0xDCFE, u'x', 0};
    // 0xDCFF and 0xDCFE give back the bytes in their low eight bits, 0xFF and 0xFE.
    EXPECT_EQ(vtengine::BytesFromUtf16(escaped), "/m\xff\xfex");
    EXPECT_EQ(vtengine::Utf8FromUtf16(u"\u00e9"), "\xc3\xa9");
}

TEST(EngineText, MessagePatterns)
{
    using vtengine::FormatMessage;
    using A = vtengine::MessageArg;
    struct Case {
        const char16_t* pattern;
        std::vector<A> args;
        std::u16string text;
    };
    // %s takes a string, %I64d a signed 64-bit value (-5, and 2^40 = 1099511627776), and %u an
    // unsigned one. %% gives one percent sign. A specifier with no argument left (the %d), or one
    // the formatter does not know (%x), stays as written even when an argument remains.
    const Case cases[] = {
        {u"Opening volume %s at mountpoint %s", {A(u"/dev/loop0"), A(u"/mnt")}, u"Opening volume /dev/loop0 at mountpoint /mnt"},
        {u"Gap found: LCN=%I64d, Size=%I64d", {A(int64_t(-5)), A(int64_t(1) << 40)}, u"Gap found: LCN=-5, Size=1099511627776"},
        {u"MftExcludes[%u].Start=%I64d", {A(uint64_t(2)), A(int64_t(7))}, u"MftExcludes[2].Start=7"},
        {u"100%% done, %d", {}, u"100% done, %d"},
        {u"%x stays", {A(int64_t(1))}, u"%x stays"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatMessage(c.pattern, c.args), c.text);
}

TEST(EngineInterface, TreeWalkAndStopWord)
{
    // A hand-made tree: 20 at the root, 10 and 30 below, 25 below 30.
    EngineItem n[4]{};
    // Links are set by hand: Smaller and Bigger point down, Parent points up, and 25 is the
    // smaller child of 30.
    n[0].Lcn = 20;
    n[1].Lcn = 10;
    n[2].Lcn = 30;
    n[3].Lcn = 25;
    n[0].Smaller = &n[1];
    n[0].Bigger = &n[2];
    n[1].Parent = n[2].Parent = &n[0];
    n[2].Smaller = &n[3];
    n[3].Parent = &n[2];
    n[3].Fragments = 4;
    std::vector<int64_t> order;
    // TreeSmallest gives the leftmost node, 10. TreeNext must then visit the rest in order, which
    // takes the Parent links to get from 10 back to 20 and from 25 on to 30.
    for (EngineItem* i = TreeSmallest(&n[0]); i; i = TreeNext(i))
        order.push_back(GetItemLcn(i));
    EXPECT_EQ(order, (std::vector<int64_t>{10, 20, 25, 30}));
    EXPECT_EQ(FragmentCount(&n[3]), 4);
    // Both accept null: an absent tree has no smallest item, and an absent item has no fragments.
    EXPECT_EQ(TreeSmallest(nullptr), nullptr);
    EXPECT_EQ(FragmentCount(nullptr), 0);

    // StopJkDefrag changes the word only from Running to StopRequested. An Idle word stays Idle,
    // and a null pointer is accepted.
    int32_t state = kRunStateIdle;
    StopJkDefrag(&state, 1000);
    EXPECT_EQ(state, kRunStateIdle) << "no pass runs: nothing to stop";
    state = kRunStateRunning;
    StopJkDefrag(&state, 1000);
    EXPECT_EQ(state, kRunStateStopRequested);
    StopJkDefrag(nullptr, 1000);
}

TEST(Engine, AnalysisMatchesTheFileSystemsOwnExtents)
{
    LoopImage img("ext4", 64);
    REQUIRE_IMAGE(img);
    Populate(img);
    mkdir(img.Path("other-fs").c_str(), 0755);
    // A tmpfs is mounted inside the image, holding one file; the analysis must not enter it, and
    // it is unmounted right after the pass.
    ASSERT_EQ(Shell("mount -t tmpfs none " + img.Path("other-fs") + " && touch " + img.Path("other-fs/hidden")), 0);

    Pass p;
    ASSERT_EQ(RunEngine(p, img.Mount(), kModeAnalyze), 0);
    Shell("umount " + img.Path("other-fs"));
    EXPECT_EQ(p.phases, (std::vector<int>{kPhaseAnalyze, kPhaseFinished}));
    ASSERT_TRUE(p.gotFinished);
    EXPECT_GT(p.firstWorkTotal, 0) << "a work total from the start";

    for (const std::string f : {"frag-a", "frag-b", "docs/frag-c", kOddName.c_str(), "docs/deep/contiguous.bin"}) {
        SCOPED_TRACE(f);
        ASSERT_TRUE(p.items.count(img.Path(f)));
        const ItemSeen& it = p.items[img.Path(f)];
        EXPECT_EQ(it.fragments, img.DebugfsRuns(f));
        EXPECT_FALSE(it.dir);
    }
    EXPECT_GT(p.items[img.Path("frag-a")].fragments, 1) << "the interleaved writes fragmented it";
    // The 24 blocks Populate wrote, at 4096 bytes each (ClusterBytes is checked below).
    EXPECT_EQ(p.items[img.Path("frag-a")].clusters, 24);
    EXPECT_EQ(p.items[img.Path("docs/deep/contiguous.bin")].fragments, 1);
    // An empty file has no data: zero fragments and zero clusters, not one of each.
    EXPECT_EQ(p.items[img.Path("empty")].fragments, 0);
    EXPECT_EQ(p.items[img.Path("empty")].clusters, 0);
    EXPECT_TRUE(p.items[img.Path("docs/deep")].dir);
    EXPECT_FALSE(p.items.count(img.Path("link-to-root"))) << "links are not followed";
    EXPECT_FALSE(p.items.count(img.Path("other-fs/hidden"))) << "other mounts are not entered";

    std::string out;
    // find -xdev stays on this file system, as the walk does; wc -l gives the count.
    Shell("find " + img.Mount() + " -xdev -type f | wc -l", &out);
    EXPECT_EQ(p.finished.FileCount, std::stoll(out));
    Shell("find " + img.Mount() + " -xdev -type d | wc -l", &out);
    // The mount point and lost+found count; other-fs was another file system's
    // mount point during the pass, so it was not entered.
    EXPECT_EQ(p.finished.FolderCount, std::stoll(out) - 1);
    int fragmented = 0;
    for (const auto& [path, it] : p.items)
        fragmented += it.fragments > 1;
    // Items with more than one fragment, here at least the four interleaved files.
    EXPECT_EQ(p.finished.FragmentedItemCount, fragmented);
    EXPECT_GE(fragmented, 4);
    EXPECT_EQ(p.finished.ClusterBytes, 4096);
    EXPECT_GT(p.finished.VolumeClusters, p.finished.FreeClusters);
    EXPECT_GT(p.finished.GapCount, 0) << "free space from GETFSMAP";
    // The largest free run cannot exceed all free clusters together.
    EXPECT_LE(p.finished.LargestGap, p.finished.FreeClusters);
    EXPECT_GT(p.finished.MeanEndBeginDistance, 0.0);
    EXPECT_TRUE(std::is_sorted(p.treeOrder.begin(), p.treeOrder.end())) << "the tree is ordered by first cluster";
    // Every file and folder is one node of the tree, and nothing else is.
    EXPECT_EQ(int64_t(p.treeOrder.size()), p.finished.FileCount + p.finished.FolderCount);
    std::string device;
    Shell("findmnt -n -o SOURCE " + img.Mount(), &device);
    // Drops the newline at the end of findmnt's output, so the device name matches the message.
    device.erase(device.find_last_not_of('\n') + 1);
    EXPECT_TRUE(HasMessage(p, "Opening volume " + device + " at mountpoint " + img.Mount()));
    EXPECT_TRUE(HasMessage(p, "Finished."));
}

// Physically contiguous runs of a file from its extents, merged as the
// engine merges them (pieces that follow on disk and in the file).
int ContiguousRuns(const std::vector<LoopImage::Extent>& extents)
{
    // A new run starts with the first extent and wherever an extent does not begin where the
    // previous one ended. Extents at 40960 (length 8192), 49152 (length 4096) and 81920 (length
    // 4096) give two runs; no extents give 0.
    int runs = 0;
    uint64_t physEnd = 0;
    for (const LoopImage::Extent& e : extents) {
        runs += runs == 0 || e.physical != physEnd;
        physEnd = e.physical + e.length;
    }
    return runs;
}

TEST(Engine, WalkersMeetEveryInodeOnceAndTheCallbacksStayOnTheCallersThread)
{
    LoopImage img("ext4", 128);
    REQUIRE_IMAGE(img);
    // Folders in folders, so that the walkers share the work; fragmented
    // files among them, and names of one file in several folders.
    std::vector<std::string> files, fragmented;
    // 8 × 8 folders of 20 files each, sized 0 to 28 500 bytes in steps of 1500, plus one frag file
    // per folder: 1344 files in all.
    for (int a = 0; a < 8; ++a) {
        mkdir(img.Path("a" + std::to_string(a)).c_str(), 0755);
        for (int b = 0; b < 8; ++b) {
            const std::string dir = "a" + std::to_string(a) + "/b" + std::to_string(b);
            mkdir(img.Path(dir).c_str(), 0755);
            for (int f = 0; f < 20; ++f) {
                files.push_back(dir + "/f" + std::to_string(f));
                img.WriteFile(files.back(), size_t(f) * 1500);
            }
            fragmented.push_back(dir + "/frag");
        }
    }
    img.WriteInterleaved(fragmented, 6);
    // Ten more names of the first frag file, spread over a0..a7 by k % 8, give it eleven names.
    for (int k = 0; k < 10; ++k)
        ASSERT_EQ(link(img.Path(fragmented[0]).c_str(), img.Path("a" + std::to_string(k % 8) + "/link" +
                                                                 std::to_string(k)).c_str()), 0);
    files.insert(files.end(), fragmented.begin(), fragmented.end());
    Shell("sync");

    // The thread of every analyze and progress callback.
    std::vector<std::thread::id> threads;
    std::map<int64_t, int> inodeSeen;
    Pass p;
    // Counts each analysed inode and notes the thread of every analyze and progress callback.
    p.onAnalyze = [&](EngineItem* item) {
        ++inodeSeen[item->Inode];
        threads.push_back(std::this_thread::get_id());
    };
    p.onProgress = [&] { threads.push_back(std::this_thread::get_id()); };
    ASSERT_EQ(RunEngine(p, img.Mount(), kModeAnalyze), 0);
    ASSERT_TRUE(p.gotFinished);
    for (const std::thread::id& t : threads)
        ASSERT_EQ(t, std::this_thread::get_id()) << "every callback on the thread that called the engine";
    // Each inode exactly once: one file's eleven names must not make eleven items, and walkers
    // sharing folders must not meet an inode twice.
    for (const auto& [inode, times] : inodeSeen)
        EXPECT_EQ(times, 1) << "inode " << inode << " analysed more than once";
    // None missed: every file, by one of its names, with its contiguous runs.
    for (const std::string& f : files) {
        SCOPED_TRACE(f);
        struct stat st {};
        ASSERT_EQ(stat(img.Path(f).c_str(), &st), 0);
        EXPECT_EQ(inodeSeen.count(int64_t(st.st_ino)), 1u);
        if (f == fragmented[0])
            continue; // known by whichever of its names was met first
        ASSERT_TRUE(p.items.count(img.Path(f)));
        // The engine's count must equal the contiguous runs of the kernel's extents.
        EXPECT_EQ(p.items[img.Path(f)].fragments, ContiguousRuns(img.Extents(f)));
    }
    int names = 0;
    for (const auto& [path, it] : p.items)
        names += path == img.Path(fragmented[0]) || path.find("/link") != std::string::npos;
    EXPECT_EQ(names, 1) << "a file of eleven names is one item";
    EXPECT_GT(p.items[img.Path(fragmented[1])].fragments, 1);
    std::string out;
    Shell("find " + img.Mount() + " -xdev -type d | wc -l", &out);
    // With no other mount inside, the folder count is find's count unchanged.
    EXPECT_EQ(p.finished.FolderCount, std::stoll(out));
    // 1344, the files created; the links add none.
    EXPECT_EQ(p.finished.FileCount, int64_t(files.size()));
    EXPECT_EQ(int64_t(p.treeOrder.size()), p.finished.FileCount + p.finished.FolderCount);
}

// Bytes the allocator hands out at the moment (heap and mapped blocks).
size_t HeapInUse()
{
    // glibc's mallinfo2: uordblks is the bytes allocated from the heap arenas, hblkhd the bytes in
    // separately mapped blocks, so the sum covers both.
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

TEST(Engine, AHundredThousandItemsTakeLittleMemory)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's allocator keeps its own books";
#else
    constexpr int kFiles = 100000;
    LoopImage img("ext4", 480); // a small file system: an inode per 4 KiB
    REQUIRE_IMAGE(img);
    // Names as long as a typical name, in folders of a hundred.
    for (int i = 0; i < kFiles; ++i) {
        const std::string dir = "folder-" + std::to_string(i / 100);
        if (i % 100 == 0) {
            ASSERT_EQ(mkdir(img.Path(dir).c_str(), 0755), 0);
        }
        const int fd = open(img.Path(dir + "/document-" + std::to_string(i) + ".txt").c_str(),
                            O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        close(fd);
    }
    Pass p;
    size_t before = 0, finished = 0;
    int64_t items = 0;
    // The baseline is taken once, at the first progress report, after the pass has started.
    p.onProgress = [&] {
        if (before == 0)
            before = HeapInUse();
    };
    // Measured inside the Finished report, before OnStatus would copy the tree into the Pass;
    // keepItems false stops that copy anyway, so the difference is the engine's own.
    p.onFinished = [&](EngineStatus* s) {
        finished = HeapInUse();
        items = s->FileCount + s->FolderCount;
    };
    p.keepItems = false;
    ASSERT_EQ(RunEngine(p, img.Mount(), kModeAnalyze), 0);
    ASSERT_GE(items, kFiles);
    ASSERT_GT(finished, before);
    // 100 000 files, 1000 folders, the mount point and lost+found make about 101 000 items, so a
    // limit of 200 bytes each allows about 20 MB. The ASSERT above keeps the difference positive.
    const double perItem = double(finished - before) / double(items);
    // RecordProperty puts the figure into the test's report.
    RecordProperty("BytesPerItem", std::to_string(perItem));
    EXPECT_LE(perItem, 200.0) << "the tree of " << items << " items takes " << (finished - before) << " bytes";
#endif
}

TEST(Engine, FilesVanishingDuringTheWalkAreSkipped)
{
    // The walkers run ahead of the callbacks by a bounded number of entries:
    // files removed at the first callback of their folder are mostly not
    // reached yet, and those are skipped without a word.
    constexpr int kFiles = 6000;
    LoopImage img("ext4", 32);
    REQUIRE_IMAGE(img);
    mkdir(img.Path("vanish").c_str(), 0755);
    for (int i = 0; i < kFiles; ++i)
        img.WriteFile("vanish/f" + std::to_string(i), 0);
    img.WriteFile("vanish/data", 5000);
    Pass p;
    std::string kept;
    // Acts once, at the first analysed file whose path starts with vanish/f. That file is kept,
    // and every other one is unlinked from inside the callback, on the engine's thread, while the
    // walk is still under way.
    p.onAnalyze = [&](EngineItem* item) {
        const std::string path = item->RawPath;
        if (!kept.empty() || path.rfind(img.Path("vanish/f"), 0) != 0)
            return;
        kept = path;
        for (int i = 0; i < kFiles; ++i)
            if (img.Path("vanish/f" + std::to_string(i)) != kept)
                unlink(img.Path("vanish/f" + std::to_string(i)).c_str());
    };
    ASSERT_EQ(RunEngine(p, img.Mount(), kModeAnalyze), 0);
    ASSERT_TRUE(p.gotFinished);
    ASSERT_FALSE(kept.empty());
    EXPECT_TRUE(p.items.count(kept));
    // The data file is untouched and must still be found.
    EXPECT_TRUE(p.items.count(img.Path("vanish/data")));
    int found = 0;
    for (int i = 0; i < kFiles; ++i)
        found += int(p.items.count(img.Path("vanish/f" + std::to_string(i))));
    EXPECT_LT(found, kFiles / 2) << "most were gone before the walk reached them";
    // A file that is gone before it is opened must not produce a Could not open message.
    for (const std::string& m : p.messages)
        EXPECT_EQ(m.find("Could not open"), std::string::npos) << m;
}

TEST(Engine, AnUnreadableFileIsIgnoredAndTheRestAnalysed)
{
    LoopImage img("ext4", 32);
    REQUIRE_IMAGE(img);
    img.WriteFile("secret", 9000);
    img.WriteFile("public", 9000);
    // Mode 0 leaves secret unreadable to the other user. The mount point and the directory above
    // it get mode 0755 so that user can reach the files.
    chmod(img.Path("secret").c_str(), 0);
    chmod(img.Mount().c_str(), 0755);
    chmod(img.Mount().substr(0, img.Mount().rfind('/')).c_str(), 0755);
    // The pass runs as an ordinary user, for whom "secret" cannot be opened.
    const pid_t child = fork();
    if (child == 0) {
        // The group is changed first, because setgid is no longer permitted once the uid has been
        // given up.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(10);
        Pass p;
        RunEngine(p, img.Mount(), kModeAnalyze);
        if (!p.gotFinished)
            _exit(11);
        if (!p.items[img.Path("secret")].ignored || p.items[img.Path("public")].ignored)
            _exit(12);
        if (p.items[img.Path("public")].fragments != 1)
            _exit(13);
        // The message carries the system's text for the open's error.
        if (!HasMessage(p, "Could not open " + img.Path("secret") + ": Permission denied"))
            _exit(14);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10 setuid, 11 unfinished, 12 flags, 13 counts, 14 message";
}

TEST(Engine, StopEndsAnAnalysisPromptly)
{
    LoopImage img("ext4", 32);
    REQUIRE_IMAGE(img);
    for (int i = 0; i < 200; ++i)
        img.WriteFile("f" + std::to_string(i), 100);
    struct Case {
        const char* how;
        bool fromOtherThread;
    };
    for (const Case c : {Case{"from a callback", false}, Case{"from another thread while a callback waits", true}}) {
        SCOPED_TRACE(c.how);
        Pass p;
        // At the fifth item a stop is requested, either directly in the callback or from a new
        // thread that the callback waits for with join. Either way, the engine is inside a
        // callback when the request arrives.
        p.onAnalyze = [&](EngineItem*) {
            if (p.analyzed != 5)
                return;
            if (c.fromOtherThread)
                std::thread([] { StopJkDefrag(&gRunState, 1000); }).join();
            else
                StopJkDefrag(&gRunState, 1000);
        };
        const auto start = std::chrono::steady_clock::now();
        // A stopped pass still returns 0.
        ASSERT_EQ(RunEngine(p, img.Mount(), kModeAnalyze), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_LE(p.analyzed, 6) << "the request is seen before the next item";
        EXPECT_FALSE(p.gotFinished) << "a stopped pass does not report Finished";
        // After the stop the word is Idle again, which the second case needs in order to start.
        EXPECT_EQ(gRunState, kRunStateIdle);
    }
}

TEST(Engine, DefragmentationJoinsFragmentsAndKeepsEveryByte)
{
    LoopImage img("ext4", 64);
    REQUIRE_IMAGE(img);
    Populate(img);
    const auto before = img.Checksums();
    Pass first;
    // An analysis first, for the fragment counts before the move.
    RunEngine(first, img.Mount(), kModeAnalyze);

    Pass p;
    ASSERT_EQ(RunEngine(p, img.Mount(), kModeDefragment), 0);
    // Defragment mode analyses again after moving, so items holds the counts after the moves.
    EXPECT_EQ(p.phases, (std::vector<int>{kPhaseAnalyze, kPhaseDefragment, kPhaseAnalyze, kPhaseFinished}));
    // The four interleaved files move; the contiguous and empty files do not.
    EXPECT_EQ(p.moves.size(), 4u);
    for (const std::string f : {"frag-a", "frag-b", "docs/frag-c", kOddName.c_str()}) {
        SCOPED_TRACE(f);
        EXPECT_LT(p.items[img.Path(f)].fragments, first.items[img.Path(f)].fragments);
        EXPECT_EQ(p.items[img.Path(f)].fragments, img.DebugfsRuns(f));
    }
    EXPECT_EQ(p.finished.FragmentedItemCount, 0);
    EXPECT_EQ(img.Checksums(), before);
    // fsck needs the image unmounted.
    ASSERT_TRUE(img.Unmount());
    std::string fsck;
    EXPECT_TRUE(img.FsckClean(&fsck)) << fsck;
}

TEST(Engine, StopDuringDefragmentationLeavesFilesIntact)
{
    LoopImage img("ext4", 64);
    REQUIRE_IMAGE(img);
    std::vector<std::string> names;
    for (int i = 0; i < 8; ++i)
        names.push_back("f" + std::to_string(i));
    img.WriteInterleaved(names, 16);
    const auto before = img.Checksums();
    Pass p;
    // The first move's callback asks for a stop, so exactly one file is moved and the pass ends
    // without Finished.
    p.onMove = [](EngineItem*) { StopJkDefrag(&gRunState, 1000); };
    ASSERT_EQ(RunEngine(p, img.Mount(), kModeDefragment), 0);
    EXPECT_EQ(p.moves.size(), 1u);
    EXPECT_FALSE(p.gotFinished);
    EXPECT_EQ(img.Checksums(), before);
    ASSERT_TRUE(img.Unmount());
    EXPECT_TRUE(img.FsckClean());
}

TEST(Engine, KilledInTheMiddleOfADefragmentationLosesNothing)
{
    LoopImage img("ext4", 128);
    REQUIRE_IMAGE(img);
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i)
        names.push_back("k" + std::to_string(i));
    img.WriteInterleaved(names, 64);
    const auto before = img.Checksums();
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t child = fork();
    if (child == 0) {
        // The child's stderr, which carries its Moving lines, goes into the pipe; its stdout stays
        // the test's.
        dup2(pipeFds[1], 2);
        close(pipeFds[0]);
        execl(VANTOREL_ENGINE_CLI, VANTOREL_ENGINE_CLI, "defrag", img.Mount().c_str(), (char*)nullptr);
        _exit(127);
    }
    // With its own write end closed, the parent's read returns 0 once the child has exited.
    close(pipeFds[1]);
    // Kill it as soon as it has moved a few files.
    std::string seen;
    char buf[512];
    int moves = 0;
    ssize_t n;
    // The Moving count is redone over all the text after every read, since one word can be split
    // across two reads. The loop stops at three, or when the pipe closes.
    while (moves < 3 && (n = read(pipeFds[0], buf, sizeof buf)) > 0) {
        seen.append(buf, size_t(n));
        moves = 0;
        for (size_t at = seen.find("Moving"); at != std::string::npos; at = seen.find("Moving", at + 1))
            ++moves;
    }
    // SIGKILL ends the tool without any cleanup, so the checksums and fsck show what an abrupt end
    // leaves on disk.
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    close(pipeFds[0]);
    EXPECT_GE(moves, 3) << seen;
    EXPECT_EQ(img.Checksums(), before);
    ASSERT_TRUE(img.Unmount());
    std::string fsck;
    EXPECT_TRUE(img.FsckClean(&fsck)) << fsck;
}

TEST(Engine, OtherFileSystemsAreAnalysedButNeverWritten)
{
    struct Case {
        const char* type;
        int sizeMiB;
    };
    int ran = 0;
    std::string skipped;
    // A type runs only if its image could be made. The reasons for the others are gathered, and
    // the test is skipped only when neither ran.
    for (const Case c : {Case{"vfat", 32}, Case{"ext2", 32}}) {
        SCOPED_TRACE(c.type);
        LoopImage img(c.type, c.sizeMiB);
        if (!img.Skip().empty()) {
            skipped += img.Skip() + "\n";
            continue;
        }
        ++ran;
        img.WriteInterleaved({"a.bin", "b.bin"}, 12);
        const auto before = img.Checksums();
        std::string stamps, stampsAfter;
        // Paths, modification times and sizes of everything, sorted, to show that even times are
        // untouched.
        Shell("find " + img.Mount() + " -printf '%p %T@ %s\\n' | sort", &stamps);
        Pass p;
        ASSERT_EQ(RunEngine(p, img.Mount(), kModeDefragment), 0);
        // On these types defragment mode stops after the analysis: there is no Defragment phase
        // and no second analysis.
        EXPECT_EQ(p.phases, (std::vector<int>{kPhaseAnalyze, kPhaseFinished}));
        EXPECT_TRUE(p.moves.empty());
        std::string device;
        Shell("findmnt -n -o SOURCE " + img.Mount(), &device);
        device.erase(device.find_last_not_of('\n') + 1);
        EXPECT_TRUE(HasMessage(p, "Cannot defragment volume " + device + " at mountpoint " + img.Mount()));
        EXPECT_TRUE(HasMessage(p, "Not defragmented: " + img.Mount() + " is " + c.type +
                                      ", which is only analysed; files are moved on ext4, xfs and btrfs"));
        EXPECT_EQ(p.finished.DefragRefused, kRefusedFileSystem);
        EXPECT_GE(p.finished.FileCount, 2);
        EXPECT_GT(p.items[img.Path("a.bin")].fragments, 0);
        // The 12 blocks of 4096 bytes written per file give 49 152 bytes, however the file system
        // sizes its clusters.
        EXPECT_EQ(p.items[img.Path("a.bin")].clusters * p.finished.ClusterBytes, 12 * 4096);
        EXPECT_EQ(img.Checksums(), before);
        Shell("find " + img.Mount() + " -printf '%p %T@ %s\\n' | sort", &stampsAfter);
        EXPECT_EQ(stampsAfter, stamps);
    }
    if (ran == 0)
        GTEST_SKIP() << skipped;
}

TEST(Engine, AReadOnlyMountIsNotDefragmented)
{
    LoopImage img("ext4", 32);
    REQUIRE_IMAGE(img);
    img.WriteInterleaved({"x", "y"}, 10);
    // Remounted read-only after the writes; the pass must still analyse it.
    ASSERT_TRUE(img.Remount("ro"));
    Pass p;
    ASSERT_EQ(RunEngine(p, img.Mount(), kModeDefragment), 0);
    EXPECT_TRUE(HasMessage(p, "Ignoring volume " + img.Mount() + " because it is read-only."));
    EXPECT_EQ(p.finished.DefragRefused, kRefusedReadOnly);
    EXPECT_EQ(p.phases, (std::vector<int>{kPhaseAnalyze, kPhaseFinished}));
    EXPECT_TRUE(p.moves.empty());
    EXPECT_GT(p.items[img.Path("x")].fragments, 1) << "still analysed";
}

TEST(Engine, APathThatIsNoMountPointIsRefused)
{
    Pass p;
    // /proc/self is a directory but not a mount point: the pass returns nonzero and names the path
    // as both volume and mount point.
    EXPECT_NE(RunEngine(p, "/proc/self", kModeAnalyze), 0);
    EXPECT_TRUE(HasMessage(p, "Volume /proc/self at mountpoint /proc/self is not mounted."));
    Pass q;
    // /proc is a mount point, but not of a disk file system.
    EXPECT_NE(RunEngine(q, "/proc", kModeAnalyze), 0);
    EXPECT_TRUE(HasMessage(q, "Ignoring volume /proc because it is not a harddisk."));
}

namespace {

// Writes `pieces` blocks of 4 KiB at `stride` bytes apart, each followed by an
// fsync; with `filler`, a block of another file goes between every two, so
// that the pieces do not land where their distance in the file would put them.
void WriteSparse(const std::string& path, int pieces, off_t stride, const std::string& filler = "")
{
    // O_TRUNC starts the file empty; the filler, if given, is appended to.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int other = filler.empty() ? -1 : open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    std::vector<char> block(4096);
    for (int i = 0; i < pieces; ++i) {
        // Block i is filled with the letter 'a' + i % 26, so neighbouring pieces differ.
        std::fill(block.begin(), block.end(), char('a' + i % 26));
        // Piece i lands at i × stride, with holes between: 12 pieces at a 1 MiB stride cover 0 to
        // 11 MiB plus 4 KiB. A short write or a failed fsync aborts the whole test program.
        if (pwrite(fd, block.data(), block.size(), off_t(i) * stride) != ssize_t(block.size()) || fsync(fd) != 0)
            std::abort();
        if (other >= 0 && (write(other, block.data(), block.size()) != ssize_t(block.size()) || fsync(other) != 0))
            std::abort();
    }
    close(fd);
    if (other >= 0)
        close(other);
}

// The data segments of a file (SEEK_DATA/SEEK_HOLE) with a hash of each: the
// same map before and after means the same bytes and the same holes.
std::vector<std::string> DataMap(const std::string& path)
{
    std::vector<std::string> map;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const off_t size = lseek(fd, 0, SEEK_END);
    std::vector<char> buf(1 << 16);
    // Starts at the first data offset. The loop ends when SEEK_DATA finds no more data (it returns
    // -1) or the size is reached, and each segment runs to the next hole.
    for (off_t at = lseek(fd, 0, SEEK_DATA); at >= 0 && at < size;) {
        const off_t end = lseek(fd, at, SEEK_HOLE);
        // A 64-bit hash that takes in each byte by xor and then a multiplication, reading in 64
        // KiB chunks; a short or failed read ends that segment's hashing.
        uint64_t h = 1469598103934665603ull;
        for (off_t o = at; o < end;) {
            const ssize_t n = pread(fd, buf.data(), size_t(std::min<off_t>(end - o, off_t(buf.size()))), o);
            if (n <= 0)
                break;
            for (ssize_t k = 0; k < n; ++k)
                h = (h ^ uint8_t(buf[size_t(k)])) * 1099511628211ull;
            o += n;
        }
        // Each entry reads "offset+length:hash", so a change in data, in a hole's place or in a
        // segment's length changes the map.
        map.push_back(std::to_string(at) + "+" + std::to_string(end - at) + ":" + std::to_string(h));
        at = lseek(fd, end, SEEK_DATA);
    }
    close(fd);
    return map;
}

// Takes the number after the last ": " in filefrag's output: a line ending ": 3 extents found"
// gives 3, since atoi stops at the space. Output with no ": " gives -1.
int FilefragExtents(const std::string& path)
{
    std::string out;
    Shell("filefrag '" + path + "'", &out);
    const size_t colon = out.rfind(": ");
    return colon == std::string::npos ? -1 : std::atoi(out.c_str() + colon + 2);
}

} // namespace

TEST(Engine, FragmentCountsAreFilefragsSparseOrNot)
{
    LoopImage img("ext4", 64);
    REQUIRE_IMAGE(img);
    // Holes punched into a contiguous file: what is left lies as far apart on
    // disk as in the file, as a sparse file written in order does.
    img.WriteFile("sparse-in-order", 4 << 20);
    // Eight holes of 256 KiB, the first at 64 KiB and then one every 512 KiB (64, 576, 1088 KiB
    // and so on), leave nine pieces of data in their old places on disk.
    for (int i = 0; i < 8; ++i)
        ASSERT_EQ(Shell("fallocate -p -o " + std::to_string(i * 524288 + 65536) + " -l 262144 " +
                        img.Path("sparse-in-order")), 0);
    // Twelve blocks 1 MiB apart, with a filler block written between each two.
    WriteSparse(img.Path("sparse-scattered"), 12, 1 << 20, img.Path("filler"));
    img.WriteInterleaved({"dense-a", "dense-b"}, 16);
    img.WriteFile("contiguous", 1 << 20);
    img.WriteFile("empty", 0);
    // A second name for dense-a; only the name dense-a may appear among the items.
    ASSERT_EQ(link(img.Path("dense-a").c_str(), img.Path("z-second-name").c_str()), 0);
    Shell("sync");
    Pass p;
    ASSERT_EQ(RunEngine(p, img.Mount(), kModeAnalyze), 0);
    for (const char* f : {"sparse-in-order", "sparse-scattered", "filler", "dense-a", "dense-b", "contiguous", "empty"}) {
        SCOPED_TRACE(f);
        ASSERT_TRUE(p.items.count(img.Path(f)));
        // The engine's count for each file must equal filefrag's, whether the file has holes or
        // not.
        EXPECT_EQ(p.items[img.Path(f)].fragments, FilefragExtents(img.Path(f)));
    }
    EXPECT_EQ(p.items[img.Path("sparse-in-order")].fragments, 1) << "written in order: holes are no fragments";
    EXPECT_GT(p.items[img.Path("sparse-scattered")].fragments, 1);
    EXPECT_FALSE(p.items.count(img.Path("z-second-name"))) << "a second name of an inode is not a second item";
}

TEST(Engine, FilesReadFromTheirInodesOnTheDeviceAreWhatTheKernelMaps)
{
    LoopImage img("ext4", 64);
    REQUIRE_IMAGE(img);
    img.WriteFile("contiguous", 1 << 20);
    img.WriteFile("empty", 0);
    img.WriteFile("immutable", 50000);
    img.WriteFile("append-only", 50000);
    img.WriteFile("linked", 70000);
    img.WriteInterleaved({"frag-a", "frag-b"}, 12);
    ASSERT_EQ(link(img.Path("linked").c_str(), img.Path("linked-again").c_str()), 0);
    for (int i = 0; i < 6; ++i)
        ASSERT_EQ(Shell("fallocate -p -o " + std::to_string(i * 131072 + 65536) + " -l 32768 " + img.Path("contiguous")), 0);
    // unwritten is 2 MiB allocated and never written. half-written is 1 MiB allocated, with its
    // first 25 blocks (100 KiB) written over.
    ASSERT_EQ(Shell("fallocate -l 2M " + img.Path("unwritten") + " && fallocate -l 1M " + img.Path("half-written") +
                    " && dd if=/dev/urandom of=" + img.Path("half-written") + " bs=4096 count=25 conv=notrunc status=none"),
              0);
    // Written and unwritten stripes side by side: 16 extents in one piece,
    // more than the inode holds, so kept in a block of their own.
    ASSERT_EQ(Shell("fallocate -l 1M " + img.Path("striped") + " && for i in 0 2 4 6 8 10 12 14; do dd if=/dev/urandom of=" +
                    img.Path("striped") + " bs=65536 seek=$i count=1 conv=notrunc status=none; done && sync"),
              0);
    ASSERT_EQ(img.Extents("striped").size(), 16u);
    ASSERT_EQ(Shell("chattr +i " + img.Path("immutable") + " && chattr +a " + img.Path("append-only")), 0);
    // Written just before the analysis and not yet given its blocks.
    ASSERT_EQ(Shell("sync && head -c 300000 /dev/urandom > " + img.Path("unsynced")), 0);

    Pass p;
    ASSERT_EQ(RunEngine(p, img.Mount(), kModeAnalyze), 0);
    Shell("chattr -i " + img.Path("immutable") + "; chattr -a " + img.Path("append-only"));
    ASSERT_TRUE(p.gotFinished);
    struct Case {
        const char* name;
        bool pinned;
    };
    const Case cases[] = {{"contiguous", false},  {"striped", false},   {"empty", false},        {"immutable", true},
                          {"append-only", true},  {"linked", false}, {"unwritten", false},   {"half-written", false},
                          {"unsynced", false},    {"frag-a", false}, {"frag-b", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(p.items.count(img.Path(c.name)));
        const ItemSeen& it = p.items[img.Path(c.name)];
        struct stat st {};
        ASSERT_EQ(stat(img.Path(c.name).c_str(), &st), 0);
        int64_t clusters = 0;
        // Expected clusters: each extent's byte length rounded up to 4096, so an extent of 5000
        // bytes counts 2.
        for (const LoopImage::Extent& e : img.Extents(c.name))
            clusters += int64_t((e.length + 4095) / 4096);
        EXPECT_EQ(it.fragments, FilefragExtents(img.Path(c.name)));
        EXPECT_EQ(it.clusters, clusters);
        EXPECT_EQ(it.bytes, int64_t(st.st_size));
        // Only the immutable and append-only files are pinned.
        EXPECT_EQ(it.pinned, c.pinned);
    }
    // Sixteen extents that lie side by side count as one fragment.
    EXPECT_EQ(p.items[img.Path("striped")].fragments, 1);
    // 300 000 bytes round up to 74 clusters, even before the data has its blocks.
    EXPECT_EQ(p.items[img.Path("unsynced")].clusters, (300000 + 4095) / 4096);
    EXPECT_GT(p.items[img.Path("frag-a")].fragments, 1);
    EXPECT_FALSE(p.items.count(img.Path("linked-again")));
    // Every file in one piece was read from its inode (the fragmented ones
    // are opened, to be moved).
    EXPECT_TRUE(std::count(p.details.begin(), p.details.end(), "files measured from their inodes on the device: 9"))
        << ::testing::PrintToString(p.details);
}

TEST(Engine, ASparseFileIsDefragmentedIntoItsDataOnly)
{
    // 40 GiB apparent size on a 64 MiB image: only its data needs room.
    LoopImage img("ext4", 64);
    REQUIRE_IMAGE(img);
    // huge has ten pieces 4 GiB apart and small has ten pieces 192 KiB (3 << 16) apart, both with
    // filler blocks between their pieces.
    WriteSparse(img.Path("huge"), 10, off_t(4) << 30, img.Path("filler"));
    WriteSparse(img.Path("small"), 10, 3 << 16, img.Path("filler"));
    const auto hugeBefore = DataMap(img.Path("huge")), smallBefore = DataMap(img.Path("small"));
    Pass first;
    ASSERT_EQ(RunEngine(first, img.Mount(), kModeAnalyze), 0);
    ASSERT_GT(first.items[img.Path("huge")].fragments, 1);
    ASSERT_GT(first.items[img.Path("small")].fragments, 1);

    Pass p;
    ASSERT_EQ(RunEngine(p, img.Mount(), kModeDefragment), 0);
    for (const char* f : {"huge", "small"}) {
        SCOPED_TRACE(f);
        // Neither file may be skipped, and afterwards each is one fragment by the engine's count
        // and by filefrag's.
        EXPECT_EQ(p.skips.count(img.Path(f)), 0u) << p.skips[img.Path(f)];
        EXPECT_EQ(p.items[img.Path(f)].fragments, 1);
        EXPECT_EQ(FilefragExtents(img.Path(f)), 1);
    }
    EXPECT_EQ(DataMap(img.Path("huge")), hugeBefore) << "the same data, the same holes";
    EXPECT_EQ(DataMap(img.Path("small")), smallBefore);
    Pass again;
    // A second defragmentation of the same files finds nothing to do.
    ASSERT_EQ(RunEngine(again, img.Mount(), kModeDefragment), 0);
    EXPECT_TRUE(again.moves.empty()) << "nothing is moved twice";
    ASSERT_TRUE(img.Unmount());
    std::string fsck;
    EXPECT_TRUE(img.FsckClean(&fsck)) << fsck;
}

TEST(Engine, LinksAreWalkedOnceAndTheProgressEndsAtItsTotal)
{
    LoopImage img("ext4", 64);
    REQUIRE_IMAGE(img);
    img.WriteInterleaved({"linked", "plain"}, 12);
    mkdir(img.Path("names").c_str(), 0755);
    mkdir(img.Path("symlinks").c_str(), 0755);
    // linked gets 2000 more names, 2001 in all, and 2000 symbolic links point at plain.
    for (int i = 0; i < 2000; ++i) {
        ASSERT_EQ(link(img.Path("linked").c_str(), img.Path("names/n" + std::to_string(i)).c_str()), 0);
        ASSERT_EQ(symlink("../plain", img.Path("symlinks/s" + std::to_string(i)).c_str()), 0);
    }
    // A FIFO, which must be neither moved nor counted as a file.
    mkfifo(img.Path("fifo").c_str(), 0644);
    const auto before = img.Checksums();
    Pass p;
    ASSERT_EQ(RunEngine(p, img.Mount(), kModeDefragment), 0);
    // Each is moved once, linked before plain; FileCount 2 shows that the symbolic links and the
    // FIFO are not counted as files.
    EXPECT_EQ(p.moves, (std::vector<std::string>{img.Path("linked"), img.Path("plain")}))
        << "the file of 2001 names is moved once";
    EXPECT_EQ(p.finished.FileCount, 2);
    EXPECT_EQ(img.Checksums(), before);

    // Both analyses of the pass: the bar rises, never passes its total and
    // ends exactly there.
    // The total counts inodes: one for the 2001 names, one per symbolic link.
    int ends = 0, heldBack = 0;
    int64_t previous = 0, lastBeforeEnd = 0;
    // A (-1, -1) marker starts a new analysis and resets the running values.
    for (const auto& [done, total] : p.analyzeProgress) {
        if (total < 0) {
            previous = lastBeforeEnd = 0;
            continue;
        }
        // With one inode for the 2001 names, 2000 for the symbolic links and a few more, the total
        // falls between 2000 and 2100; counting names instead would pass 4000.
        ASSERT_GT(total, 2000);
        ASSERT_LT(total, 2100);
        ASSERT_LE(done, total);
        ASSERT_GE(done, previous) << "the bar never goes back";
        previous = done;
        // Counts reports standing at one below the total.
        heldBack += done == total - 1;
        if (done < total) {
            lastBeforeEnd = done;
        } else {
            ++ends;
            EXPECT_GE(lastBeforeEnd, total - 30) << "the walk reached its total before the end";
        }
    }
    EXPECT_GE(ends, 2);
    EXPECT_LT(heldBack, 60) << "the walk did not overrun its total";
}

TEST(Engine, ATreeDeeperThanTheDescriptorLimitIsWalkedWhole)
{
    LoopImage img("ext4", 64);
    REQUIRE_IMAGE(img);
    constexpr int kDepth = 3000;
    // A single descriptor walks down: each level is made with mkdirat and opened with openat from
    // the level above, which is then closed, so no long path is ever used.
    int fd = open(img.Mount().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < kDepth; ++i) {
        ASSERT_EQ(mkdirat(fd, "d", 0755), 0);
        const int next = openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        fd = next;
    }
    // Two fragmented files at the bottom, whose paths are too long to open.
    const int a = openat(fd, "a", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    const int b = openat(fd, "b", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    std::vector<char> block(4096);
    for (int i = 0; i < 16; ++i)
        for (int f : {a, b}) {
            std::fill(block.begin(), block.end(), char(f == a ? 'a' + i : 'A' + i));
            ASSERT_EQ(write(f, block.data(), block.size()), ssize_t(block.size()));
            ASSERT_EQ(fsync(f), 0);
        }
    close(a);
    close(b);

    struct rlimit saved {};
    getrlimit(RLIMIT_NOFILE, &saved);
    struct rlimit low = saved;
    // The soft limit drops to 1024 open files, about a third of the depth, so a walk that kept one
    // descriptor open per level would run out.
    low.rlim_cur = 1024;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    Pass p;
    const int rc = RunEngine(p, img.Mount(), kModeDefragment);
    // Restored before any assertion, so a failure does not leave the limit lowered.
    setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_EQ(rc, 0);
    // 3000 levels plus the root and lost+found make 3002.
    EXPECT_EQ(p.finished.FolderCount, kDepth + 2) << "the root, lost+found and every level";
    EXPECT_EQ(p.finished.FileCount, 2);
    EXPECT_EQ(p.moves.size(), 2u);
    EXPECT_TRUE(p.skips.empty());
    EXPECT_EQ(p.finished.FragmentedItemCount, 0);
    // Read back through the deepest descriptor: block i of a must be all 'a' + i, and of b all 'A'
    // + i; the first and last bytes are checked.
    for (const char* name : {"a", "b"}) {
        const int f = openat(fd, name, O_RDONLY | O_CLOEXEC);
        for (int i = 0; i < 16; ++i) {
            ASSERT_EQ(read(f, block.data(), block.size()), ssize_t(block.size()));
            EXPECT_EQ(block[0], char(*name == 'a' ? 'a' + i : 'A' + i));
            EXPECT_EQ(block[4095], block[0]);
        }
        close(f);
    }
    close(fd);
}

TEST(Engine, FreeSpaceAndGapsComeFromTheSameMap)
{
    LoopImage img("ext4", 64);
    REQUIRE_IMAGE(img);
    std::vector<std::string> names;
    for (int i = 0; i < 30; ++i)
        names.push_back("g" + std::to_string(i));
    // 30 files of 4 blocks each are written in turns; deleting every second one leaves 15 small
    // free runs between the kept files.
    img.WriteInterleaved(names, 4);
    for (int i = 0; i < 30; i += 2)
        unlink(img.Path(names[size_t(i)]).c_str());
    // A fresh mount holds no preallocations, which the image on disk would
    // count as free.
    ASSERT_TRUE(img.Remount());
    Pass p;
    ASSERT_EQ(RunEngine(p, img.Mount(), kModeAnalyze), 0);
    ASSERT_TRUE(img.Unmount());
    // The bitmaps as e2fsprogs reads them from the unmounted image.
    std::string out;
    Shell("e2freefrag " + img.Image(), &out);
    // e2freefrag prints "Free blocks: N", and 13 is the length of that label.
    const size_t at = out.find("Free blocks: ");
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_EQ(p.finished.FreeClusters, std::stoll(out.substr(at + 13)));
    EXPECT_GT(p.finished.SmallGapCount, 0) << "the freed blocks between the kept files";
    // The small gaps and the largest gap together may not exceed the free clusters.
    EXPECT_LE(p.finished.SmallGapClusters + p.finished.LargestGap, p.finished.FreeClusters);
}

TEST(Engine, FilesThatCannotBeMovedSayWhy)
{
    LoopImage img("ext4", 64);
    REQUIRE_IMAGE(img);
    img.WriteInterleaved({"immutable", "append-only", "busy", "movable"}, 12);
    ASSERT_EQ(Shell("chattr +i " + img.Path("immutable") + " && chattr +a " + img.Path("append-only")), 0);
    // Held open for writing throughout the pass, which makes busy a file in use.
    const int writer = open(img.Path("busy").c_str(), O_WRONLY | O_CLOEXEC);
    Pass p;
    ASSERT_EQ(RunEngine(p, img.Mount(), kModeDefragment), 0);
    close(writer);
    Shell("chattr -i " + img.Path("immutable") + " && chattr -a " + img.Path("append-only"));
    struct Case {
        const char* file;
        const char* reason;
    };
    for (const Case c : {Case{"immutable", "immutable"}, Case{"append-only", "append-only"}, Case{"busy", "in use"}}) {
        SCOPED_TRACE(c.file);
        ASSERT_TRUE(p.skips.count(img.Path(c.file)));
        EXPECT_NE(p.skips[img.Path(c.file)].find(c.reason), std::string::npos) << p.skips[img.Path(c.file)];
        EXPECT_GT(p.items[img.Path(c.file)].fragments, 1);
    }
    // Only movable is moved, and it has no skip entry.
    EXPECT_EQ(p.moves, std::vector<std::string>{img.Path("movable")});
    EXPECT_FALSE(p.skips.count(img.Path("movable")));
}

TEST(Engine, FileSystemsTheKernelCannotDefragmentSayWhy)
{
    struct Case {
        const char* mkfs;
        const char* reason;
        int64_t clusterBytes;
    };
    // One image without the extent feature and one with bigalloc clusters of 16 KiB. Each pass
    // must report the cluster size, skip both files with the reason and move nothing.
    for (const Case c : {Case{"mkfs.ext4 -q -F -b 4096 -O ^extent,^64bit", "no extents", 4096},
                         Case{"mkfs.ext4 -q -F -b 4096 -O bigalloc -C 16384", "bigalloc file system (clusters of 16384 bytes)", 16384}}) {
        SCOPED_TRACE(c.mkfs);
        LoopImage img("ext4", 64);
        REQUIRE_IMAGE(img);
        // The image is unmounted, made again with these options and mounted again before the files
        // are written.
        ASSERT_TRUE(img.Unmount());
        ASSERT_EQ(Shell(std::string(c.mkfs) + " " + img.Image()), 0);
        ASSERT_TRUE(img.Remount());
        img.WriteInterleaved({"x", "y"}, 12);
        const auto before = img.Checksums();
        Pass p;
        ASSERT_EQ(RunEngine(p, img.Mount(), kModeDefragment), 0);
        EXPECT_EQ(p.finished.ClusterBytes, c.clusterBytes);
        EXPECT_TRUE(p.moves.empty());
        for (const char* f : {"x", "y"}) {
            ASSERT_TRUE(p.skips.count(img.Path(f))) << f;
            EXPECT_NE(p.skips[img.Path(f)].find(c.reason), std::string::npos) << p.skips[img.Path(f)];
        }
        EXPECT_EQ(img.Checksums(), before);
    }
}

// xfs and btrfs: the files are made whole by the file systems' own means
// (an extent swap with a donor on xfs, the kernel's defragmentation on
// btrfs), with every byte, hole, name and attribute kept.

namespace {

// What a file is besides its data: type and mode, owner, size, link count,
// times, and every extended attribute (ACLs included) with its value.
std::string Metadata(const std::string& path)
{
    struct stat st {};
    // lstat describes a link itself rather than its target. A missing path gives "gone", which no
    // real description can equal.
    if (lstat(path.c_str(), &st) != 0)
        return "gone";
    std::string out = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + ":" +
                      std::to_string(st.st_gid) + " size " + std::to_string(st.st_size) + " links " +
                      std::to_string(st.st_nlink) + " mtime " + std::to_string(st.st_mtim.tv_sec) + "." +
                      std::to_string(st.st_mtim.tv_nsec) + " atime " + std::to_string(st.st_atim.tv_sec) + "." +
                      std::to_string(st.st_atim.tv_nsec) + " ctime " + std::to_string(st.st_ctim.tv_sec) + "." +
                      std::to_string(st.st_ctim.tv_nsec);
    std::vector<char> names(65536);
    // llistxattr fills in NUL-terminated names, and each loop step moves past one name and its
    // NUL. A failed call returns -1, and then the loop does not run.
    const ssize_t n = llistxattr(path.c_str(), names.data(), names.size());
    std::vector<std::string> sorted;
    for (ssize_t at = 0; at < n; at += ssize_t(std::strlen(names.data() + at)) + 1)
        sorted.emplace_back(names.data() + at);
    // Sorted, so the order in which the file system lists attributes does not matter.
    std::sort(sorted.begin(), sorted.end());
    for (const std::string& name : sorted) {
        std::vector<char> value(65536);
        const ssize_t v = lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
        // A failed read counts as an empty value.
        out += " " + name + "=" + std::string(value.data(), size_t(std::max<ssize_t>(v, 0)));
    }
    return out;
}

// An access ACL giving user 1234 read access, in the kernel's xattr form.
std::string AccessAcl()
{
    struct Entry {
        uint16_t tag, perm;
        uint32_t id;
    };
    const uint32_t version = 2;
    const Entry entries[] = {{0x01, 6, UINT32_MAX}, {0x02, 4, 1234}, {0x04, 4, UINT32_MAX},
                             {0x10, 4, UINT32_MAX}, {0x20, 0, UINT32_MAX}};
    // The version word and the entries are copied byte for byte in host order; each Entry holds 2
    // + 2 + 4 bytes with no padding.
    std::string acl(reinterpret_cast<const char*>(&version), sizeof version);
    acl.append(reinterpret_cast<const char*>(entries), sizeof entries);
    return acl;
}

struct FsCase {
    const char* type;
    int sizeMiB;
    const char* check; // the file system's own checker, run on the unmounted image
};
// Each checker command ends in a space, because the image path is appended to it.
const FsCase kMovableFileSystems[] = {{"xfs", 320, "xfs_repair -n "}, {"btrfs", 200, "btrfs check --readonly "}};

// The fragmented files of the xfs and btrfs tests: plain, odd-named, in a
// folder, with a second name, sparse, and with attributes.
const std::vector<std::string> kMovableFiles = {"plain", "docs/nested", kOddName, "linked", "sparse",
                                                "attributed"};

// Five files are written in turns and one sparse file is added. linked gets a second name, and
// attributed gets a new owner, mode 0640, a user attribute, an access ACL and fixed times with
// nanoseconds.
void PopulateMovable(const LoopImage& img)
{
    mkdir(img.Path("docs").c_str(), 0755);
    img.WriteInterleaved({"plain", "docs/nested", kOddName, "linked", "attributed"}, 32);
    WriteSparse(img.Path("sparse"), 12, 1 << 20, img.Path("filler"));
    // An ASSERT here returns only from this function; the caller checks HasFatalFailure to end the
    // test.
    ASSERT_EQ(link(img.Path("linked").c_str(), img.Path("z-second-name").c_str()), 0);
    const std::string a = img.Path("attributed");
    ASSERT_EQ(chown(a.c_str(), 1234, 5678), 0);
    ASSERT_EQ(chmod(a.c_str(), 0640), 0);
    ASSERT_EQ(setxattr(a.c_str(), "user.note", "kept", 4, 0), 0);
    const std::string acl = AccessAcl();
    ASSERT_EQ(setxattr(a.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0), 0);
    // utimensat takes the access time first and then the modification time; the nanoseconds show
    // whether times are kept to their full precision.
    const timespec old[2] = {{978350400, 123456789}, {978350400, 987654321}};
    ASSERT_EQ(utimensat(AT_FDCWD, a.c_str(), old, 0), 0);
    Shell("sync");
}

} // namespace

TEST(XfsBtrfs, DefragmentationMakesFilesWholeAndKeepsEverything)
{
    std::string skipped;
    int ran = 0;
    for (const FsCase& c : kMovableFileSystems) {
        SCOPED_TRACE(c.type);
        LoopImage img(c.type, c.sizeMiB);
        if (!img.Skip().empty()) {
            skipped += img.Skip() + "\n";
            continue;
        }
        ++ran;
        PopulateMovable(img);
        // A failed ASSERT inside PopulateMovable ended only that function; this ends the test.
        if (::testing::Test::HasFatalFailure())
            return;
        const auto sums = img.Checksums();
        std::map<std::string, std::string> meta;
        std::map<std::string, std::vector<std::string>> data;
        // Freshly mounted: no cached pages make unwritten ranges look like data.
        ASSERT_TRUE(img.Remount());
        for (const std::string& f : kMovableFiles) {
            meta[f] = Metadata(img.Path(f));
            data[f] = DataMap(img.Path(f));
        }
        Pass first;
        ASSERT_EQ(RunEngine(first, img.Mount(), kModeAnalyze), 0);
        // Every file must start fragmented, or the comparison afterwards would show nothing.
        for (const std::string& f : kMovableFiles)
            ASSERT_GT(first.items[img.Path(f)].fragments, 1) << f << " was written fragmented";

        Pass p;
        ASSERT_EQ(RunEngine(p, img.Mount(), kModeDefragment), 0);
        EXPECT_EQ(p.phases, (std::vector<int>{kPhaseAnalyze, kPhaseDefragment, kPhaseAnalyze, kPhaseFinished}));
        EXPECT_EQ(p.finished.DefragRefused, kRefusedNone);
        const bool btrfs = std::string(c.type) == "btrfs";
        // Freshly mounted again, as before the pass, so metadata and data are read under the same
        // conditions as the maps taken then.
        ASSERT_TRUE(img.Remount());
        for (const std::string& f : kMovableFiles) {
            SCOPED_TRACE(f);
            if (btrfs && f == "sparse") {
                // btrfs does not join extents that lie between holes.
                EXPECT_NE(p.skips[img.Path(f)].find("as many pieces"), std::string::npos) << p.skips[img.Path(f)];
            } else {
                EXPECT_FALSE(p.skips.count(img.Path(f))) << p.skips[img.Path(f)];
                EXPECT_LT(p.items[img.Path(f)].fragments, first.items[img.Path(f)].fragments);
                // sparse has fewer pieces afterwards but need not become one, since its holes
                // remain.
                if (f != "sparse") {
                    EXPECT_EQ(p.items[img.Path(f)].fragments, 1);
                }
            }
            EXPECT_EQ(Metadata(img.Path(f)), meta[f]);
            EXPECT_EQ(DataMap(img.Path(f)), data[f]) << "the same data, the same holes";
        }
        EXPECT_EQ(std::count(p.moves.begin(), p.moves.end(), img.Path("linked")), 1) << "two names, one move";
        EXPECT_EQ(img.Checksums(), sums);
        // Free space: xfs lists its free extents; btrfs does not, and says so.
        if (std::string(c.type) == "xfs") {
            EXPECT_EQ(p.finished.NoFreeSpaceMap, 0);
            EXPECT_GT(p.finished.GapCount, 0);
            EXPECT_LE(p.finished.LargestGap, p.finished.FreeClusters);
        } else {
            EXPECT_NE(p.finished.NoFreeSpaceMap, 0);
            EXPECT_EQ(p.finished.GapCount, 0);
        }
        ASSERT_TRUE(img.Unmount());
        std::string out;
        // The checker must exit with 0 on the unmounted image.
        EXPECT_EQ(Shell(std::string(c.check) + img.Image(), &out), 0) << out;
    }
    if (ran == 0)
        GTEST_SKIP() << skipped;
}

TEST(XfsBtrfs, FilesThatCannotBeMovedSayWhy)
{
    std::string skipped;
    int ran = 0;
    for (const FsCase& c : kMovableFileSystems) {
        SCOPED_TRACE(c.type);
        LoopImage img(c.type, c.sizeMiB);
        if (!img.Skip().empty()) {
            skipped += img.Skip() + "\n";
            continue;
        }
        ++ran;
        img.WriteInterleaved({"immutable", "append-only", "busy", "movable"}, 12);
        ASSERT_EQ(Shell("chattr +i " + img.Path("immutable") + " && chattr +a " + img.Path("append-only")), 0);
        const int writer = open(img.Path("busy").c_str(), O_WRONLY | O_CLOEXEC);
        Pass p;
        ASSERT_EQ(RunEngine(p, img.Mount(), kModeDefragment), 0);
        close(writer);
        Shell("chattr -i " + img.Path("immutable") + " && chattr -a " + img.Path("append-only"));
        // The same reasons as on ext4: immutable, append-only, and in use for the file held open
        // for writing.
        for (const auto& [file, reason] : {std::pair<const char*, const char*>{"immutable", "immutable"},
                                           {"append-only", "append-only"}, {"busy", "in use"}}) {
            SCOPED_TRACE(file);
            ASSERT_TRUE(p.skips.count(img.Path(file)));
            EXPECT_NE(p.skips[img.Path(file)].find(reason), std::string::npos) << p.skips[img.Path(file)];
            EXPECT_GT(p.items[img.Path(file)].fragments, 1);
        }
        EXPECT_EQ(p.moves, std::vector<std::string>{img.Path("movable")});
    }
    if (ran == 0)
        GTEST_SKIP() << skipped;
}

// A writer changes the file while its data is copied to the donor: the
// kernel refuses the swap and the writer's data stays.
TEST(Xfs, AFileChangedDuringTheMoveIsLeftAsTheWriterLeftIt)
{
    LoopImage img("xfs", 320);
    REQUIRE_IMAGE(img);
    // victim and other are written in turns, and victim is read whole before the pass.
    img.WriteInterleaved({"victim", "other"}, 1500, 16384);
    std::string original;
    ASSERT_TRUE(ReadWholeFile(img.Path("victim"), original));
    std::atomic<bool> defragmenting{false}, stop{false};
    std::atomic<uint64_t> lastWritten{0};
    // The writer waits until the defragment phase has begun. It then writes a rising counter over
    // victim's first 8 bytes every 2 ms until told to stop, noting each value that was written in
    // full.
    std::thread writer([&] {
        while (!defragmenting && !stop)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        for (uint64_t n = 1; !stop; ++n) {
            const int fd = open(img.Path("victim").c_str(), O_WRONLY | O_CLOEXEC);
            if (fd >= 0 && pwrite(fd, &n, sizeof n, 0) == ssize_t(sizeof n))
                lastWritten = n;
            if (fd >= 0)
                close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    Pass p;
    // Inside the callback gPass is this Pass; the first report in the Defragment phase releases
    // the writer.
    p.onProgress = [&] {
        if (!gPass->phases.empty() && gPass->phases.back() == kPhaseDefragment)
            defragmenting = true;
    };
    const int rc = RunEngine(p, img.Mount(), kModeDefragment);
    stop = true;
    writer.join();
    ASSERT_EQ(rc, 0);
    ASSERT_GT(lastWritten.load(), 0u);
    ASSERT_TRUE(p.skips.count(img.Path("victim"))) << "the victim was moved although it changed";
    const std::string& why = p.skips[img.Path("victim")];
    EXPECT_TRUE(why.find("changed") != std::string::npos || why.find("in use") != std::string::npos) << why;
    std::string now;
    ASSERT_TRUE(ReadWholeFile(img.Path("victim"), now));
    // Expected content: the original bytes with the first 8 replaced by the last counter value, in
    // host order.
    std::string expected = original;
    const uint64_t last = lastWritten;
    std::memcpy(expected.data(), &last, sizeof last);
    EXPECT_TRUE(now == expected) << "the file holds the writer's last change and its other bytes unchanged";
    // other, which nobody writes to, is still moved.
    EXPECT_TRUE(std::find(p.moves.begin(), p.moves.end(), img.Path("other")) != p.moves.end());
    ASSERT_TRUE(img.Unmount());
    std::string out;
    EXPECT_EQ(Shell("xfs_repair -n " + img.Image(), &out), 0) << out;
}

// Extents shared with a snapshot stay shared: the files are skipped with
// the reason, and the defragmentation takes no space.
TEST(Btrfs, FilesSharedWithASnapshotAreSkippedAndTakeNoSpace)
{
    LoopImage img("btrfs", 200);
    REQUIRE_IMAGE(img);
    img.WriteInterleaved({"a", "b", "c"}, 32);
    // a-copy shares a's extents through the reflink, and the snapshot shares every file's extents.
    // All four must be skipped with the reason and marked pinned.
    ASSERT_EQ(Shell("cp --reflink=always " + img.Path("a") + " " + img.Path("a-copy")), 0);
    ASSERT_EQ(Shell("btrfs -q subvolume snapshot " + img.Mount() + " " + img.Path("snap")), 0);
    Shell("sync");
    const auto sums = img.Checksums();
    // Free space is read before and after, with a sync after the pass so the figure is settled.
    struct statvfs before {}, after {};
    statvfs(img.Mount().c_str(), &before);
    Pass p;
    ASSERT_EQ(RunEngine(p, img.Mount(), kModeDefragment), 0);
    Shell("sync");
    statvfs(img.Mount().c_str(), &after);
    EXPECT_TRUE(p.moves.empty());
    for (const char* f : {"a", "b", "c", "a-copy"}) {
        SCOPED_TRACE(f);
        ASSERT_TRUE(p.skips.count(img.Path(f)));
        EXPECT_NE(p.skips[img.Path(f)].find("shared with a snapshot or a reflinked copy"), std::string::npos)
            << p.skips[img.Path(f)];
        EXPECT_TRUE(p.items[img.Path(f)].pinned) << "listed among the items that could not be moved";
    }
    // Available space may not fall, since nothing was unshared.
    EXPECT_GE(after.f_bavail, before.f_bavail) << "no space taken by unsharing";
    EXPECT_EQ(img.Checksums(), sums);
    ASSERT_TRUE(img.Unmount());
    std::string out;
    EXPECT_EQ(Shell("btrfs check --readonly " + img.Image(), &out), 0) << out;
}

// Compressed extents take less room on disk than in the file: one written
// in order is one fragment, however many extents it has; one written in
// turns with another is fragmented and is made whole.
TEST(Btrfs, CompressedFilesAreJudgedByTheirCompressedExtents)
{
    LoopImage::Options options;
    // Mounted with compress=zlib, so newly written data is stored compressed.
    options.mountOptions = "compress=zlib";
    LoopImage img("btrfs", 200, options);
    REQUIRE_IMAGE(img);
    {
        std::ofstream out(img.Path("in-order"), std::ios::binary);
        // 200 000 similar lines that compress well.
        for (int i = 0; i < 200000; ++i)
            out << "line " << i << " of a file that compresses well\n";
    }
    // On disk before the others are written, so that they do not come between.
    const int inOrder = open(img.Path("in-order").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(fsync(inOrder), 0);
    close(inOrder);
    const int a = open(img.Path("turns-a").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    const int b = open(img.Path("turns-b").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    std::string chunk;
    // A 256 KiB chunk of compressible text. Eight chunks go to each of the two files in turn, each
    // followed by fsync.
    for (int i = 0; chunk.size() < 262144; ++i)
        chunk += "compressible text " + std::to_string(i) + "\n";
    chunk.resize(262144);
    for (int i = 0; i < 8; ++i)
        for (int fd : {a, b})
            ASSERT_TRUE(write(fd, chunk.data(), chunk.size()) == ssize_t(chunk.size()) && fsync(fd) == 0);
    close(a);
    close(b);
    Shell("sync");
    ASSERT_GT(FilefragExtents(img.Path("in-order")), 1) << "compressed extents are at most 128 KiB";
    const auto sums = img.Checksums();
    Pass first;
    ASSERT_EQ(RunEngine(first, img.Mount(), kModeAnalyze), 0);
    // Written in order, the file is one fragment to the engine although filefrag lists several
    // extents.
    EXPECT_EQ(first.items[img.Path("in-order")].fragments, 1);
    ASSERT_GT(first.items[img.Path("turns-a")].fragments, 1);
    Pass p;
    ASSERT_EQ(RunEngine(p, img.Mount(), kModeDefragment), 0);
    EXPECT_LT(p.items[img.Path("turns-a")].fragments, first.items[img.Path("turns-a")].fragments)
        << p.skips[img.Path("turns-a")];
    EXPECT_EQ(img.Checksums(), sums);
}
