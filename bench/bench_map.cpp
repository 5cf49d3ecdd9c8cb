// The drive map's costs, measured on the program's own code.
//
//   bench_map draw [RUNS]
//     For a volume of 16 GB and one of 16 TB (4 KiB clusters): an engine
//     block map filled with many runs of files, folders and pinned data,
//     then, RUNS times each (median printed):
//       publish    the engine's copy of its buckets and the worker's
//                  publication of it (BlockMap::Snapshot + PublishBuckets:
//                  PublishMap without the copy through the engine library),
//       aggregate  the window's gathering of them into the cells of a
//                  640 x 440 map window (SnapshotMap + AggregateCells),
//       refresh    the window taking a new copy (TDriveMapForm::Refresh),
//       paint      drawing the map widget (rendered into an image),
//     and the ratio 16 TB / 16 GB of each.
//
//   bench_map fix MOUNT watched|unwatched
//     One Fix of the drive mounted at MOUNT through the program's scan
//     worker and the real engine, as the Fix button runs it; "watched" has
//     a drive map window of that drive open (offscreen) for the whole pass,
//     so the worker copies the map live and the window polls, aggregates
//     and paints it as in the program. Prints the pass's wall time and how
//     many map copies the window took and paintings it made, and the processor time the whole
//     process spent in it (user + system, all threads: the engine's, the
//     worker's copies of the map and the window's). bench/bench_map_fix runs it on fresh
//     copies of one image and compares.
//
// Runs on Qt's offscreen platform unless QT_QPA_PLATFORM says otherwise.

#include "core/uDebugLog.h"
#include "defragengine/BlockMap.h"
#include "scan/uDriveInsight.h"
#include "scan/uProgressView.h"
#include "scan/uScanThread.h"
#include "ui/uInsightForms.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <sys/resource.h>
#include <string>
#include <vector>

namespace {

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Milliseconds of one call.
double Ms(const std::function<void()>& f)
{
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

struct Run {
    int64_t lcn;
    int64_t clusters;
};

// The items of a filled map: they must outlive it (the buckets point at them).
struct FilledMap {
    vtengine::BlockMap map;
    std::vector<std::string> paths;
    std::vector<EngineItem> items;
};

// About a million runs over the whole volume: files of a few runs each
// (every fourth one fragmented), a folder now and then, a pinned file
// rarely; the space between runs stays free.
void Fill(FilledMap& m, int64_t clusters)
{
    constexpr int64_t kRuns = 1 << 20;
    constexpr int kRunsPerFile = 4;
    m.map.Reset(clusters);
    m.map.SetFreeSpaceListed(true);
    m.items.assign(size_t(kRuns / kRunsPerFile), EngineItem{});
    m.paths.resize(m.items.size());
    std::mt19937_64 rng(20);
    const int64_t stride = clusters / kRuns;
    for (size_t f = 0; f < m.items.size(); ++f) {
        m.paths[f] = "/mnt/big/folder " + std::string(1, char('a' + f % 26)) + "/file";
        EngineItem& item = m.items[f];
        item.RawName = m.paths[f].c_str(); // the engine keeps names, not path texts
        std::vector<Run> runs;
        const bool fragmented = f % 4 == 0;
        const int32_t kind = f % 97 == 0 ? kMapUnmovable : f % 31 == 0 ? kMapFolder
                             : fragmented ? kMapFragmented : kMapContiguous;
        for (int r = 0; r < kRunsPerFile; ++r) {
            const int64_t slot = int64_t(f) * kRunsPerFile + r;
            const int64_t length = std::max<int64_t>(1, int64_t(rng() % uint64_t(std::max<int64_t>(1, stride))));
            runs.push_back({slot * stride, length});
            item.ClusterCount += length;
        }
        m.map.AddItem(item, runs, kind);
    }
    m.map.SetReady();
}

int Draw(int runs)
{
    struct Volume {
        const char* name;
        int64_t clusters;
    };
    const Volume volumes[] = {{"16 GB", int64_t(16) << 18}, {"16 TB", int64_t(16) << 28}};
    const char* steps[] = {"publish", "aggregate", "refresh", "paint"};
    double medians[2][4] = {};
    for (int v = 0; v < 2; ++v) {
        FilledMap filled;
        const double fillMs = Ms([&] { Fill(filled, volumes[v].clusters); });
        const std::string root = std::string("/bench/") + volumes[v].name;
        TDriveListItem drive;
        drive.RootPath = root;
        drive.DisplayName = volumes[v].name;
        DriveInsights().BeginPass();
        // The engine's copy of its buckets (what CopyBlockMap hands out) and
        // the worker's publication of it; the first names the items, as the
        // first copy of a pass does.
        DriveInsights().PublishBuckets(root, filled.map.Snapshot(), nullptr, true);
        TDriveMapForm form(drive);
        form.resize(640, 440);
        form.show();
        QApplication::processEvents();
        const QWidget* canvas = form.Canvas();
        const int cells = (canvas->width() / 10) * (canvas->height() / 10);
        QImage image(canvas->size(), QImage::Format_RGB32);
        std::vector<double> times[4];
        for (int i = 0; i < runs; ++i) {
            times[0].push_back(Ms([&] { DriveInsights().PublishBuckets(root, filled.map.Snapshot(), nullptr, true); }));
            times[1].push_back(Ms([&] {
                TDriveInsight d;
                DriveInsights().SnapshotMap(root, d);
                volatile size_t n = AggregateCells(d.Buckets, cells).size();
                (void)n;
            }));
            times[2].push_back(Ms([&] { form.Refresh(); }));
            times[3].push_back(Ms([&] {
                QPainter p(&image);
                form.Canvas()->render(&p);
            }));
        }
        std::printf("%s: %lld clusters in %lld buckets, %zu cells drawn (filled with %zu files in %.0f ms)\n",
                    volumes[v].name, static_cast<long long>(volumes[v].clusters),
                    static_cast<long long>(filled.map.Buckets()), form.Cells().size(), filled.items.size(), fillMs);
        for (int s = 0; s < 4; ++s) {
            medians[v][s] = Median(times[s]);
            std::printf("  %-9s median %8.3f ms of %d runs\n", steps[s], medians[v][s], runs);
        }
        form.hide();
    }
    std::printf("ratio 16 TB / 16 GB:");
    for (int s = 0; s < 4; ++s)
        std::printf(" %s %.2f", steps[s], medians[0][s] > 0 ? medians[1][s] / medians[0][s] : 0.0);
    std::printf("\n");
    return 0;
}

// The progress page stand-in: the worker's texts go nowhere.
class NullView : public IProgressView {
public:
    int RowsAdded() const override { return rows_; }
    void ClearRows() override { rows_ = 0; }
    void AddRow(int32_t) override { ++rows_; }
    void SetLastRowText(int, const std::string&) override {}
    void SelectLastRow() override {}
    void InvalidateRows() override {}
    void SetCaption(const std::string&) override {}
    void SetDetail(const std::string&) override {}
    int DetailWidth() const override { return 690; }
    int DetailTextWidth(const std::string& text) const override { return int(text.size()) * 7; }
    int GaugeProgress() const override { return gauge_; }
    void SetGaugeProgress(int value) override { gauge_ = value; }
    void SetGaugeMax(int) override {}

private:
    int rows_ = 0;
    int gauge_ = 0;
};

int Fix(const std::string& mount, bool watched)
{
    QTemporaryDir logs;
    SetDebugLogFolder(logs.path().toStdString());
    UsageStatisticsSender = [](int32_t, const TSettings&) {};
    TDriveList drives(1);
    drives[0].RootPath = mount;
    drives[0].DisplayName = mount;
    drives[0].FileSystem = "ext4";
    drives[0].Selected = true;
    // Counts the map's paintings, to show that the window drew what it took.
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* e) override
        {
            paints += e->type() == QEvent::Paint;
            return false;
        }
    } counter;
    std::unique_ptr<TDriveMapForm> map;
    if (watched) {
        map = std::make_unique<TDriveMapForm>(drives[0]);
        map->Canvas()->installEventFilter(&counter);
        map->show();
        // Open before the Fix starts, as a user has it: its first painting
        // (which loads the fonts) is not the pass's.
        QElapsedTimer shown;
        shown.start();
        while (counter.paints == 0 && shown.elapsed() < 5000)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        counter.paints = 0;
    }
    // Counts the copies the window takes, as its poll does.
    uint64_t seen = 0;
    int copies = 0;
    QTimer count;
    QObject::connect(&count, &QTimer::timeout, [&] {
        const uint64_t g = DriveInsights().Generation(mount);
        if (g != seen && map) {
            seen = g;
            ++copies;
        }
    });
    count.start(200);

    TSettings settings;
    NullView view;
    auto* thread = new TScanThread;
    thread->Mode = "d";
    thread->View = &view;
    thread->DriveList = &drives;
    thread->Settings = &settings;
    thread->FreeOnTerminate = true;
    bool done = false;
    thread->OnTerminate = [&](QObject*) { done = true; };
    const auto cpu = [] {
        rusage u {};
        getrusage(RUSAGE_SELF, &u);
        return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    };
    const double cpuBefore = cpu();
    QElapsedTimer clock;
    clock.start();
    thread->Start();
    while (!done)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    std::printf("seconds=%.3f cpu=%.3f finished=%d map-copies=%d map-paints=%d\n", seconds, cpu() - cpuBefore,
                drives[0].DefragFinished ? 1 : 0, copies, counter.paints);
    return drives[0].DefragFinished ? 0 : 1;
}

int Usage()
{
    std::fprintf(stderr, "usage: bench_map draw [RUNS]\n       bench_map fix MOUNT watched|unwatched\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() >= 1 && args.size() <= 2 && args[0] == "draw") {
        const int runs = args.size() == 2 ? std::atoi(args[1].c_str()) : 21;
        return runs > 0 ? Draw(runs) : Usage();
    }
    if (args.size() == 3 && args[0] == "fix" && (args[2] == "watched" || args[2] == "unwatched"))
        return Fix(args[1], args[2] == "watched");
    return Usage();
}
