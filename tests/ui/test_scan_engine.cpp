// An analysis through the scan thread with the real engine on a
// loop-mounted ext4 image: debug.log gets the whole report, and its figures
// agree with the engine command's own summary.

#include "core/uDebugLog.h"
#include "defragengine/LoopImage.h"
#include "scan/uScanThread.h"
#include "fakes/EventLoop.h"
#include "fakes/RecordingProgressView.h"
#include "fakes/TempHome.h"

#include <QApplication>
#include <QElapsedTimer>

#include <regex>

#include <gtest/gtest.h>

namespace {
// One pass of the scan thread over the drives; true when it ended in time.
bool RunPass(const std::string& mode, TDriveList& drives, IProgressView& view)
{
    TSettings settings;
    auto* t = new TScanThread;
    t->Mode = mode;
    t->View = &view;
    t->DriveList = &drives;
    t->Settings = &settings;
    t->FreeOnTerminate = true;
    bool done = false;
    t->OnTerminate = [&](QObject*) { done = true; };
    t->Start();
    return PumpUntil([&] { return done; }, 60000);
}
} // namespace

TEST(ScanWithEngine, AnalysisReportMatchesTheEnginesSummary)
{
    LoopImage img("ext4", 64);
    if (!img.Skip().empty())
        GTEST_SKIP() << img.Skip();
    img.WriteInterleaved({"a", "b", "c"}, 20);
    img.WriteFile("plain", 100000);
    std::string summary;
    ASSERT_EQ(Shell(std::string(VANTOREL_ENGINE_CLI) + " analyze " + img.Mount() + " 2>/dev/null", &summary), 0);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(summary, m, std::regex("files=(\\d+) directories=(\\d+) fragmented=(\\d+)")));

    TempHome home;
    SetDebugLogFolder(home.Path());
    TDriveList drives(1);
    drives[0].RootPath = img.Mount();
    drives[0].DisplayName = "image";
    drives[0].Selected = true;
    std::vector<int32_t> sent;
    UsageStatisticsSender = [&](int32_t count, const TSettings&) { sent.push_back(count); };
    RecordingProgressView view;
    ASSERT_TRUE(RunPass("a", drives, view));

    const std::string log = TempHome::Read(DebugLogPath());
    EXPECT_NE(log.find(" - Number of files: " + m[1].str() + "\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" - Number of directories: " + m[2].str() + "\r\n"), std::string::npos);
    EXPECT_NE(log.find(" - Number of fragmented items: " + m[3].str() + " ("), std::string::npos);
    EXPECT_NE(log.find("These items are still fragmented:"), std::string::npos);
    EXPECT_NE(log.find(img.Path("a")), std::string::npos);
    EXPECT_NE(log.find("The 25 largest items on disk:"), std::string::npos);
    EXPECT_NE(log.find(" Finished\r\n"), std::string::npos);
    EXPECT_GT(drives[0].AnalysisTotal.Load(), 0) << "the pre-pass learned the work total";
    EXPECT_EQ(drives[0].FragmentedFiles.Load(), std::stoll(m[3].str()));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], int32_t(drives[0].Fragments.Load()));
    EXPECT_GT(sent[0], 3);
    SetDebugLogFolder("");
}


// A Fix through the scan thread on each kind of file system: xfs and btrfs
// files are made whole and counted; on a file system the engine only
// analyses, the row says "Analysis only" instead of a count, the log says
// why, and nothing counts as fixed.
TEST(ScanWithEngine, AFixCountsWhatTheEngineMadeWholeOrSaysWhyNot)
{
    UsageStatisticsSender = [](int32_t, const TSettings&) {};
    struct Case {
        const char* type;
        bool defragmented;
    };
    std::string skipped;
    int tried = 0;
    for (const Case c : {Case{"xfs", true}, Case{"btrfs", true}, Case{"vfat", false}}) {
        SCOPED_TRACE(c.type);
        LoopImage img(c.type, 320); // xfs needs 300 MiB; the image is sparse
        if (!img.Skip().empty()) {
            skipped += img.Skip() + "\n";
            continue;
        }
        ++tried;
        img.WriteInterleaved({"a", "b", "c"}, 20);
        TempHome home;
        SetDebugLogFolder(home.Path());
        TDriveList drives(1);
        drives[0].RootPath = img.Mount();
        drives[0].DisplayName = "image";
        drives[0].FileSystem = c.type;
        drives[0].Selected = true;
        RecordingProgressView analysis, fix;
        ASSERT_TRUE(RunPass("a", drives, analysis));
        ASSERT_GT(drives[0].FragmentedFiles.Load(), 0) << "the interleaved files are fragmented";
        ASSERT_TRUE(RunPass("d", drives, fix));

        EXPECT_TRUE(drives[0].DefragFinished) << "the engine ran its pass to the end";
        const std::string log = TempHome::Read(DebugLogPath());
        if (c.defragmented) {
            EXPECT_EQ(FilesFixed(drives[0]), 3);
            EXPECT_EQ(fix.Calls.back(), "cell 2 3") << "the fixed column";
            EXPECT_EQ(log.find("not defragmented"), std::string::npos) << log;
        } else {
            EXPECT_EQ(FilesFixed(drives[0]), 0);
            EXPECT_EQ(fix.Calls.back(), "cell 2 Analysis only") << "the fixed column";
            EXPECT_NE(log.find("image: not defragmented: its file system (vfat) can only be analysed"),
                      std::string::npos)
                << log;
        }
        SetDebugLogFolder("");
    }
    if (tried == 0)
        GTEST_SKIP() << skipped;
}
