// The drive map and fragmented-files windows over published drive data:
// cells by aggregation, legend colours, tooltip, totals, live refresh, the
// list's sort, filter, total and "Defragment selected"; each window is saved
// as a screenshot (screenshots/insight-*.png in the build folder).

#include "core/uSettings.h"
#include "scan/uDriveInsight.h"
#include "fakes/EventLoop.h"
#include "fakes/TempHome.h"
#include "ui/uInsightForms.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <array>

namespace {

// The windows keep their sizes in the settings store: in a home of the
// tests' own, never the user's.
class OwnHome : public ::testing::Environment {
public:
    void SetUp() override { home_ = std::make_unique<TempHome>(); }
    void TearDown() override { home_.reset(); }

private:
    std::unique_ptr<TempHome> home_;
};
[[maybe_unused]] ::testing::Environment* const kOwnHome = ::testing::AddGlobalTestEnvironment(new OwnHome);

void PumpFor(int ms)
{
    PumpUntil([] { return false; }, ms);
}

TDriveListItem Drive(const char* root)
{
    TDriveListItem d;
    d.RootPath = root;
    d.DisplayName = std::string("Disk ") + root;
    return d;
}

// 4000 buckets of 10 clusters: free, a contiguous file, a fragmented one,
// metadata, an unmovable file, in runs of 800.
TDriveInsight Sample()
{
    TDriveInsight d;
    d.ClusterBytes = 4096;
    d.FilesKnown = true;
    d.Names = {"/mnt/e/whole.iso", "/mnt/e/split.db"};
    for (int i = 0; i < 4000; ++i) {
        TMapCell c;
        c.First = i * 10;
        c.Clusters = 10;
        const int32_t state = std::array<int32_t, 5>{kMapFree, kMapContiguous, kMapFragmented, kMapFolder,
                                                     kMapUnmovable}[size_t(i / 800)];
        c.Kinds[state] = 10;
        c.State = state;
        if (state == kMapContiguous || state == kMapFragmented) {
            c.Largest = state == kMapContiguous ? 0 : 1;
            c.LargestClusters = 800;
        }
        d.Buckets.push_back(c);
    }
    d.Files = {{"/mnt/e/split.db", "/mnt/e/split.db", 3276800, 12, false},
               {"/mnt/e/logs/a.log", "/mnt/e/logs/a.log", 40960, 3, false},
               {"/mnt/e/logs/b.log", "/mnt/e/logs/b.log", 81920, 2, true}};
    return d;
}

void SaveShot(QWidget* w, const char* name)
{
    const QString dir = QStringLiteral(VANTOREL_SHOTS_DIR);
    QDir().mkpath(dir);
    w->grab().save(dir + QStringLiteral("/insight-%1.png").arg(QLatin1String(name)));
}

} // namespace

TEST(DriveMapForm, CellsLegendTooltipTotalsAndLiveRefresh)
{
    DriveInsights().Put("/mnt/e", Sample());
    TDriveMapForm form(Drive("/mnt/e"));
    form.resize(640, 440);
    form.show();
    PumpFor(100);
    const std::vector<TMapCell> cells = form.Cells();
    ASSERT_FALSE(cells.empty());
    ASSERT_LT(cells.size(), 4000u); // more buckets than fit: cells aggregate them
    // Every cell is drawn in its state's colour, row by row.
    const QImage image = form.Canvas()->grab().toImage();
    const int cols = std::max(1, form.Canvas()->width() / 10);
    for (size_t i = 0; i < cells.size(); i += 7) {
        const QPoint at(int(i % size_t(cols)) * 10 + 4, int(i / size_t(cols)) * 10 + 4);
        EXPECT_EQ(image.pixelColor(at * image.devicePixelRatio()).rgb(), MapStateColour(cells[i].State).rgb()) << i;
    }
    EXPECT_EQ(cells.front().State, kMapFree);
    EXPECT_EQ(cells.back().State, kMapUnmovable);
    // The tooltip of a contiguous cell names the largest file.
    size_t contiguous = 0;
    while (contiguous < cells.size() && cells[contiguous].State != kMapContiguous)
        ++contiguous;
    ASSERT_LT(contiguous, cells.size());
    const QPoint at(int(contiguous % size_t(cols)) * 10 + 2, int(contiguous / size_t(cols)) * 10 + 2);
    EXPECT_TRUE(form.CellToolTip(at).contains(QStringLiteral("Contiguous file data")));
    EXPECT_TRUE(form.CellToolTip(at).contains(QStringLiteral("Largest file: /mnt/e/whole.iso")));
    EXPECT_TRUE(form.CellToolTip(QPoint(-5, -5)).isEmpty());
    EXPECT_TRUE(form.TotalsText().contains(QStringLiteral("Fragmented file data: ")));
    SaveShot(&form, "drive-map");
    // A small window aggregates more buckets into each cell.
    form.resize(1000, 700);
    PumpFor(50);
    EXPECT_GT(form.Cells().size(), cells.size()); // a bigger window, smaller cells
    form.resize(640, 440);
    // What the worker publishes next is drawn within a poll.
    TDriveInsight next = Sample();
    for (TMapCell& c : next.Buckets) {
        std::fill(std::begin(c.Kinds), std::end(c.Kinds), 0);
        c.Kinds[kMapContiguous] = 10;
        c.State = kMapContiguous;
    }
    next.Live = true;
    DriveInsights().Put("/mnt/e", next);
    ASSERT_TRUE(PumpUntil([&] { return form.Cells().front().State == kMapContiguous; }));
    // The window watches the drive while it is shown.
    EXPECT_TRUE(DriveInsights().Watched("/mnt/e"));
    form.hide();
    EXPECT_FALSE(DriveInsights().Watched("/mnt/e"));
}

TEST(DriveMapForm, ADriveNeverScannedSaysSo)
{
    TDriveMapForm form(Drive("/mnt/none"));
    form.show();
    PumpFor(20);
    EXPECT_TRUE(form.Cells().empty());
    EXPECT_TRUE(form.TotalsText().isEmpty());
}

TEST(FragmentedFilesForm, SortFilterTotalOpenAndDefragmentSelected)
{
    DriveInsights().Put("/mnt/f", Sample());
    TFragmentedFilesForm form(Drive("/mnt/f"), 3);
    form.resize(720, 460);
    form.show();
    PumpFor(50);
    QTreeWidget* list = form.List();
    ASSERT_EQ(list->topLevelItemCount(), 3);
    // By fragments, most first; by size as numbers, not as texts.
    EXPECT_EQ(list->topLevelItem(0)->text(0), QStringLiteral("split.db"));
    list->sortByColumn(2, Qt::AscendingOrder);
    EXPECT_EQ(list->topLevelItem(0)->text(0), QStringLiteral("a.log"));
    EXPECT_EQ(list->topLevelItem(2)->text(0), QStringLiteral("split.db"));
    EXPECT_EQ(list->topLevelItem(0)->text(1), QStringLiteral("/mnt/e/logs"));
    EXPECT_TRUE(form.TotalText().startsWith(QStringLiteral("Total: 3 files, ")));
    EXPECT_TRUE(form.TotalText().endsWith(QStringLiteral("17 fragments")));
    SaveShot(&form, "fragmented-files");
    form.Filter()->setText(QStringLiteral("LOG"));
    EXPECT_TRUE(form.TotalText().startsWith(QStringLiteral("Total: 2 files, ")));
    // Double-click (or Enter) opens the folder.
    QString opened;
    form.OpenFolder = [&](const QString& folder) { opened = folder; };
    emit list->itemActivated(list->topLevelItem(0), 0);
    EXPECT_EQ(opened, QStringLiteral("/mnt/e/logs"));

    // Defragment the selected, visible files; a solid-state drive asks first.
    form.Filter()->clear();
    list->clearSelection();
    for (int i = 0; i < 3; ++i)
        if (list->topLevelItem(i)->text(0).endsWith(QStringLiteral(".log")))
            list->topLevelItem(i)->setSelected(true);
    EXPECT_TRUE(form.DefragButton()->isEnabled());
    std::vector<std::string> started;
    std::function<void(const std::map<std::string, std::string>&)> finish;
    form.StartFileDefrag = [&](int32_t drive, const std::vector<std::string>& files, IProgressView* view,
                               std::function<void(const std::map<std::string, std::string>&)> done) {
        EXPECT_EQ(drive, 3);
        EXPECT_NE(view, nullptr);
        started = files;
        finish = done;
        return true;
    };
    int asked = 0;
    form.SolidState = [](const TDriveListItem&) { return std::optional<bool>(true); };
    form.Confirm = [&](const QString& q) {
        ++asked;
        EXPECT_TRUE(q.contains(QStringLiteral("solid-state")));
        return false;
    };
    form.DefragmentSelected();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(started.empty()); // declined
    form.Confirm = [&](const QString&) { return ++asked, true; };
    form.DefragmentSelected();
    std::sort(started.begin(), started.end());
    EXPECT_EQ(started, (std::vector<std::string>{"/mnt/e/logs/a.log", "/mnt/e/logs/b.log"}));
    EXPECT_FALSE(form.DefragButton()->isEnabled()); // while it runs
    // The outcome per file, and the list as the fresh analysis left it.
    TDriveInsight after = Sample();
    after.Files.erase(after.Files.begin() + 1);
    DriveInsights().Put("/mnt/f", after);
    finish({{"/mnt/e/logs/a.log", "Defragmented"},
            {"/mnt/e/logs/b.log", "Skipped: the file is immutable"}});
    EXPECT_TRUE(form.StatusText().startsWith(QStringLiteral("1 of 2 files defragmented.")));
    EXPECT_TRUE(form.StatusText().contains(QStringLiteral("/mnt/e/logs/b.log: Skipped: the file is immutable")));
    EXPECT_EQ(list->topLevelItemCount(), 2);
    // Unknown media: no question.
    form.SolidState = [](const TDriveListItem&) { return std::optional<bool>(); };
    list->topLevelItem(0)->setSelected(true);
    asked = 0;
    form.DefragmentSelected();
    EXPECT_EQ(asked, 0);
}

TEST(InsightWindows, SizesAreKeptInTheSettingsStore)
{
    TempHome home; // none of the other tests' windows' sizes
    {
        TDriveMapForm map(Drive("/mnt/s"));
        EXPECT_EQ(map.size(), QSize(640, 440)) << "first run: the default size";
        map.show();
        map.resize(760, 520);
        PumpFor(20);
        map.close();
    }
    EXPECT_EQ(ReadWindowSize("DriveMap"), (TWindowSize{760, 520}));
    {
        TDriveMapForm map(Drive("/mnt/s"));
        EXPECT_EQ(map.size(), QSize(760, 520));
        // A window still open when the program ends keeps its size too.
        TFragmentedFilesForm files(Drive("/mnt/s"), 0);
        files.show();
        files.resize(801, 333);
        PumpFor(20);
    }
    EXPECT_EQ(TFragmentedFilesForm(Drive("/mnt/s"), 0).size(), QSize(801, 333));

    // A value that is no size, or one too small to use: the default size.
    const std::string key = "[HKEY_CURRENT_USER\\Software\\Quorbis\\Vantorel\\Windows\\DriveMap]\n";
    for (const std::string values : {"\"Width\"=\"wide\"\n\"Height\"=dword:00000200\n",
                                      "\"Width\"=dword:00000020\n\"Height\"=dword:00000020\n"}) {
        TempHome::Write(home.HiveFile(), "Windows Registry Editor Version 5.00\n\n" + key + values);
        EXPECT_EQ(TDriveMapForm(Drive("/mnt/s")).size(), QSize(640, 440)) << values;
    }
}
