// The analysis report in debug.log, over hand-made engine trees.

#include "core/uDebugLog.h"
#include "scan/uAnalysisReport.h"
#include "fakes/TempHome.h"

#include <deque>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace {

// Items owning their texts, linked as a chain in the given order.
struct Tree {
    // A deque, not a vector: emplace_back never moves the items already stored, so the references
    // Add returns and the pointers Root links stay valid as more items are added.
    std::deque<EngineItem> items;
    // Owns the path and name strings; a deque keeps each string where it is, so the c_str()
    // pointers handed to the items stay valid as long as the tree lives.
    std::deque<std::u16string> texts;
    EngineItem& Add(int64_t clusters, int64_t bytes, int fragments, const char16_t* path, const char16_t* name = nullptr)
    {
        EngineItem& i = items.emplace_back();
        i.ClusterCount = clusters;
        i.ByteSize = bytes;
        i.Fragments = fragments;
        // Lcn is 1000 plus the item's one-based position, so the first item sits at 1001 and the
        // thirtieth at 1030; tests read these back in the "[at cluster N]" names of items with no
        // path.
        i.Lcn = 1000 + int64_t(items.size());
        // A null path or name leaves that field at its default; the first test item, with neither,
        // appears in the report as "[at cluster 1001]".
        if (path)
            i.PathText = texts.emplace_back(path).c_str();
        if (name)
            i.NameText = texts.emplace_back(name).c_str();
        return i;
    }
    EngineItem* Root()
    {
        // Links the items in insertion order: each item's Parent is the one before it and Bigger
        // the one after, with null at both ends of the chain.
        for (size_t k = 0; k < items.size(); ++k) {
            items[k].Parent = k ? &items[k - 1] : nullptr;
            items[k].Bigger = k + 1 < items.size() ? &items[k + 1] : nullptr;
        }
        return items.empty() ? nullptr : &items[0];
    }
};

// Each test starts from one fixed EngineStatus, a volume of 1048576 clusters of 4096 bytes
// (4294967296 bytes) with half of it free, plus an empty Tree; Write links the tree and runs the
// report, and Lines and Has read the log back.
class Report : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Points the debug log into this test's temporary home and removes any earlier log, so
        // Lines sees only what this test writes.
        SetDebugLogFolder(home.Path());
        DeleteDebugLog();
        status.ClusterBytes = 4096;
        status.VolumeClusters = 1048576;
        status.FreeClusters = 524288;
        status.GapCount = 10;
        status.SmallGapCount = 4;
        status.SmallGapClusters = 8;
        status.LargestGap = 4096;
        status.FileCount = 3;
        status.FolderCount = 1;
        status.ItemClusters = 300;
        status.FragmentedItemCount = 1;
        status.FragmentedClusters = 100;
        status.MeanEndBeginDistance = 12.5;
    }
    // Runs before the fixture's members, the temporary home among them, are destroyed, so the log
    // folder is cleared while that home still exists.
    void TearDown() override { SetDebugLogFolder(""); }
    // The log's lines without their time stamps.
    std::vector<std::string> Lines()
    {
        // Opened in binary mode and trimmed of a trailing carriage return so CRLF and LF logs
        // compare the same; substr(13) drops the 13-character time stamp and expects every line to
        // be at least that long.
        std::ifstream in(home.Path() + "/debug.log", std::ios::binary);
        std::vector<std::string> out;
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            out.push_back(line.substr(13));
        }
        return out;
    }
    void Write(bool analysis, TDriveListItem* drive = nullptr, const TFormatSettings& fs = TFormatSettings::UsEnglish())
    {
        // Relinked on every call, so items added after an earlier Write are part of the next
        // report.
        status.ItemRoot = tree.Root();
        WriteAnalysisReport(&status, analysis, drive, fs);
    }
    bool Has(const std::string& line)
    {
        // Rereads the whole log on each call and needs an exact, whole-line match.
        const auto l = Lines();
        return std::find(l.begin(), l.end(), line) != l.end();
    }
    TempHome home;
    EngineStatus status{};
    Tree tree;
};

} // namespace

TEST_F(Report, StatisticsOfAFourGigabyteVolume)
{
    // Worked figures: 300 item clusters times 4096 is 1228800 bytes; 1 fragmented item out of 3
    // files plus 1 folder is 25%; 100 of 300 clusters is 33.3333%, and of 1048576 it is 0.0095%;
    // big gaps are 10-4=6 and 524288-8=524280 clusters, which rounds to 100.00% of free space; the
    // average gap is 524288/10=52428.80; the biggest, 4096 clusters, is 0.78% of free space.
    Write(true);
    const std::vector<std::string> expected = {
        "- Total disk space: 4294967296 bytes (4.00 gigabytes), 1048576 clusters",
        "- Bytes per cluster: 4096 bytes",
        "- Number of files: 3",
        "- Number of directories: 1",
        "- Total size of analyzed items: 1228800 bytes (0.00 gigabytes), 300 clusters",
        "- Number of fragmented items: 1 (25.0000% of all items)",
        "- Total size of fragmented items: 409600 bytes, 100 clusters, 33.3333% of all items, 0.0095% of disk",
        "- Free disk space: 2147483648 bytes, 524288 clusters, 50.00% of disk",
        "- Number of gaps: 10",
        "- Number of small gaps: 4 (40.00% of all gaps)",
        "- Size of small gaps: 32768 bytes, 8 clusters, 0.00% of free disk space",
        "- Number of big gaps: 6 (60.00% of all gaps)",
        "- Size of big gaps: 2147450880 bytes, 524280 clusters, 100.00% of free disk space",
        "- Average gap size: 52428.80 clusters",
        "- Biggest gap: 16777216 bytes, 4096 clusters, 0.78% of free disk space",
        "- Average end-begin distance: 12.50 clusters, 0.00% of volume size",
    };
    EXPECT_EQ(Lines(), expected);
}

// A file system that lists no free extents (btrfs): the gap lines say so
// instead of showing zeros as if they were measured.
TEST_F(Report, GapsTheFileSystemCannotListAreNotShownAsFigures)
{
    // With NoFreeSpaceMap set, the four gap counters are zero too, yet the expected output holds
    // one explanatory line rather than figures computed from those zeros.
    status.NoFreeSpaceMap = 1;
    status.GapCount = status.SmallGapCount = status.SmallGapClusters = status.LargestGap = 0;
    Write(true);
    const std::vector<std::string> l = Lines();
    // Skips the first seven lines, the totals and fragmentation figures, and keeps the rest: free
    // space, the single gap line and the end-begin distance, with nothing after them.
    const std::vector<std::string> tail(l.begin() + 7, l.end());
    const std::vector<std::string> expected = {
        "- Free disk space: 2147483648 bytes, 524288 clusters, 50.00% of disk",
        "- Gaps: not known, the file system does not list its free space",
        "- Average end-begin distance: 12.50 clusters, 0.00% of volume size",
    };
    EXPECT_EQ(tail, expected);
}

TEST_F(Report, DecimalsUseTheUsersSeparator)
{
    TFormatSettings comma = TFormatSettings::UsEnglish();
    // Only the decimal separator changes; the integers carry no grouping either way, as the
    // expected line shows.
    comma.DecimalSeparator = ',';
    Write(true, nullptr, comma);
    EXPECT_TRUE(Has("- Total disk space: 4294967296 bytes (4,00 gigabytes), 1048576 clusters"));
}

TEST_F(Report, ZeroDenominatorsChooseTheShortForms)
{
    // The volume, gap, small-gap, free-space, file and folder counts are all zero, so every
    // percentage whose divisor is one of them is dropped from its line rather than computed.
    status.VolumeClusters = 0;
    status.GapCount = 0;
    status.SmallGapCount = 0;
    status.FreeClusters = 0;
    status.FileCount = status.FolderCount = 0;
    TFormatSettings comma = TFormatSettings::UsEnglish();
    comma.DecimalSeparator = ',';
    Write(true, nullptr, comma);
    EXPECT_TRUE(Has("- Total disk space: 0 bytes (0,00 gigabytes), 0 clusters"));
    EXPECT_TRUE(Has("- Number of fragmented items: 1"));
    EXPECT_TRUE(Has("- Total size of fragmented items: 409600 bytes, 100 clusters"));
    EXPECT_TRUE(Has("- Free disk space: 0 bytes, 0 clusters"));
    EXPECT_TRUE(Has("- Number of gaps: 0"));
    EXPECT_TRUE(Has("- Number of small gaps: 0"));
    EXPECT_TRUE(Has("- Number of big gaps: 0"));
    // Big gaps are FreeClusters minus SmallGapClusters, 0 - 8 = -8 clusters, and times 4096 that
    // is -32768 bytes; with no percentage the line ends there.
    EXPECT_TRUE(Has("- Size of big gaps: -32768 bytes, -8 clusters"));
    EXPECT_TRUE(Has("- Average end-begin distance: 12,50 clusters"));
    // With no gaps, the average gap size line is left out entirely.
    for (const std::string& l : Lines())
        EXPECT_EQ(l.find("Average gap size"), std::string::npos);
}

TEST_F(Report, TablesOfUnmovableAndFragmentedItems)
{
    // Four items in chain order at Lcn 1001 to 1004: a pinned item with no path, a pinned $BadClus
    // entry, a 3-fragment file and a held 4-fragment file.
    EngineItem& pinnedNoPath = tree.Add(5, 20000, 1, nullptr);
    pinnedNoPath.PinnedFlag = 1;
    EngineItem& badClus = tree.Add(7, 100, 1, u"/$BadClus", u"$badclus");
    // $BadClus is pinned too, but the expected tables show it nowhere, not even among the largest
    // items, although its 7 clusters outrank the 5-cluster pinned item.
    badClus.PinnedFlag = 1;
    tree.Add(20, 81920, 3, u"/home/a.bin");
    EngineItem& held = tree.Add(9, 9000, 4, u"/held");
    held.HoldFlag = 1;
    TDriveListItem drive;
    drive.Fragments = 10;
    // With HoldCount 21 the held item stays out of the fragmented table, and the analysis adds
    // only a.bin's 3 fragments, taking drive.Fragments from 10 to 13.
    status.HoldCount = 21;
    Write(true, &drive);
    const auto l = Lines();
    const std::vector<std::string> tables(l.begin() + 16, l.end());
    // The largest-items title reads 25 although only three rows follow, ranked by clusters 20, 9
    // and 5.
    const std::vector<std::string> expected = {
        "These items could not be moved:",
        "  Fragments        Bytes  Clusters Name",
        "          1        20000         5 [at cluster 1001]",
        "  --------- ------------ --------- -----",
        "          1        20000         5 Total",
        "These items are still fragmented:",
        "  Fragments        Bytes  Clusters Name",
        "          3        81920        20 /home/a.bin",
        "  --------- ------------ --------- -----",
        "          3        81920        20 Total",
        "The 25 largest items on disk:",
        "  Fragments        Bytes  Clusters Name",
        "          3        81920        20 /home/a.bin",
        "          4         9000         9 /held",
        "          1        20000         5 [at cluster 1001]",
    };
    EXPECT_EQ(tables, expected);
    EXPECT_EQ(drive.Fragments.Load(), 13) << "an analysis adds the still-fragmented counts";

    // With HoldCount 20 the held item counts; a defragmentation leaves Fragments alone.
    DeleteDebugLog();
    // Totals for this run: 3+4 = 7 fragments, 81920+9000 = 90920 bytes and 20+9 = 29 clusters.
    status.HoldCount = 20;
    // analysis is false here, so drive.Fragments must stay at 13.
    Write(false, &drive);
    EXPECT_TRUE(Has("          4         9000         9 /held"));
    EXPECT_TRUE(Has("          7        90920        29 Total"));
    EXPECT_EQ(drive.Fragments.Load(), 13);
}

TEST_F(Report, TheLargestItemsRankByClustersBytesThenPath)
{
    // B and a tie on clusters and bytes; a is expected first although 'B' has the smaller code
    // unit, so the path order does not compare raw code units.
    tree.Add(50, 100, 1, u"B");
    tree.Add(50, 100, 1, u"a");
    // 28 pathless items of 10 to 37 clusters at Lcn 1003 to 1030; with a and B they fill the 25
    // rows down to the 15-cluster item, which pushes out the smaller ones and /tiny.
    for (int k = 0; k < 28; ++k)
        tree.Add(10 + k, 10, 1, nullptr);
    tree.Add(1, 1, 1, u"/tiny");
    Write(true);
    const auto l = Lines();
    const auto title = std::find(l.begin(), l.end(), "The 25 largest items on disk:");
    ASSERT_NE(title, l.end());
    // Skips the title and the column header; exactly 25 rows must follow, with nothing after them.
    const std::vector<std::string> rows(title + 2, l.end());
    ASSERT_EQ(rows.size(), 25u);
    EXPECT_EQ(rows[0], "          1          100        50 a");
    EXPECT_EQ(rows[1], "          1          100        50 B");
    // The largest pathless item, 37 clusters, was the last one added in the loop, so it sits at
    // Lcn 1030.
    EXPECT_EQ(rows[2], "          1           10        37 [at cluster 1030]");
    for (const std::string& r : rows)
        EXPECT_EQ(r.find("/tiny"), std::string::npos) << "smaller than a full list";
}
