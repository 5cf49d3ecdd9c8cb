// Every text of every page fits its place: the real pages, built and filled
// through the program's own steps, in the locale and screen scaling this
// process runs with (ctest runs it under C, en_US, de_DE and fi_FI, at 96
// and at 192 dots per inch). No label's text is wider or higher than the
// label at the font it is drawn in, no two texts overlap, and the grids
// draw nothing outside their cells. Under a dark desktop palette the pages
// keep their own colours. Every page is saved as a screenshot for review
// (VANTOREL_SHOTS, named with VANTOREL_SHOT_TAG).

#include "app/uResources.h"
#include "controls/cm_LSVGauges.h"
#include "core/uDebugLog.h"
#include "core/uFormat.h"
#include "fakes/EventLoop.h"
#include "fakes/FakeEngine.h"
#include "fakes/TempHome.h"
#include "scan/uScanThread.h"
#include "toolkit/Application.h"
#include "toolkit/ComCtrls.h"
#include "toolkit/Grids.h"
#include "toolkit/Image.h"
#include "toolkit/StdCtrls.h"
#include "ui/uMainForm.h"
#include "ui/uWorkerViews.h"

#include <QApplication>
#include <QDir>
#include <QFontMetrics>
#include <QPainter>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <locale.h>

#include <gtest/gtest.h>

struct TMainFormTestAccess {
    static TSettings& Settings() { return MainForm->Settings; }
    static TDriveList& DriveList() { return MainForm->DriveList; }
    static int32_t& DriveCount() { return MainForm->DriveCount; }
    static int DefragState() { return MainForm->DefragState; }
    static bool Running() { return MainForm->ScanThread != nullptr; }
    static TScanProgressView& AnalysisView() { return *MainForm->AnalysisView; }
    static TToolBlockView& ToolView(int i) { return *MainForm->ToolViews[i]; }
    static void StartAt(int page, int state)
    {
        MainForm->ActivePage = page;
        MainForm->DefragState = state;
        MainForm->ShowPage(page, state, true);
    }
};
using Access = TMainFormTestAccess;

namespace {

const char* const kLongName = "Backup of the accounting department's photographs and invoices";

TDriveListItem Drive(const std::string& name, const char* fileSystem)
{
    TDriveListItem d;
    d.RootPath = "/media/" + name + "/";
    d.DisplayName = name;
    d.FileSystem = fileSystem;
    d.TotalSizeText = FormatSize(int64_t(1863) << 30);
    d.FreeSizeText = FormatSize(int64_t(1024) << 30);
    d.FreePercent = 55;
    d.Selected = true;
    d.CheckState = kCheckStateNormal;
    return d;
}

// The widest date this locale writes in the summary (every day of a year,
// at a late time with wide digits), as stored in the settings.
std::string WidestDate()
{
    const TFormatSettings& fs = TFormatSettings::System();
    const QFontMetrics fm(MakeFont(QStringLiteral("Arial"), 13));
    std::string widest;
    int widestWidth = -1;
    for (int day = 0; day < 365; ++day) {
        const std::string stored = DateTimeToStr(EncodeDateTime(2026, 1, 1, 20, 58, 58) + day, fs);
        const int w = fm.horizontalAdvance(QString::fromStdString(FormatDateText(stored, fs)));
        if (w > widestWidth) {
            widestWidth = w;
            widest = stored;
        }
    }
    return widest;
}

// The engine's script: an analysis reports its counts and, like a
// defragmentation, waits on its page until the test lets it end.
std::atomic<bool> gHold{true};
void Script(FakeEngineCall& c)
{
    EngineStatus s{};
    s.PhaseCode = c.mode == kModeAnalyze ? kPhaseAnalyze : kPhaseDefragment;
    s.WorkTotal = 10;
    s.WorkDone = 4;
    s.FragmentedItemCount = 60;
    c.status(&s);
    c.progress(&s);
    while (gHold && !c.Stopped())
        QThread::msleep(5);
    s.WorkDone = 10;
    c.progress(&s);
    if (c.mode == kModeAnalyze)
        c.analyze(&s, nullptr);
}

QString ShotFolder()
{
    const QByteArray folder = qgetenv("VANTOREL_SHOTS");
    return folder.isEmpty() ? QString() : QString::fromLocal8Bit(folder);
}

QString ShotTag()
{
    const QByteArray tag = qgetenv("VANTOREL_SHOT_TAG");
    return tag.isEmpty() ? QStringLiteral("default") : QString::fromLocal8Bit(tag);
}

void SaveShot(const QString& name)
{
    const QString folder = ShotFolder();
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    const QString file = folder + QStringLiteral("/textfit-") + ShotTag() + QLatin1Char('-') + name + ".png";
    EXPECT_TRUE(MainForm->grab().save(file)) << file.toStdString();
}

// The page on show: the active sheet of the defrag pages or of the top level.
QWidget* ShownPage()
{
    QWidget* top = MainForm->PgControl->currentWidget();
    return top == MainForm->TabSheet1 ? MainForm->CleanPgControl->currentWidget() : top;
}

std::string Describe(const TLabel* label)
{
    return "label \"" + label->text().toStdString() + "\" at " + std::to_string(label->x()) + "," +
           std::to_string(label->y()) + " (" + std::to_string(label->width()) + " x " +
           std::to_string(label->height()) + ")";
}

// Each shown label's text fits the label at the font it is drawn in, no
// label writes outside its page, and no two texts or text and control overlap.
void ExpectTextsFit(const char* pageName)
{
    SCOPED_TRACE(pageName);
    QWidget* page = ShownPage();
    std::vector<TLabel*> labels;
    for (TLabel* label : page->findChildren<TLabel*>())
        if (label->isVisibleTo(page) && !label->text().isEmpty())
            labels.push_back(label);
    ASSERT_FALSE(labels.empty());
    for (const TLabel* label : labels) {
        const QFontMetrics fm(label->FittedFont());
        const QRect inside = label->contentsRect();
        const QString text = label->FittedText();
        if (label->wordWrap()) {
            const QRect used = fm.boundingRect(QRect(0, 0, inside.width(), 1 << 20),
                                               Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text);
            EXPECT_LE(used.width(), inside.width()) << Describe(label);
            EXPECT_LE(used.height(), inside.height()) << Describe(label) << ": wrapped lines cut off";
        } else {
            EXPECT_FALSE(text.contains(QLatin1Char('\n'))) << Describe(label);
            EXPECT_LE(fm.horizontalAdvance(text), inside.width()) << Describe(label);
            EXPECT_LE(fm.boundingRect(text).right() + 1, inside.width()) << Describe(label) << ": a glyph reaches out";
            EXPECT_LE(fm.height(), inside.height()) << Describe(label) << ": ascenders or descenders cut off";
        }
        if (text != label->text()) {
            EXPECT_TRUE(text.endsWith(QChar(0x2026))) << Describe(label) << " shown as \"" << text.toStdString()
                                                      << "\": a cut text ends in an ellipsis";
            EXPECT_GE(QFontInfo(label->FittedFont()).pixelSize(), 9) << Describe(label);
        }
    }
    // Where each label's letters are, on its page: the painted pixels.
    std::vector<QRect> inks;
    for (TLabel* label : labels) {
        const qreal ratio = label->devicePixelRatioF();
        QImage shown((QSizeF(label->size()) * ratio).toSize(), QImage::Format_ARGB32);
        shown.setDevicePixelRatio(ratio);
        shown.fill(Qt::transparent);
        label->render(&shown, QPoint(), QRegion(), QWidget::DrawChildren); // the letters, no background
        QRect ink;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                if (qAlpha(shown.pixel(x, y)) > 0)
                    ink |= QRect(x, y, 1, 1);
        EXPECT_FALSE(ink.isEmpty()) << Describe(label) << " draws nothing";
        inks.push_back(QRect(label->pos() + QPoint(int(ink.left() / ratio), int(ink.top() / ratio)),
                             label->pos() + QPoint(int(ink.right() / ratio), int(ink.bottom() / ratio))));
        EXPECT_TRUE(page->rect().contains(inks.back())) << Describe(label) << " writes outside its page";
    }
    for (size_t i = 0; i < labels.size(); ++i)
        for (size_t j = i + 1; j < labels.size(); ++j)
            EXPECT_FALSE(inks[i].intersects(inks[j])) << Describe(labels[i]) << " overlaps " << Describe(labels[j]);
    // The controls that hold text or pictures of their own.
    for (const QWidget* control : page->findChildren<QWidget*>()) {
        const bool boxed = dynamic_cast<const TEdit*>(control) || dynamic_cast<const TStringGrid*>(control) ||
                           dynamic_cast<const TLSVGauge*>(control);
        if (!boxed || !control->isVisibleTo(page) || control->parentWidget() != page)
            continue;
        for (size_t i = 0; i < labels.size(); ++i)
            EXPECT_FALSE(inks[i].intersects(control->geometry()))
                << Describe(labels[i]) << " overlaps a " << control->metaObject()->className();
    }
}

// Paints one cell into an image with a red margin round it: the cell
// painter must leave the margin alone on the right and below.
void ExpectCellStaysInside(const std::function<void(QPainter&, const QRect&)>& paint, const QSize& cell,
                           const char* what)
{
    SCOPED_TRACE(what);
    const qreal ratio = MainForm->devicePixelRatioF();
    const QSize logical = cell + QSize(40, 20);
    QImage image((QSizeF(logical) * ratio).toSize(), QImage::Format_ARGB32);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::red);
    {
        QPainter p(&image);
        paint(p, QRect(QPoint(0, 10), cell));
    }
    const int right = int(cell.width() * ratio), top = int(10 * ratio), bottom = int((10 + cell.height()) * ratio);
    int inked = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const bool outside = x >= right || y >= bottom;
            if (outside && y >= top) {
                ASSERT_EQ(QColor(image.pixel(x, y)), QColor(Qt::red)) << "drawn outside the cell at " << x << "," << y;
            }
            if (!outside && y >= top && qGray(image.pixel(x, y)) < 100)
                ++inked;
        }
    EXPECT_GT(inked, 0) << "the text is drawn";
}

class TextFit : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetDebugLogFolder(home.Path());
        fakeengine::Calls.clear();
        fakeengine::Script = Script;
        gHold = true;
        light = QApplication::palette();
    }
    void TearDown() override
    {
        gHold = false;
        if (MainForm) {
            MainForm->StopScanThread();
            MainForm->Destroy();
        }
        MainForm = nullptr;
        fakeengine::Script = nullptr;
        QApplication::setPalette(light);
        SetDebugLogFolder("");
    }
    // A desktop whose theme is dark, as a dark style sets it for the program.
    static QPalette DarkPalette()
    {
        QPalette dark;
        const QColor window(45, 45, 48), text(235, 235, 235);
        for (auto role : {QPalette::Window, QPalette::Button, QPalette::AlternateBase, QPalette::ToolTipBase})
            dark.setColor(role, window);
        dark.setColor(QPalette::Base, QColor(30, 30, 32));
        for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::ToolTipText,
                          QPalette::BrightText})
            dark.setColor(role, text);
        return dark;
    }
    static void NewMainForm(int drives)
    {
        MainForm = new TMainForm;
        Access::DriveList().clear();
        for (int i = 0; i < drives; ++i)
            Access::DriveList().push_back(i == 0   ? Drive("System", "ext4")
                                          : i == 1 ? Drive(kLongName, "btrfs")
                                                   : Drive("Data " + std::to_string(i), "xfs"));
        Access::DriveCount() = int32_t(Access::DriveList().size());
        MainForm->ts4SGDriveList->SetRowCount(int(Access::DriveList().size()));
        Access::StartAt(1, 1);
        MainForm->Show();
    }
    // Every page, filled through the program's own steps, checked and saved.
    static void WalkThePages(const QString& look)
    {
        NewMainForm(3);
        ExpectTextsFit("summary before any analysis");
        SaveShot(look + "-summary-first");

        Fire(MainForm->ts1ImBtnScanNow->OnClick, MainForm->ts1ImBtnScanNow);
        ASSERT_TRUE(PumpUntil([] { return Access::AnalysisView().RowsAdded() > 0; }));
        Access::AnalysisView().SetDetail(std::string("/media/") + kLongName + "/photographs/" + kLongName + ".tiff");
        ExpectTextsFit("analysis");
        SaveShot(look + "-analysis");
        gHold = false;
        ASSERT_TRUE(PumpUntil([] { return Access::DefragState() == 3 && !Access::Running(); }));
        ExpectTextsFit("results");
        EXPECT_EQ(MainForm->Label8->text(), "Medium") << "three drives of 60";
        SaveShot(look + "-results");

        gHold = true;
        Fire(MainForm->ts7ImBtnFix->OnClick, MainForm->ts7ImBtnFix);
        ASSERT_TRUE(PumpUntil([] { return MainForm->ts7sgGuidList->Tag > 0; }));
        ExpectTextsFit("defragmentation");
        SaveShot(look + "-fix");
        gHold = false;
        ASSERT_TRUE(PumpUntil([] { return Access::DefragState() == 1 && !Access::Running(); }));
        ExpectTextsFit("summary after a defragmentation");
        SaveShot(look + "-summary");

        // The widest dates this locale writes, a healthy rating ("High").
        TSettings& s = Access::Settings();
        s.LastScanDate = s.LastDefragDate = WidestDate();
        s.ErrFound = 40;
        s.ErrFixed = 40;
        Access::StartAt(1, 1);
        ExpectTextsFit("summary with the widest dates");
        EXPECT_LE(MainForm->ts4Label6->x() + MainForm->ts4Label6->width(), 375 + 190);
        SaveShot(look + "-summary-long-dates");
        s.LastDefragDate = DateTimeToStr(Now(), TFormatSettings::System());
        Access::StartAt(1, 1);
        EXPECT_EQ(MainForm->ts4Label14->text(), "High");
        ExpectTextsFit("summary rated high");
        SaveShot(look + "-summary-high");

        Access::StartAt(2, 0);
        for (int i = 0; i < 2; ++i) {
            Access::ToolView(i).ShowFetch();
            Access::ToolView(i).SetStatus("Downloading the installer: 118.25 MB of 152.75 MB");
            Access::ToolView(i).SetSpeed("12.50 MB/s");
        }
        ExpectTextsFit("companion tools");
        SaveShot(look + "-tools");

        MainForm->ShowPage(3, 0, true);
        MainForm->ts8ProxyHostEdit->SetText(QStringLiteral("proxy.accounting.example.org"));
        ExpectTextsFit("settings");
        SaveShot(look + "-settings");
    }

    TempHome home;
    QPalette light;
};

TEST_F(TextFit, EveryPageUnderALightPalette) { WalkThePages(QStringLiteral("light")); }

TEST_F(TextFit, EveryPageUnderADarkPalette)
{
    QApplication::setPalette(DarkPalette());
    WalkThePages(QStringLiteral("dark"));
}

// A long drive name is fitted into its cell of the results and progress
// grids and into its row of the drive list, in every grid.
TEST_F(TextFit, LongDriveNamesStayInTheirCells)
{
    NewMainForm(2);
    TMainForm& m = *MainForm;
    m.ts6sgScanResult->Tag = 1;
    m.ts6sgScanResult->SetObject(0, 0, 1);
    ExpectCellStaysInside([&](QPainter& p, const QRect& r) { m.ts6sgScanResultDrawCell(m.ts6sgScanResult, 0, 0, r, 0, p); },
                          QSize(199, 32), "results");
    for (TStringGrid* grid : {m.ts5sgGuidList, m.ts7sgGuidList}) {
        grid->SetColCount(2);
        grid->Tag = 1;
        grid->SetObject(0, 0, 1);
        ExpectCellStaysInside([&](QPainter& p, const QRect& r) { m.ts5sgGuidListDrawCell(grid, 0, 0, r, 0, p); },
                              QSize(395, 32), "progress");
    }
    for (int rows : {2, 5}) {
        NewMainForm(rows);
        TMainForm& f = *MainForm;
        const int width = f.ts4SGDriveList->HasVerticalScrollBar() ? 308 : 326;
        ExpectCellStaysInside([&](QPainter& p, const QRect& r) { f.ts4SGDriveListDrawCell(f.ts4SGDriveList, 0, 1, r, 0, p); },
                              QSize(width, 61), rows == 2 ? "drive list" : "narrow drive list");
        MainForm->Destroy();
        MainForm = nullptr;
    }
}

// Under a dark desktop the hint keeps its dark text and an empty grid its
// white, as the pictures round them are drawn.
TEST_F(TextFit, ADarkDesktopLeavesThePagesInTheirOwnColours)
{
    QApplication::setPalette(DarkPalette());
    NewMainForm(1);
    TMainForm& m = *MainForm;
    ASSERT_TRUE(m.Label28->isVisibleTo(m.TabSheet4));
    const QImage hint = m.TabSheet4->grab(m.Label28->geometry()).toImage().convertToFormat(QImage::Format_ARGB32);
    int dark = 0, light = 0;
    for (int y = 0; y < hint.height(); ++y)
        for (int x = 0; x < hint.width(); ++x) {
            const int g = qGray(hint.pixel(x, y));
            dark += g < 80;
            light += g > 200;
        }
    EXPECT_GT(dark, 50) << "the hint is written in dark letters";
    EXPECT_GT(light, dark) << "on the light panel";

    // The empty progress grid, the results of no ticked drive and the drive
    // list below its one drive are white.
    Access::DriveList()[0].Selected = false;
    m.ts5sgGuidList->SetColCount(2);
    for (TStringGrid* grid : {m.ts4SGDriveList, m.ts5sgGuidList, m.ts6sgScanResult}) {
        SCOPED_TRACE(grid == m.ts4SGDriveList ? "drive list" : grid == m.ts5sgGuidList ? "progress" : "results");
        grid->Invalidate();
        const QImage shown = grid->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        const int from = grid == m.ts4SGDriveList ? int(61 * shown.devicePixelRatio()) : 0;
        for (int y = from; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                ASSERT_EQ(QColor(shown.pixel(x, y)), QColor(Qt::white)) << "at " << x << "," << y;
    }
    EXPECT_EQ(m.ts8ProxyHostEdit->palette().color(QPalette::Base), QColor(Qt::white));
    EXPECT_EQ(m.ts8ProxyHostEdit->palette().color(QPalette::Text), QColor(Qt::black));
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    // A locale asked for but not installed would silently test US English.
    const char* wanted = std::getenv("LC_ALL");
    if (wanted && *wanted) {
        locale_t loc = newlocale(LC_TIME_MASK, wanted, locale_t(0));
        if (!loc) {
            std::printf("skipped: the locale %s is not installed (locales-all)\n", wanted);
            return 77;
        }
        freelocale(loc);
    }
    TApplication app(argc, argv);
    UsageStatisticsSender = [](int32_t, const TSettings&) {};
    SetMessageBoxHook([](const MessageBoxRequest&) { return IDOK; });
    return RUN_ALL_TESTS();
}
