// The engine on real file systems: loop-mounted ext4 and vfat images made
// by the tests. Every defragmenting test compares the SHA-256 of every file
// before and after.

#include "engine/LoopImage.h"
#include "enginelib/EngineMessages.h"
#include "enginelib/EngineText.h"
#include "enginelib/JkDefrag.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

using vtengine::Utf8FromUtf16;

namespace {

// A copy of one item taken from the finished tree in OnStatus. Tests inspect these after RunEngine
// returns, without holding engine pointers.
struct ItemSeen {
    int fragments;
    int64_t lcn, clusters, bytes;
    bool dir, pinned, ignored;
};

// One pass, with everything the callbacks reported.
struct Pass {
    // Every PhaseCode reported, in order, so a test can compare the whole sequence, for example
    // Analyze, Defragment, Analyze, Finished.
    std::vector<int> phases;
    // Only debug texts of level 0 or 1, converted to UTF-8. HasMessage matches whole texts only.
    std::vector<std::string> messages;
    // The raw path of each OnMove call, repeats kept, so size() counts the moves.
    std::vector<std::string> moves;
    // Filled only on Finished. After a stopped pass, operator[] here yields a zeroed ItemSeen.
    std::map<std::string, ItemSeen> items; // by raw path, from the finished tree
    std::vector<int64_t> treeOrder;        // first clusters in tree order
    // Stays value-initialised when the pass never reaches Finished.
    EngineStatus finished{};
    // -1 means no progress report yet. Only the first report's WorkTotal is kept, to check the
    // total was known from the start.
    int64_t firstWorkTotal = -1;
    // Incremented before onAnalyze runs, so the hook already counts its own item. Stopping at 5
    // means the fifth item.
    int analyzed = 0;
    bool gotFinished = false;
    // Optional hooks a test sets to act in the middle of a pass; empty ones are skipped.
    std::function<void(EngineItem*)> onAnalyze;
    std::function<void(EngineItem*)> onMove;
    std::function<void()> onProgress;
};

// The engine callbacks are plain functions with no user pointer, so they reach the current Pass
// through this global. RunEngine sets it only for the length of one pass.
Pass* gPass = nullptr;
// Handed to the engine as its run state. Hooks pass the same variable to StopJkDefrag, and tests
// expect it back at idle afterwards.
int32_t gRunState = kRunStateIdle;

// Records every phase. Only on Finished does it copy the status and walk the tree from the
// smallest first cluster upwards with TreeNext, filling items and treeOrder in that order.
void OnStatus(EngineStatus* s)
{
    gPass->phases.push_back(s->PhaseCode);
    if (s->PhaseCode != kPhaseFinished)
        return;
    gPass->gotFinished = true;
    gPass->finished = *s;
    for (EngineItem* i = TreeSmallest(s->ItemRoot); i; i = TreeNext(i)) {
        gPass->items[i->RawPath] = {FragmentCount(i), GetItemLcn(i), i->ClusterCount, i->ByteSize,
                                    i->IsDirectory != 0, i->PinnedFlag != 0, i->IgnoreFlag != 0};
        gPass->treeOrder.push_back(GetItemLcn(i));
    }
}
// The three numeric arguments are ignored. The path is logged before the hook runs, so a hook that
// requests a stop still sees its move counted.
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
    ++gPass->analyzed;
    if (gPass->onAnalyze)
        gPass->onAnalyze(item);
}
// A null text is skipped as well as any level above 1.
void OnDebug(int32_t level, EngineItem*, const EngineChar* text)
{
    if (level <= 1 && text)
        gPass->messages.push_back(Utf8FromUtf16(text));
}
void OnProgress(EngineStatus* s)
{
    if (gPass->firstWorkTotal < 0)
        gPass->firstWorkTotal = s->WorkTotal;
    if (gPass->onProgress)
        gPass->onProgress();
}

// The root goes to the engine as UTF-16 built by Utf16FromBytes. Every pass shares gRunState. No
// text callback is given, and the engine's message patterns are passed so debug texts arrive
// already formatted.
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

// Exact equality, so callers must build the full message, device and mount point included.
bool HasMessage(const Pass& p, const std::string& text)
{
    return std::find(p.messages.begin(), p.messages.end(), text) != p.messages.end();
}

// Skips the test with LoopImage's own reason when the image could not be made, for example without
// loop devices or the mkfs tool.
#define REQUIRE_IMAGE(img)                                                                                   \
    if (!(img).Skip().empty())                                                                               \
    GTEST_SKIP() << (img).Skip()

// Bytes 0xFF and 0xFE never occur in UTF-8, so this name tests that raw bytes survive the trip
// into the engine and back as RawPath.
const std::string kOddName = "odd-\xff\xfe-name"; // not UTF-8

// The fixture's tree: fragmented files, a contiguous one, an empty one,
// directories, a link out of the file system and a file with an odd name.
void Populate(const LoopImage& img)
{
    // The directories come first because the writes below go into them.
    mkdir(img.Path("docs").c_str(), 0755);
    mkdir(img.Path("docs/deep").c_str(), 0755);
    // The four files are written in turns, so each one is spread over several runs, and frag-a
    // ends with 24 clusters.
    img.WriteInterleaved({"frag-a", "frag-b", "docs/frag-c", kOddName}, 24);
    // 3 << 20 is 3 MiB written in one go, so it stays in one fragment.
    img.WriteFile("docs/deep/contiguous.bin", 3 << 20);
    img.WriteFile("empty", 0);
    symlink("/", img.Path("link-to-root").c_str());
    // Flushed, so every block is allocated on disk before the engine reads extents.
    Shell("sync");
}

} // namespace

TEST(EngineText, BytesAndUtf16)
{
    // A valid é decodes normally. The lone 0xE0 before a space is an incomplete sequence and
    // becomes U+FFFD.
    EXPECT_EQ(vtengine::Utf16FromBytes("d\xc3\xa9j\xe0 vu"), u"d\u00e9j\uFFFD vu");
    // A four-byte sequence becomes one surrogate pair.
    EXPECT_EQ(vtengine::Utf16FromBytes("\xf0\x9f\x92\xbe"), u"\U0001F4BE");
    // Raw bytes travel as U+DC80..U+DCFF and come back unchanged.
    const char16_t escaped[] = {u'/', u'm', 0xDCFF, 0xDCFE, u'x', 0};
    // Each escape unit maps back as unit minus 0xDC00: 0xDCFF gives byte 0xFF and 0xDCFE gives
    // 0xFE.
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
    // Arguments fill %s, %I64d and %u in order. %% becomes %. A specifier with no argument left
    // stays literal, as does the unknown %x. 1 << 40 prints as 1099511627776.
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

// TreeNext relies on the Parent links to climb back, so the walk goes 10, up to 20, down to 25, up
// to 30, and then ends at the root.
TEST(EngineInterface, TreeWalkAndStopWord)
{
    // A hand-made tree: 20 at the root, 10 and 30 below, 25 below 30.
    EngineItem n[4]{};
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
    for (EngineItem* i = TreeSmallest(&n[0]); i; i = TreeNext(i))
        order.push_back(GetItemLcn(i));
    EXPECT_EQ(order, (std::vector<int64_t>{10, 20, 25, 30}));
    EXPECT_EQ(FragmentCount(&n[3]), 4);
    EXPECT_EQ(TreeSmallest(nullptr), nullptr);
    EXPECT_EQ(FragmentCount(nullptr), 0);

    // Only a running pass changes state, and a null pointer has to be tolerated.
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
    // A tmpfs mounted inside the image checks that the walk stays on one file system.
    mkdir(img.Path("other-fs").c_str(), 0755);
    ASSERT_EQ(Shell("mount -t tmpfs none " + img.Path("other-fs") + " && touch " + img.Path("other-fs/hidden")), 0);

    Pass p;
    ASSERT_EQ(RunEngine(p, img.Mount(), kModeAnalyze), 0);
    // Unmounted right after the pass, so the later find sees other-fs as a plain ext4 directory.
    Shell("umount " + img.Path("other-fs"));
    EXPECT_EQ(p.phases, (std::vector<int>{kPhaseAnalyze, kPhaseFinished}));
    ASSERT_TRUE(p.gotFinished);
    EXPECT_GT(p.firstWorkTotal, 0) << "a work total from the start";

    // Taken by value because the list holds const char*. Each fragment count must equal the runs
    // debugfs reports for the same file.
    for (const std::string f : {"frag-a", "frag-b", "docs/frag-c", kOddName.c_str(), "docs/deep/contiguous.bin"}) {
        SCOPED_TRACE(f);
        ASSERT_TRUE(p.items.count(img.Path(f)));
        const ItemSeen& it = p.items[img.Path(f)];
        EXPECT_EQ(it.fragments, img.DebugfsRuns(f));
        EXPECT_FALSE(it.dir);
    }
    EXPECT_GT(p.items[img.Path("frag-a")].fragments, 1) << "the interleaved writes fragmented it";
    EXPECT_EQ(p.items[img.Path("frag-a")].clusters, 24);
    EXPECT_EQ(p.items[img.Path("docs/deep/contiguous.bin")].fragments, 1);
    EXPECT_EQ(p.items[img.Path("empty")].fragments, 0);
    EXPECT_EQ(p.items[img.Path("empty")].clusters, 0);
    EXPECT_TRUE(p.items[img.Path("docs/deep")].dir);
    EXPECT_FALSE(p.items.count(img.Path("link-to-root"))) << "links are not followed";
    EXPECT_FALSE(p.items.count(img.Path("other-fs/hidden"))) << "other mounts are not entered";

    std::string out;
    Shell("find " + img.Mount() + " -xdev -type f | wc -l", &out);
    // The symlink is not a regular file, so neither count includes it. stoll stops at wc's
    // trailing newline.
    EXPECT_EQ(p.finished.FileCount, std::stoll(out));
    Shell("find " + img.Mount() + " -xdev -type d | wc -l", &out);
    // The mount point and lost+found count; other-fs was another file system's
    // mount point during the pass, so it was not entered.
    EXPECT_EQ(p.finished.FolderCount, std::stoll(out) - 1);
    int fragmented = 0;
    for (const auto& [path, it] : p.items)
        fragmented += it.fragments > 1;
    // Only items with more than one fragment count, so the empty file (0) and the contiguous one
    // (1) are left out.
    EXPECT_EQ(p.finished.FragmentedItemCount, fragmented);
    EXPECT_GE(fragmented, 4);
    EXPECT_EQ(p.finished.ClusterBytes, 4096);
    EXPECT_GT(p.finished.VolumeClusters, p.finished.FreeClusters);
    EXPECT_GT(p.finished.GapCount, 0) << "free space from GETFSMAP";
    EXPECT_LE(p.finished.LargestGap, p.finished.FreeClusters);
    EXPECT_GT(p.finished.MeanEndBeginDistance, 0.0);
    EXPECT_TRUE(std::is_sorted(p.treeOrder.begin(), p.treeOrder.end())) << "the tree is ordered by first cluster";
    // One tree node per file and folder, so the walk's length equals their sum.
    EXPECT_EQ(int64_t(p.treeOrder.size()), p.finished.FileCount + p.finished.FolderCount);
    std::string device;
    Shell("findmnt -n -o SOURCE " + img.Mount(), &device);
    // Trims trailing newlines. An all-newline string gives npos + 1 = 0 and is cleared.
    device.erase(device.find_last_not_of('\n') + 1);
    EXPECT_TRUE(HasMessage(p, "Opening volume " + device + " at mountpoint " + img.Mount()));
    EXPECT_TRUE(HasMessage(p, "Finished."));
}

TEST(Engine, FilesVanishingDuringTheWalkAreSkipped)
{
    LoopImage img("ext4", 32);
    REQUIRE_IMAGE(img);
    mkdir(img.Path("vanish").c_str(), 0755);
    for (int i = 0; i < 10; ++i)
        img.WriteFile("vanish/f" + std::to_string(i), 5000);
    Pass p;
    // While f0 is being analysed, its nine siblings are deleted. Those already listed must then be
    // dropped quietly, with no open failure logged.
    p.onAnalyze = [&](EngineItem* item) {
        if (std::string(item->RawPath) == img.Path("vanish/f0"))
            for (int i = 1; i < 10; ++i)
                unlink(img.Path("vanish/f" + std::to_string(i)).c_str());
    };
    ASSERT_EQ(RunEngine(p, img.Mount(), kModeAnalyze), 0);
    ASSERT_TRUE(p.gotFinished);
    EXPECT_TRUE(p.items.count(img.Path("vanish/f0")));
    EXPECT_FALSE(p.items.count(img.Path("vanish/f5")));
    for (const std::string& m : p.messages)
        EXPECT_EQ(m.find("Could not open"), std::string::npos) << m;
}

TEST(Engine, AnUnreadableFileIsIgnoredAndTheRestAnalysed)
{
    LoopImage img("ext4", 32);
    REQUIRE_IMAGE(img);
    img.WriteFile("secret", 9000);
    img.WriteFile("public", 9000);
    // Mode 0 makes the file unreadable, while the mount point and its parent are made traversable
    // for the unprivileged child.
    chmod(img.Path("secret").c_str(), 0);
    chmod(img.Mount().c_str(), 0755);
    chmod(img.Mount().substr(0, img.Mount().rfind('/')).c_str(), 0755);
    // The pass runs as an ordinary user, for whom "secret" cannot be opened.
    const pid_t child = fork();
    if (child == 0) {
        // The group is dropped first, since after setuid the process could no longer change it.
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
        // The stop is requested at the fifth item. The thread variant joins inside the callback,
        // so the engine is blocked there while another thread asks it to stop.
        p.onAnalyze = [&](EngineItem*) {
            if (p.analyzed != 5)
                return;
            if (c.fromOtherThread)
                std::thread([] { StopJkDefrag(&gRunState, 1000); }).join();
            else
                StopJkDefrag(&gRunState, 1000);
        };
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(RunEngine(p, img.Mount(), kModeAnalyze), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_LE(p.analyzed, 6) << "the request is seen before the next item";
        EXPECT_FALSE(p.gotFinished) << "a stopped pass does not report Finished";
        EXPECT_EQ(gRunState, kRunStateIdle);
    }
}

TEST(Engine, DefragmentationJoinsFragmentsAndKeepsEveryByte)
{
    LoopImage img("ext4", 64);
    REQUIRE_IMAGE(img);
    Populate(img);
    // The checksums and a plain analysis are taken first as the baseline for byte equality and
    // fragment counts.
    const auto before = img.Checksums();
    Pass first;
    RunEngine(first, img.Mount(), kModeAnalyze);

    Pass p;
    ASSERT_EQ(RunEngine(p, img.Mount(), kModeDefragment), 0);
    EXPECT_EQ(p.phases, (std::vector<int>{kPhaseAnalyze, kPhaseDefragment, kPhaseAnalyze, kPhaseFinished}));
    // One move for each of the four fragmented files.
    EXPECT_EQ(p.moves.size(), 4u);
    for (const std::string f : {"frag-a", "frag-b", "docs/frag-c", kOddName.c_str()}) {
        SCOPED_TRACE(f);
        EXPECT_LT(p.items[img.Path(f)].fragments, first.items[img.Path(f)].fragments);
        EXPECT_EQ(p.items[img.Path(f)].fragments, img.DebugfsRuns(f));
    }
    EXPECT_EQ(p.finished.FragmentedItemCount, 0);
    EXPECT_EQ(img.Checksums(), before);
    // Unmounted before fsck so the image is checked at rest.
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
    // A stop is requested at the first move, so exactly one move may happen before the engine
    // gives up.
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
        // The command-line engine's stderr goes into the pipe, where the parent watches for its
        // "Moving" lines.
        dup2(pipeFds[1], 2);
        close(pipeFds[0]);
        execl(VANTOREL_ENGINE_CLI, VANTOREL_ENGINE_CLI, "defrag", img.Mount().c_str(), (char*)nullptr);
        // Reached only if exec fails.
        _exit(127);
    }
    close(pipeFds[1]);
    // Kill it as soon as it has moved a few files.
    std::string seen;
    char buf[512];
    int moves = 0;
    ssize_t n;
    // The loop ends after three moves or at end of output or a read error.
    while (moves < 3 && (n = read(pipeFds[0], buf, sizeof buf)) > 0) {
        seen.append(buf, size_t(n));
        // The whole buffer is recounted after each read, so a "Moving" split across two reads is
        // counted once it is complete.
        moves = 0;
        for (size_t at = seen.find("Moving"); at != std::string::npos; at = seen.find("Moving", at + 1))
            ++moves;
    }
    // SIGKILL gives the engine no chance to clean up. The checksums and fsck below must hold
    // anyway.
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
    // Types whose tools or kernel support are missing are skipped one by one. The test as a whole
    // is skipped only if none ran.
    for (const Case c : {Case{"vfat", 32}, Case{"ext2", 32}, Case{"xfs", 320}, Case{"btrfs", 160}}) {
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
        // Path, modification time and size of every entry must be unchanged after a
        // defragment-mode pass, which proves nothing was written.
        Shell("find " + img.Mount() + " -printf '%p %T@ %s\\n' | sort", &stamps);
        Pass p;
        ASSERT_EQ(RunEngine(p, img.Mount(), kModeDefragment), 0);
        EXPECT_EQ(p.phases, (std::vector<int>{kPhaseAnalyze, kPhaseFinished}));
        EXPECT_TRUE(p.moves.empty());
        std::string device;
        Shell("findmnt -n -o SOURCE " + img.Mount(), &device);
        device.erase(device.find_last_not_of('\n') + 1);
        EXPECT_TRUE(HasMessage(p, "Cannot defragment volume " + device + " at mountpoint " + img.Mount()));
        EXPECT_GE(p.finished.FileCount, 2);
        EXPECT_GT(p.items[img.Path("a.bin")].fragments, 0);
        // Checked in bytes, because cluster sizes differ by file system. 12 * 4096 = 49152 bytes,
        // or 12 clusters of 4096.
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
    // The remount must succeed, or the refusal below proves nothing.
    ASSERT_TRUE(img.Remount("ro"));
    Pass p;
    ASSERT_EQ(RunEngine(p, img.Mount(), kModeDefragment), 0);
    EXPECT_TRUE(HasMessage(p, "Ignoring volume " + img.Mount() + " because it is read-only."));
    EXPECT_EQ(p.phases, (std::vector<int>{kPhaseAnalyze, kPhaseFinished}));
    EXPECT_TRUE(p.moves.empty());
    EXPECT_GT(p.items[img.Path("x")].fragments, 1) << "still analysed";
}

TEST(Engine, APathThatIsNoMountPointIsRefused)
{
    Pass p;
    // /proc/self is not a mount point, while /proc is one but has no disk behind it. Each must
    // fail with its own message.
    EXPECT_NE(RunEngine(p, "/proc/self", kModeAnalyze), 0);
    EXPECT_TRUE(HasMessage(p, "Volume /proc/self at mountpoint /proc/self is not mounted."));
    Pass q;
    EXPECT_NE(RunEngine(q, "/proc", kModeAnalyze), 0);
    EXPECT_TRUE(HasMessage(q, "Ignoring volume /proc because it is not a harddisk."));
}
