// The block map: aggregation of its buckets into cells, the engine tool's
// `map` against filefrag -v and the file system's free-space map on an image
// built for it, the map following the moves of a defragmentation, and
// `defrag PATH FILE`, which moves the named files and nothing else.

#include "defragengine/BlockMap.h"
#include "defragengine/EngineMessages.h"
#include "defragengine/EngineText.h"
#include "defragengine/LoopImage.h"
#include "defragengine/ToolProcess.h"

#include <cstring>
#include <regex>
#include <sstream>

#include <fcntl.h>
#include <linux/fsmap.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// The tool's path comes from the build as a macro.
const std::string kTool = VANTOREL_ENGINE_CLI;

// GTEST_SKIP returns from the test, so nothing after it runs on an unmounted image.
#define REQUIRE_IMAGE(img)                                                                                   \
    if (!(img).Skip().empty())                                                                               \
    GTEST_SKIP() << (img).Skip()

// kinds follows the order of the counts on a map line: free, contiguous, fragmented, folder,
// unmovable; largest is empty when the line names no file.
struct MapLine {
    std::string state;
    int64_t first = 0, last = 0;
    int64_t kinds[kMapKinds] = {};
    std::string largest;
};

// The tool's map lines, checked for form.
std::vector<MapLine> ParseMap(const std::string& out)
{
    // Index, state, first-last cluster range, five counts, then an optional tab and the name of
    // the largest file in the cell.
    static const std::regex line(
        R"((\d+)\t(free|contiguous|fragmented|folder|unmovable)\t(\d+)-(\d+)\tfree=(\d+) contiguous=(\d+) )"
        R"(fragmented=(\d+) folder=(\d+) unmovable=(\d+)(\t(.*))?)");
    std::vector<MapLine> cells;
    std::istringstream in(out);
    std::string text;
    while (std::getline(in, text)) {
        // Skips the summary line that starts with "files=".
        if (text.rfind("files=", 0) == 0)
            continue;
        std::smatch m;
        if (!std::regex_match(text, m, line)) {
            ADD_FAILURE() << "not a map line: " << text;
            continue;
        }
        // Indexes must run 0, 1, 2 and on, in order.
        EXPECT_EQ(std::stoul(m[1]), cells.size());
        MapLine c;
        c.state = m[2];
        c.first = std::stoll(m[3]);
        c.last = std::stoll(m[4]);
        for (int k = 0; k < kMapKinds; ++k)
            c.kinds[k] = std::stoll(m[5 + k]);
        // Group 11 is the name inside the optional part; empty when the part is missing.
        c.largest = m[11];
        cells.push_back(c);
    }
    return cells;
}

std::vector<MapLine> RunMap(const std::string& mount, int cells)
{
    std::string out, err;
    const int rc = RunTool(kTool, {"map", "--cells", std::to_string(cells), mount}, &out, &err);
    EXPECT_EQ(rc, 0) << err;
    return ParseMap(out);
}

// Physical block ranges [first, last] of a file, from filefrag -v.
std::vector<std::pair<int64_t, int64_t>> FilefragBlocks(const std::string& path)
{
    // -b4096 reports in 4 KiB blocks; the regex takes the physical start..end of each extent line.
    std::string out;
    Shell("filefrag -v -b4096 '" + path + "'", &out);
    static const std::regex extent(R"(^\s*\d+:\s*\d+\.\.\s*\d+:\s*(\d+)\.\.\s*(\d+):)");
    std::vector<std::pair<int64_t, int64_t>> ranges;
    std::istringstream in(out);
    std::string text;
    while (std::getline(in, text)) {
        std::smatch m;
        if (std::regex_search(text, m, extent))
            ranges.emplace_back(std::stoll(m[1]), std::stoll(m[2]));
    }
    return ranges;
}

// The free extents the file system lists, in 4 KiB blocks.
std::vector<std::pair<int64_t, int64_t>> FreeRanges(const std::string& mount)
{
    std::vector<std::pair<int64_t, int64_t>> ranges;
    const int fd = open(mount.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return ranges;
    constexpr unsigned kRecords = 256;
    std::vector<unsigned char> buffer(sizeof(fsmap_head) + kRecords * sizeof(fsmap));
    auto* head = reinterpret_cast<fsmap_head*>(buffer.data());
    // The high key is all ones so the query covers the whole device; the low key is zero from the
    // buffer's initialization.
    head->fmh_keys[1].fmr_device = UINT32_MAX;
    head->fmh_keys[1].fmr_flags = UINT32_MAX;
    head->fmh_keys[1].fmr_physical = UINT64_MAX;
    head->fmh_keys[1].fmr_owner = UINT64_MAX;
    head->fmh_keys[1].fmr_offset = UINT64_MAX;
    for (;;) {
        head->fmh_count = kRecords;
        if (ioctl(fd, FS_IOC_GETFSMAP, head) != 0 || head->fmh_entries == 0)
            break;
        for (unsigned i = 0; i < head->fmh_entries; ++i) {
            const fsmap& r = head->fmh_recs[i];
            // Free records under one block are dropped; the rest become inclusive block ranges, so
            // physical 8192 with length 12288 gives blocks 2..4.
            if (r.fmr_owner == FMR_OWN_FREE && r.fmr_length >= 4096)
                ranges.emplace_back(int64_t(r.fmr_physical / 4096), int64_t((r.fmr_physical + r.fmr_length) / 4096) - 1);
        }
        const fsmap last = head->fmh_recs[head->fmh_entries - 1];
        if (last.fmr_flags & FMR_OF_LAST)
            break;
        // The next query starts from the last record returned, until one is flagged last.
        head->fmh_keys[0] = last;
    }
    close(fd);
    return ranges;
}

// The cell holding a block.
const MapLine* CellOf(const std::vector<MapLine>& cells, int64_t block)
{
    // Linear search; nullptr for a block outside every cell.
    for (const MapLine& c : cells)
        if (c.first <= block && block <= c.last)
            return &c;
    return nullptr;
}

} // namespace

TEST(BlockMap, CellsAggregateBucketsAtAnyCount)
{
    // 1000 clusters: 0..99 free, 100..399 one contiguous file, 400..449 a
    // fragmented one, 450..459 a folder, 460..469 unmovable, the rest
    // metadata (free space is listed).
    EngineItem contiguous{}, fragmented{};
    contiguous.ClusterCount = 300;
    fragmented.ClusterCount = 50;
    struct Run {
        int64_t lcn, clusters;
    };
    vtengine::BlockMap map;
    map.Reset(1000);
    map.SetFreeSpaceListed(true);
    map.AddRange(0, 100, kMapFree);
    map.AddItem(contiguous, std::vector<Run>{{100, 300}}, kMapContiguous);
    map.AddItem(fragmented, std::vector<Run>{{400, 20}, {420, 30}}, kMapFragmented);
    map.AddRange(450, 10, kMapFolder);
    map.AddRange(460, 10, kMapUnmovable);
    const std::vector<EngineMapCell> buckets = map.Snapshot();
    ASSERT_EQ(buckets.size(), 1000u);
    // 999 makes cells of unequal size; 5000 asks for more cells than buckets and is held at 1000.
    for (int64_t cells : {1, 3, 7, 64, 999, 1000, 5000}) {
        SCOPED_TRACE(cells);
        const std::vector<EngineMapCell> out = vtengine::AggregateMap(buckets, cells);
        ASSERT_EQ(int64_t(out.size()), std::min<int64_t>(cells, 1000));
        int64_t next = 0, kinds[kMapKinds] = {};
        for (const EngineMapCell& c : out) {
            EXPECT_EQ(c.FirstCluster, next); // the cells tile the volume in order
            next += c.Clusters;
            int64_t held = 0;
            for (int k = 0; k < kMapKinds; ++k) {
                kinds[k] += c.Kinds[k];
                held += c.Kinds[k];
            }
            EXPECT_EQ(held, c.Clusters);
            EXPECT_EQ(c.State, vtengine::CellState(c.Kinds));
            // A cell wholly inside one area shows that area.
            if (c.FirstCluster >= 100 && c.FirstCluster + c.Clusters <= 400) {
                EXPECT_EQ(c.State, kMapContiguous);
                EXPECT_EQ(c.Largest, &contiguous);
            }
            if (c.FirstCluster + c.Clusters <= 100) {
                EXPECT_EQ(c.State, kMapFree);
            }
            if (c.FirstCluster >= 400 && c.FirstCluster + c.Clusters <= 450) {
                EXPECT_EQ(c.State, kMapFragmented);
            }
        }
        EXPECT_EQ(next, 1000);
        // The 530 clusters from 470 on, never added, are metadata and count under folder alongside
        // the real folder.
        const int64_t expected[kMapKinds] = {100, 300, 50, 10 + 530, 10};
        for (int k = 0; k < kMapKinds; ++k)
            EXPECT_EQ(kinds[k], expected[k]) << k;
    }
    // One cell: most of the volume is metadata.
    EXPECT_EQ(vtengine::AggregateMap(buckets, 1)[0].State, kMapFolder);
    // The 300-cluster file outweighs the 50-cluster one.
    EXPECT_EQ(vtengine::AggregateMap(buckets, 1)[0].Largest, &contiguous);
}

TEST(BlockMap, AMovedFileLeavesFreeSpaceBehindAndTakesItsNewPlace)
{
    EngineItem file{};
    file.ClusterCount = 20;
    struct Run {
        int64_t lcn, clusters;
    };
    vtengine::BlockMap map;
    map.Reset(100);
    map.SetFreeSpaceListed(true);
    map.AddRange(50, 50, kMapFree);
    // The file starts at clusters 0-9 and 20-29 and moves to 60-79: cells 0 and 2 become free,
    // cells 6 and 7 hold it, cell 5 (50-59) stays free.
    map.AddItem(file, std::vector<Run>{{0, 10}, {20, 10}}, kMapFragmented);
    map.MoveItem(file, std::vector<Run>{{0, 10}, {20, 10}}, kMapFragmented, std::vector<Run>{{60, 20}},
                 kMapContiguous);
    const std::vector<EngineMapCell> cells = vtengine::AggregateMap(map.Snapshot(), 10);
    EXPECT_EQ(cells[0].State, kMapFree);
    EXPECT_EQ(cells[0].Largest, nullptr);
    EXPECT_EQ(cells[2].State, kMapFree);
    EXPECT_EQ(cells[6].State, kMapContiguous);
    EXPECT_EQ(cells[7].State, kMapContiguous);
    EXPECT_EQ(cells[7].Largest, &file);
    EXPECT_EQ(cells[5].State, kMapFree);
}

TEST(BlockMap, AVolumeOfSixteenTerabytesHasAsManyBucketsAsOneOfSixteenGigabytes)
{
    // 16 TiB is 2^32 clusters of 4 KiB and 16 GiB is 2^22; both reach the same bucket count.
    const int64_t big = int64_t(16) << 40 >> 12, small = int64_t(16) << 30 >> 12;
    vtengine::BlockMap a, b;
    a.Reset(big);
    b.Reset(small);
    EXPECT_EQ(a.Buckets(), vtengine::kMapBuckets);
    EXPECT_EQ(b.Buckets(), vtengine::kMapBuckets);
    // A run near the end lands in the last bucket, whole.
    a.SetFreeSpaceListed(true);
    a.AddRange(big - 10, 10, kMapFree);
    const std::vector<EngineMapCell> cells = a.Snapshot();
    EXPECT_EQ(cells.back().Kinds[kMapFree], 10);
    EXPECT_EQ(cells.back().FirstCluster + cells.back().Clusters, big);
    // A range reaching past the volume is cut at its end.
    a.AddRange(big - 5, 100, kMapFree);
    // 10 earlier plus the 5 clusters left before the end: 15.
    EXPECT_EQ(a.Snapshot().back().Kinds[kMapFree], 15);
}

TEST(EngineToolMap, CellsMatchFilefragAndTheFreeSpaceMap)
{
    // 64 MiB in 4 KiB blocks is 16384 blocks.
    LoopImage img("ext4", 64);
    REQUIRE_IMAGE(img);
    // A 2 MiB file written in one go is expected in one extent.
    img.WriteFile("whole.bin", 2 << 20);
    img.WriteInterleaved({"split-a.bin", "split-b.bin"}, 24);
    Shell("sync");
    // 16384 blocks: with as many cells, each cell is one block.
    const std::vector<MapLine> cells = RunMap(img.Mount(), 65536);
    ASSERT_EQ(cells.size(), 16384u);
    const auto whole = FilefragBlocks(img.Path("whole.bin"));
    const auto split = FilefragBlocks(img.Path("split-a.bin"));
    ASSERT_EQ(whole.size(), 1u);
    ASSERT_GT(split.size(), 1u);
    for (const auto& [first, last] : whole)
        for (int64_t b = first; b <= last; ++b) {
            ASSERT_EQ(CellOf(cells, b)->state, "contiguous") << b;
            ASSERT_EQ(CellOf(cells, b)->largest, img.Path("whole.bin")) << b;
        }
    for (const auto& [first, last] : split)
        for (int64_t b = first; b <= last; ++b)
            ASSERT_EQ(CellOf(cells, b)->state, "fragmented") << b;
    const auto free = FreeRanges(img.Mount());
    ASSERT_FALSE(free.empty());
    int64_t freeBlocks = 0, freeCells = 0;
    for (const auto& [first, last] : free) {
        freeBlocks += last - first + 1;
        for (int64_t b = first; b <= last; ++b)
            ASSERT_EQ(CellOf(cells, b)->state, "free") << b;
    }
    for (const MapLine& c : cells)
        freeCells += c.state == "free";
    // Each free block has a free cell and there are no free cells beyond them.
    EXPECT_EQ(freeCells, freeBlocks);
    // The root folder's block is a folder's.
    const auto root = FilefragBlocks(img.Mount());
    ASSERT_FALSE(root.empty());
    EXPECT_EQ(CellOf(cells, root.front().first)->state, "folder");

    // Fewer cells: the same clusters, each cell's counts the sum of its
    // blocks', its state what most of them hold.
    for (int n : {1, 7, 100, 4096}) {
        SCOPED_TRACE(n);
        const std::vector<MapLine> coarse = RunMap(img.Mount(), n);
        // The tool gives exactly n cells while n is at most the block count.
        ASSERT_EQ(int(coarse.size()), n);
        int64_t next = 0;
        for (const MapLine& c : coarse) {
            ASSERT_EQ(c.first, next);
            next = c.last + 1;
            int64_t sums[kMapKinds] = {};
            for (int64_t b = c.first; b <= c.last; ++b)
                for (int k = 0; k < kMapKinds; ++k)
                    sums[k] += cells[size_t(b)].kinds[k];
            for (int k = 0; k < kMapKinds; ++k)
                EXPECT_EQ(c.kinds[k], sums[k]);
            EXPECT_STREQ(c.state.c_str(), vtengine::MapStateName(vtengine::CellState(sums)));
        }
        EXPECT_EQ(next, 16384);
    }
}

TEST(EngineToolMap, BadCellCountsAreUsageErrors)
{
    // Zero, negative, not a number, and one past 65536; each must exit with 2 and name the option.
    for (const char* cells : {"0", "-3", "x", "65537"}) {
        std::string out, err;
        EXPECT_EQ(RunTool(kTool, {"map", "--cells", cells, "/"}, &out, &err), 2) << cells;
        EXPECT_NE(err.find("--cells"), std::string::npos) << err;
    }
}

TEST(EngineToolDefragFiles, OnlyTheNamedFilesMove)
{
    LoopImage img("ext4", 64);
    REQUIRE_IMAGE(img);
    // A name with a newline checks that the tool takes such a path whole.
    img.WriteInterleaved({"a.bin", "b.bin", "c.bin", "odd\nname.bin"}, 32);
    img.WriteFile("whole.bin", 1 << 20);
    Shell("sync");
    const auto sums = img.Checksums();
    std::map<std::string, std::vector<std::pair<int64_t, int64_t>>> before;
    for (const char* f : {"a.bin", "b.bin", "c.bin", "odd\nname.bin", "whole.bin"})
        before[f] = FilefragBlocks(img.Path(f));
    ASSERT_GT(before["a.bin"].size(), 1u);
    ASSERT_GT(before["odd\nname.bin"].size(), 1u);

    std::string out, err;
    EXPECT_EQ(RunTool(kTool, {"defrag", img.Mount(), img.Path("a.bin"), img.Path("odd\nname.bin")}, &out, &err), 0)
        << err;
    EXPECT_NE(out.find("moved=2"), std::string::npos) << out;
    EXPECT_EQ(FilefragBlocks(img.Path("a.bin")).size(), 1u);
    EXPECT_EQ(FilefragBlocks(img.Path("odd\nname.bin")).size(), 1u);
    for (const char* f : {"b.bin", "c.bin", "whole.bin"})
        EXPECT_EQ(FilefragBlocks(img.Path(f)), before[f]) << f;
    EXPECT_EQ(img.Checksums(), sums);

    // A file in one piece is left alone and said so; a missing one is an
    // error of its own.
    EXPECT_EQ(RunTool(kTool, {"defrag", img.Mount(), img.Path("whole.bin")}, &out, &err), 0) << err;
    EXPECT_NE(err.find("whole.bin: it is not fragmented"), std::string::npos) << err;
    // A named file that cannot be done gives exit 3 while the other files named are still moved.
    EXPECT_EQ(RunTool(kTool, {"defrag", img.Mount(), img.Path("gone.bin"), img.Path("b.bin")}, &out, &err), 3)
        << err;
    EXPECT_NE(err.find("not defragmented: " + img.Path("gone.bin") + ": No such file"), std::string::npos) << err;
    EXPECT_EQ(FilefragBlocks(img.Path("b.bin")).size(), 1u); // named with it, still done
    EXPECT_EQ(FilefragBlocks(img.Path("c.bin")), before["c.bin"]);
    EXPECT_EQ(img.Checksums(), sums);
}

namespace {
// Filled by OnMove, one copy of the block map per move.
std::vector<std::vector<EngineMapCell>> gSnapshots;
int32_t gRunState = kRunStateIdle;
void OnMove(EngineItem*, int64_t, int64_t, int64_t)
{
    // The first call, with no buffer, returns the cell count; the second fills that many.
    std::vector<EngineMapCell> cells(size_t(CopyBlockMap(nullptr, 0)));
    CopyBlockMap(cells.data(), int32_t(cells.size()));
    gSnapshots.push_back(cells);
}
} // namespace

TEST(BlockMapLive, TheMapFollowsEveryMoveAndIsGoneAfterThePass)
{
    LoopImage img("ext4", 64);
    REQUIRE_IMAGE(img);
    img.WriteInterleaved({"a.bin", "b.bin", "c.bin"}, 32);
    Shell("sync");
    gSnapshots.clear();
    const std::u16string root = vtengine::Utf16FromBytes(img.Mount());
    int32_t aux = 0;
    ASSERT_EQ(RunJkDefrag2(root.c_str(), kModeDefragment, 100, 1.0, nullptr, nullptr, &gRunState, &aux, nullptr,
                           OnMove, nullptr, nullptr, nullptr, nullptr,
                           const_cast<const EngineChar**>(kEngineMessagePatterns)),
              0);
    // Three interleaved files, so three moves and three snapshots.
    ASSERT_EQ(gSnapshots.size(), 3u);
    auto fragmented = [](const std::vector<EngineMapCell>& cells) {
        int64_t n = 0;
        for (const EngineMapCell& c : cells)
            n += c.Kinds[kMapFragmented];
        return n;
    };
    // Each move takes one file's clusters off the fragmented ones.
    EXPECT_GT(fragmented(gSnapshots[0]), fragmented(gSnapshots[1]));
    EXPECT_GT(fragmented(gSnapshots[1]), fragmented(gSnapshots[2]));
    EXPECT_EQ(fragmented(gSnapshots[2]), 0);
    // Outside a pass there is no map to copy.
    EXPECT_EQ(CopyBlockMap(nullptr, 0), 0);
}
