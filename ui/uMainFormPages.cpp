// Page flow of the main window: the pages, ShowPage with the entry steps of
// each state, and the hand-over to and from the scan worker.

#include "ui/uMainForm.h"

#include "ui/uControls.h"

#include "app/uResources.h"
#include "controls/cm_LSVGauges.h"
#include "core/uDebugLog.h"
#include "core/uFormat.h"
#include "scan/uScanThread.h"
#include "defragengine/JkDefrag.h"
#include "toolkit/Application.h"
#include "toolkit/ComCtrls.h"
#include "toolkit/Grids.h"
#include "toolkit/Image.h"
#include "toolkit/StdCtrls.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace {

// The width of the dates column of the summary panel.
constexpr int kSummaryColumnWidth = 190;

// A label of fixed size whose text is centred in it.
TLabel* NewCentredLabel(QWidget* parent, int x, int y, int w, int h, const QString& caption, int pixelSize,
                        bool bold, bool wrap = false)
{
    // Autosize is turned off so the fixed box holds and the centring has room; wrapping is off
    // unless asked for.
    TLabel* lb = NewLabel(parent, x, y, caption, pixelSize, bold);
    lb->SetAutoSize(false);
    lb->SetWordWrap(wrap);
    lb->SetAlignment(taCenter);
    // The bounds are set after autosize is off, so the given width and height stay.
    lb->SetBounds(x, y, w, h);
    return lb;
}

TStringGrid* NewViewGrid(QWidget* parent, int x, int y, int w, int h)
{
    // Grids of the progress and results pages: 32-pixel rows, no grid lines, and one row until
    // they are filled.
    auto* grid = new TStringGrid(parent);
    grid->SetBounds(x, y, w, h);
    grid->SetDefaultRowHeight(32);
    grid->SetGridLineWidth(0);
    grid->SetRowCount(1);
    return grid;
}

// The defaults are the scan-progress textures; the tools page passes its own pair.
void LoadGaugeTextures(TLSVGauge* gauge, const char* foreName = "TS5PROG_MAIN", const char* backName = "TS5PROG_BG")
{
    // Each picture is read into a QImage and handed to the gauge as its fore or back texture.
    QImage fore, back;
    LoadGifResource(QString::fromLatin1(foreName), fore);
    LoadGifResource(QString::fromLatin1(backName), back);
    gauge->SetTextureOnFore(fore);
    gauge->SetTextureOnBack(back);
}

} // namespace

// Maps a fragmented-file count to a level: below 100 gives 3, 100 to 199 gives 2, 200 and above
// gives 1; e.g. 150 gives 2, and a negative count gives 3.
int HealthLevel(int32_t count)
{
    if (count < 100)
        return 3;
    if (count <= 199)
        return 2;
    return 1;
}

void TMainForm::CreatePages()
{
    // Pixel bounds on the window; the pages end at y 476, above the bottom buttons at y 481.
    PgControl = new TPageControl(this);
    PgControl->SetBounds(15, 96, 720, 380);
    // The pages are drawn in the program's colours, not the desktop's.
    PgControl->setPalette(SkinPalette());
    // Top-level pages in index order 0, 1, 2; ShowPage selects page n as index n-1, so Clean is
    // page 1, FreeScans 2 and Settings 3.
    TabSheet1 = new TTabSheet(PgControl, "Clean");
    TabSheet3 = new TTabSheet(PgControl, "FreeScans");
    TabSheet8 = new TTabSheet(PgControl, "Settings");
    // The Clean page holds its own page control, whose four sheets are the states 1 to 4 of
    // ShowPage.
    CleanPgControl = new TPageControl(TabSheet1);
    CleanPgControl->SetBounds(0, 0, 720, 380);
    TabSheet4 = new TTabSheet(CleanPgControl, "Summary");
    TabSheet5 = new TTabSheet(CleanPgControl, "ScanProg");
    TabSheet6 = new TTabSheet(CleanPgControl, "ScanResult");
    TabSheet7 = new TTabSheet(CleanPgControl, "FixProg");
    CreateToolsPage();

    // Summary: the drive panel on the left, the scan summary on the right.
    Image1 = NewImage(TabSheet4, 0, 0, 365, 364);
    LoadGifResource(QStringLiteral("bg_drives_ts4"), Image1);
    // The drive list: one 326-pixel column of 61-pixel rows, no grid lines.
    ts4SGDriveList = new TStringGrid(TabSheet4);
    ts4SGDriveList->SetBounds(17, 47, 326, 301);
    ts4SGDriveList->SetColCount(1);
    ts4SGDriveList->SetDefaultColWidth(326);
    ts4SGDriveList->SetDefaultRowHeight(61);
    ts4SGDriveList->SetGridLineWidth(0);
    // One row until the start-up sequence knows the drives.
    ts4SGDriveList->SetRowCount(1);
    // The grid's drawing and mouse events are forwarded to the form's handlers.
    ts4SGDriveList->OnDrawCell = [this](QObject* s, int c, int r, const QRect& rc, TGridDrawState st, QPainter& cv) {
        ts4SGDriveListDrawCell(s, c, r, rc, st, cv);
    };
    ts4SGDriveList->OnMouseMove = [this](QObject* s, int x, int y) { ts4SGDriveListMouseMove(s, x, y); };
    ts4SGDriveList->OnMouseDown = [this](QObject* s, TMouseButton b, int x, int y) { ts4SGDriveListMouseDown(s, b, x, y); };
    ts4SGDriveList->OnMouseUp = [this](QObject* s, TMouseButton b, int x, int y) { ts4SGDriveListMouseUp(s, b, x, y); };
    // Tab reaches the list; the arrows choose a drive, Space or Enter ticks it.
    ts4SGDriveList->setFocusPolicy(Qt::TabFocus);
    ts4SGDriveList->setAccessibleName(QStringLiteral("Drives"));
    ts4SGDriveList->OnKeyDown = [this](QObject* s, int key, int row) { ts4SGDriveListKeyDown(s, key, row); };
    // RowName and RowChecked give a row's spoken name and tick state.
    ts4SGDriveList->RowName = [this](int row) { return DriveRowName(row); };
    // IsDriveRow is checked first, so DriveList is indexed only with a row it accepts.
    ts4SGDriveList->RowChecked = [this](int row) { return IsDriveRow(row) && DriveList[size_t(row)].Selected; };
    ts1ImScanSumm = NewImage(TabSheet4, 365, 1, 360, 265);
    LoadGifResource(QStringLiteral("bg_scansumm_ts4_blank"), ts1ImScanSumm);
    // The dates and counts of the last analysis, then the health rating.
    ts4Label1 = NewLabel(TabSheet4, 375, 42, QStringLiteral("Last scan:"), 13, true);
    ts4Label2 = NewLabel(TabSheet4, 375, 59, QStringLiteral("Undefined"), 13, false);
    ts4Label7 = NewLabel(TabSheet4, 375, 85, QStringLiteral("Fragmented files found, total:"), 13, true);
    ts4Label8 = NewLabel(TabSheet4, 375, 102, QStringLiteral("0"), 13, false);
    ts4Label5 = NewLabel(TabSheet4, 375, 128, QStringLiteral("Last defrgamentation:"), 13, true);
    ts4Label6 = NewLabel(TabSheet4, 375, 145, QStringLiteral("Undefined"), 13, false);
    ts4Label9 = NewLabel(TabSheet4, 375, 171, QStringLiteral("Defragmented files, total:"), 13, true);
    ts4Label10 = NewLabel(TabSheet4, 375, 188, QStringLiteral("0"), 13, false);
    ts4Label11 = NewLabel(TabSheet4, 375, 214, QStringLiteral("Next recommended defrag:"), 13, true);
    ts4Label12 = NewLabel(TabSheet4, 375, 231, QStringLiteral("Undefined"), 13, false);
    // The dates column ends at the divider of the panel.
    for (TLabel* lb : {ts4Label1, ts4Label2, ts4Label7, ts4Label8, ts4Label5, ts4Label6, ts4Label9, ts4Label10,
                       ts4Label11, ts4Label12})
        lb->SetMaxWidth(kSummaryColumnWidth);
    // The health block: a caption, the thermometer image and the level text under it.
    ts4Label13 = NewCentredLabel(TabSheet4, 572, 42, 143, 16, QStringLiteral("Drives health is:"), 13, true);
    ts4ImageTerm = NewImage(TabSheet4, 616, 65, 56, 141);
    ts4Label14 = NewCentredLabel(TabSheet4, 566, 218, 155, 32, QStringLiteral("LOW"), 28, false);
    Label28 = NewCentredLabel(
        TabSheet4, 380, 277, 320, 34,
        QStringLiteral("Click \u201cScan Now\u201d to automatically check your drives for fragmented files and entries"),
        13, false, true);
    // The wrapped hint takes the skin's text colour.
    Label28->SetFontColor(SkinPalette().color(QPalette::WindowText));
    ts1ImBtnScanNow = NewImage(TabSheet4, 466, 318, 152, 32);
    SkinButton(ts1ImBtnScanNow, QStringLiteral("btn_scannow"));
    ts1ImBtnScanNow->SetKeyboardControl(QStringLiteral("Scan Now"));
    ts1ImBtnScanNow->OnClick = [this](QObject* s) { ts1ImBtnScanNowClick(s); };

    // The two progress pages: same geometry, their own controls.
    struct ProgressPage {
        TTabSheet* sheet;
        const char* background;
        const char* totalCaption;
        TImage*& image;
        TStringGrid*& grid;
        TLabel*& curStat;
        TLabel*& curKey;
        TLabel*& totStat;
        TLSVGauge*& gauge;
    };
    // p is taken by value, but its reference members still bind to the form's pointers, so each
    // assignment through them sets the form's own member for that page.
    for (ProgressPage p : {
             ProgressPage{TabSheet5, "bg_scanprog_ts5", "Scan progress for all drives:", Image3, ts5sgGuidList,
                          ts5lbCurStat, ts5lbCurKey, ts5lbTotStat, ts5ggTotProg},
             ProgressPage{TabSheet7, "bg_fixprog_ts7", "Fix progress for all sections:", Image11, ts7sgGuidList,
                          ts7lbCurStat, ts7lbCurKey, ts7lbTotStat, ts7ggTotProg},
         }) {
        p.image = NewImage(p.sheet, 0, 0, 720, 365);
        LoadGifResource(QString::fromLatin1(p.background), p.image);
        p.grid = NewViewGrid(p.sheet, 17, 68, 687, 195);
        // Only the sheet tells the two pages apart, so it picks the spoken names here and on the
        // gauge.
        p.grid->setAccessibleName(p.sheet == TabSheet5 ? QStringLiteral("Drives being scanned")
                                                       : QStringLiteral("Drives being fixed"));
        // Both progress grids share the scan page's draw handler.
        p.grid->OnDrawCell = [this](QObject* s, int c, int r, const QRect& rc, TGridDrawState st, QPainter& cv) {
            ts5sgGuidListDrawCell(s, c, r, rc, st, cv);
        };
        // The key labels keep a fixed 690-pixel width, so long text does not resize them.
        p.curStat = NewLabel(p.sheet, 15, 272, QStringLiteral("Current key:"), 13, true);
        p.curStat->SetAutoSize(false);
        p.curStat->SetBounds(15, 272, 690, 16);
        p.curKey = NewLabel(p.sheet, 15, 290, QString(), 13, false);
        p.curKey->SetAutoSize(false);
        p.curKey->SetBounds(15, 290, 690, 16);
        p.totStat = NewLabel(p.sheet, 15, 312, QString::fromLatin1(p.totalCaption), 13, true);
        p.totStat->SetMaxWidth(690);
        p.gauge = NewPercentGauge(p.sheet, 15, 330, 690);
        p.gauge->setAccessibleName(p.sheet == TabSheet5 ? QStringLiteral("Scan progress") : QStringLiteral("Fix progress"));
    }
    // Built after the loop, which is what fills the grid, label and gauge pointers they take;
    // StartScanThread hands one of them to the worker.
    AnalysisView = std::make_unique<TScanProgressView>(ts5sgGuidList, ts5lbCurStat, ts5lbCurKey, ts5ggTotProg);
    FixView = std::make_unique<TScanProgressView>(ts7sgGuidList, ts7lbCurStat, ts7lbCurKey, ts7ggTotProg);

    // Results: the list of analysed drives, the health block and Fix.
    Image4 = NewImage(TabSheet6, 0, 0, 535, 365);
    LoadGifResource(QStringLiteral("bg_scanres_ts6"), Image4);
    // Same geometry style as the progress grids, but taller and narrower, leaving room for the
    // health block on the right.
    ts6sgScanResult = NewViewGrid(TabSheet6, 17, 68, 501, 279);
    ts6sgScanResult->setAccessibleName(QStringLiteral("Scan results"));
    ts6sgScanResult->OnDrawCell = [this](QObject* s, int c, int r, const QRect& rc, TGridDrawState st, QPainter& cv) {
        ts6sgScanResultDrawCell(s, c, r, rc, st, cv);
    };
    Image5 = NewImage(TabSheet6, 543, 0, 170, 270);
    LoadGifResource(QStringLiteral("bg_health_ts6"), Image5);
    Image14 = NewImage(TabSheet6, 543, 275, 170, 90);
    LoadGifResource(QStringLiteral("bg_fix_ts6"), Image14);
    Label1 = NewCentredLabel(TabSheet6, 550, 42, 155, 16, QStringLiteral("Fragmented files, total:"), 13, true);
    ts6lbTotErrCnt = NewCentredLabel(TabSheet6, 550, 59, 155, 32, QStringLiteral("600"), 28, false);
    Label7 = NewCentredLabel(TabSheet6, 550, 103, 155, 16, QStringLiteral("Drives health is:"), 13, true);
    ts6ImageTerm = NewImage(TabSheet6, 614, 127, 28, 69);
    Label8 = NewCentredLabel(TabSheet6, 550, 198, 155, 32, QStringLiteral("LOW"), 28, false);
    Label6 = NewCentredLabel(TabSheet6, 550, 282, 155, 32, QStringLiteral("Click to begin the defragmentation:"), 13,
                             false, true);
    ts7ImBtnFix = NewImage(TabSheet6, 552, 323, 152, 32);
    SkinButton(ts7ImBtnFix, QStringLiteral("Btn_FixDrives"), true);
    ts7ImBtnFix->SetKeyboardControl(QStringLiteral("Fix"));
    ts7ImBtnFix->OnClick = [this](QObject* s) { ts7ImBtnFixClick(s); };

    // Run here, after all three grids it attaches to exist.
    AttachDriveMenus();

    Image10 = NewImage(TabSheet8, 0, 2, 720, 372);
    LoadGifResource(QStringLiteral("bg_settings_ts8"), Image10);
    ts8ImCheckBox1 = NewImage(TabSheet8, 106, 97, 13, 13);
    ts8ImCheckBox2 = NewImage(TabSheet8, 106, 137, 13, 13);
    ts8ImCheckBox3 = NewImage(TabSheet8, 106, 177, 13, 13);
    // Each box is skinned before its state is painted from Settings when the page opens.
    for (TImage* box : {ts8ImCheckBox1, ts8ImCheckBox2, ts8ImCheckBox3})
        SkinCheckBox(box);
    Label5 = NewLabel(TabSheet8, 128, 96, QStringLiteral("Start Vantorel when Windows starts"), 13, false);
    Label12 = NewLabel(TabSheet8, 128, 136, QStringLiteral("Close to system tray icon"), 13, false);
    Label10 = NewLabel(TabSheet8, 128, 176, QStringLiteral("Use a proxy server"), 13, false);
    // Each box is announced with the text beside it.
    ts8ImCheckBox1->SetKeyboardControl(Label5->Caption(), QAccessible::CheckBox);
    ts8ImCheckBox2->SetKeyboardControl(Label12->Caption(), QAccessible::CheckBox);
    ts8ImCheckBox3->SetKeyboardControl(Label10->Caption(), QAccessible::CheckBox);
    Label13 = NewLabel(TabSheet8, 128, 220, QStringLiteral("Address:"), 13, false);
    Label16 = NewLabel(TabSheet8, 460, 220, QStringLiteral("Port:"), 13, false);
    Label14 = NewLabel(TabSheet8, 194, 260, QStringLiteral("Login:"), 13, false);
    Label15 = NewLabel(TabSheet8, 392, 260, QStringLiteral("Password:"), 13, false);
    // Each caption ends before the next control on its line.
    const std::pair<TLabel*, int> settingsPlaces[] = {
        {Label5, 720 - 128 - 15}, {Label12, 720 - 128 - 15}, {Label10, 720 - 128 - 15}, {Label13, 194 - 128 - 3},
        {Label16, 502 - 460 - 3}, {Label14, 244 - 194 - 3},  {Label15, 469 - 392 - 3},
    };
    // The limits come from the array above; e.g. Address starts at x 128 and its edit frame at
    // 194, leaving 194 - 128 - 3 = 63 pixels, while the full-line captions stop 15 pixels short of
    // the 720-pixel page.
    for (const auto& [label, width] : settingsPlaces)
        label->SetMaxWidth(width);
    // Each edit lies on its frame picture.
    struct EditPlace {
        TImage*& frame;
        const char* picture;
        QRect frameRect;
        TEdit*& edit;
        QRect editRect;
    };
    // As with the progress pages, the reference members let the loop store into the form's own
    // frame and edit pointers.
    for (EditPlace e : {
             // Each edit sits inside its frame, 3 or 4 pixels in and 1 down; the host frame is at
             // 194,219 and its edit at 197,220.
             EditPlace{Image2, "frame_edit_host", {194, 219, 226, 19}, ts8ProxyHostEdit, {197, 220, 219, 17}},
             EditPlace{Image6, "frame_edit_port", {502, 219, 77, 19}, ts8ProxyPortEdit, {505, 220, 70, 17}},
             EditPlace{Image12, "frame_edit_login", {244, 259, 110, 19}, ts8ProxyLoginEdit, {248, 260, 102, 17}},
             EditPlace{Image13, "frame_edit_login", {469, 259, 110, 19}, ts8ProxyPasswEdit, {473, 260, 102, 17}},
         }) {
        e.frame = NewImage(TabSheet8, e.frameRect.x(), e.frameRect.y(), e.frameRect.width(), e.frameRect.height());
        LoadGifResource(QString::fromLatin1(e.picture), e.frame);
        e.edit = new TEdit(TabSheet8);
        e.edit->SetBounds(e.editRect.x(), e.editRect.y(), e.editRect.width(), e.editRect.height());
        e.edit->setFont(MakeFont(QStringLiteral("Arial"), 13));
    }
    ts8ProxyHostEdit->setAccessibleName(QStringLiteral("Proxy address"));
    ts8ProxyPortEdit->setAccessibleName(QStringLiteral("Proxy port"));
    ts8ProxyLoginEdit->setAccessibleName(QStringLiteral("Proxy login"));
    ts8ProxyPasswEdit->setAccessibleName(QStringLiteral("Proxy password"));
    // The password is shown as asterisks.
    ts8ProxyPasswEdit->SetPasswordChar(QLatin1Char('*'));
    // Tab runs host, login, port, password.
    QWidget::setTabOrder(ts8ProxyHostEdit, ts8ProxyLoginEdit);
    QWidget::setTabOrder(ts8ProxyLoginEdit, ts8ProxyPortEdit);
    QWidget::setTabOrder(ts8ProxyPortEdit, ts8ProxyPasswEdit);

    // The bottom buttons lie on the window, below the pages.
    ts5ImBtnCancel = NewImage(this, 620, 481, 102, 32);
    ts6ImBtnBack = NewImage(this, 620, 481, 102, 32);
    ts7ImBtnCancel = NewImage(this, 620, 481, 102, 32);
    ts8ImBtnOK = NewImage(this, 620, 481, 102, 32);
    ts8ImBtnCancel = NewImage(this, 511, 481, 102, 32);
    // The analysis cannot be interrupted from its page: its Cancel has no handlers.
    SkinButton(ts6ImBtnBack, QStringLiteral("BTN_BACK"));
    SkinButton(ts7ImBtnCancel, QStringLiteral("BTN_CANCEL"));
    SkinButton(ts8ImBtnOK, QStringLiteral("BTN_OK"));
    SkinButton(ts8ImBtnCancel, QStringLiteral("BTN_CANCEL"));
    ts6ImBtnBack->OnClick = [this](QObject* s) { ts6ImBtnBackClick(s); };
    ts7ImBtnCancel->OnClick = [this](QObject* s) { ts7ImBtnCancelClick(s); };
    ts8ImBtnOK->OnClick = [this](QObject* s) { ts8ImBtnOKClick(s); };
    ts8ImBtnCancel->OnClick = [this](QObject* s) { ts8ImBtnCancelClick(s); };
    ts5ImBtnCancel->SetKeyboardControl(QStringLiteral("Cancel"));
    ts6ImBtnBack->SetKeyboardControl(QStringLiteral("Back"));
    ts7ImBtnCancel->SetKeyboardControl(QStringLiteral("Cancel"));
    ts8ImBtnOK->SetKeyboardControl(QStringLiteral("OK"));
    ts8ImBtnCancel->SetKeyboardControl(QStringLiteral("Cancel"));
    // Esc presses the page's Cancel (a running defragmentation stops).
    OnCancelKey = [this](QObject*) {
        // Checked in order, the scan page's then the fix page's; the first that is visible,
        // enabled and has a handler is pressed, and no other.
        for (TImage* cancel : {ts5ImBtnCancel, ts7ImBtnCancel})
            if (cancel->isVisibleTo(this) && cancel->isEnabled() && cancel->OnClick) {
                cancel->Press();
                return;
            }
    };
    // Page 0 matches no case, so every bottom button starts hidden.
    UpdatePageButtons(0, 0);
}

// Hides every bottom button, then shows Back for the results (page 1, state 3), Cancel for the fix
// pass (1, 4), and OK with Cancel for settings (page 3); the summary (1, 1), the analysis (1, 2)
// and the tools page leave all hidden.
void TMainForm::UpdatePageButtons(int page, int state)
{
    for (TImage* b : {ts5ImBtnCancel, ts6ImBtnBack, ts7ImBtnCancel, ts8ImBtnCancel, ts8ImBtnOK})
        b->SetVisible(false);
    if (page == 1 && state == 3)
        ts6ImBtnBack->SetVisible(true);
    if (page == 1 && state == 4)
        ts7ImBtnCancel->SetVisible(true);
    if (page == 3) {
        ts8ImBtnCancel->SetVisible(true);
        ts8ImBtnOK->SetVisible(true);
    }
}

void TMainForm::ShowPage(int page, int state, bool loadSettings)
{
    // page counts from 1 here; the page control counts from 0.
    PgControl->SetActivePageIndex(page - 1);
    if (ImPageHead) {
        ImPageHead->SetVisible(true);
        ImPageHead->setAccessibleName(page == 2 ? QStringLiteral("Defragmentation page")
                                                : QStringLiteral("Companion tools page"));
    }
    if (page == 1) {
        if (ImPageHead)
            LoadPngResource(QStringLiteral("BtnPg_Defrag"), ImPageHead);
        LoadRegionResource(TabRegionDefrag, QStringLiteral("BtnPg_Defrag_r2"));
        UpdatePageButtons(1, state);
        // state picks the Clean page's sheet, 1 to 4 giving indices 0 to 3.
        CleanPgControl->SetActivePageIndex(state - 1);
        switch (state) {
        case 1:
            LoadPngResource(QStringLiteral("btn_scannow_na"), ts1ImBtnScanNow);
            ShowSummary();
            // With no pass running the header and the settings are free again,
            // also after a defragmentation, which never enters the results.
            if (!ScanThread) {
                Busy = false;
                if (ImBtnSettings)
                    ImBtnSettings->SetVisible(true);
            }
            break;
        case 2:
        case 4: {
            const bool analysis = state == 2;
            TLSVGauge* gauge = analysis ? ts5ggTotProg : ts7ggTotProg;
            LoadGaugeTextures(gauge);
            TImage* cancel = analysis ? ts5ImBtnCancel : ts7ImBtnCancel;
            LoadPngResource(QStringLiteral("BTN_CANCEL_NA"), cancel);
            // Agrees with UpdatePageButtons: hidden for the analysis, shown for the fix pass.
            cancel->SetVisible(!analysis);
            // The gauge starts from zero before the worker begins reporting.
            gauge->SetProgress(0);
            if (ImBtnSettings)
                ImBtnSettings->SetVisible(false);
            // Busy keeps the settings button from opening the settings page until the summary or
            // the results clear it.
            Busy = true;
            if (ImPageHead)
                LoadPngResource(QStringLiteral("BtnPg_Defrag_na"), ImPageHead);
            // Reset before StartScanThread, so the worker starts against the fresh grid.
            ResetProgressGrid(state);
            // State 2 starts mode "a", state 4 mode "d"; this sets a new ScanThread without
            // checking, so the Scan Now and Fix handlers check ScanThread before coming here.
            StartScanThread(analysis ? "a" : "d");
            break;
        }
        case 3:
            LoadPngResource(QStringLiteral("BTN_BACK_NA"), ts6ImBtnBack);
            ts6ImBtnBack->SetVisible(true);
            if (ImBtnSettings)
                ImBtnSettings->SetVisible(true);
            Busy = false;
            FillResultsGrid();
            ShowResultsHealth();
            // With no fragmented files Fix is greyed and disabled; otherwise it is enabled and
            // ShowMainWindow is called.
            if (Settings.ErrFound == 0) {
                LoadPngResource(QStringLiteral("Btn_FixDrives_gray"), ts7ImBtnFix);
                ts7ImBtnFix->SetEnabled(false);
            } else {
                LoadPngResource(QStringLiteral("Btn_FixDrives_na"), ts7ImBtnFix);
                ts7ImBtnFix->SetEnabled(true);
                ShowMainWindow();
            }
            break;
        default:
            break;
        }
    } else if (page == 2) {
        if (ImPageHead)
            LoadPngResource(QStringLiteral("BtnPg_FreeScans"), ImPageHead);
        // The tools page swaps in its own header picture and tab region.
        LoadRegionResource(TabRegionFreeScans, QStringLiteral("BtnPg_FreeScans_r1"));
        UpdatePageButtons(2, state);
        LoadPngResource(QStringLiteral("btn_freescans_na"), ts3ImBtnFreeScans1);
        LoadPngResource(QStringLiteral("btn_freescans_na"), ts3ImBtnFreeScans2);
        // The tools page's two gauges use their own textures.
        for (TLSVGauge* gauge : {ts3DownProg1, ts3DownProg2})
            LoadGaugeTextures(gauge, "ts3downprog_main", "ts3downprog_bg");
    } else if (page == 3) {
        // The settings page shows no header picture.
        if (ImPageHead)
            ImPageHead->SetVisible(false);
        LoadPngResource(QStringLiteral("BTN_OK_NA"), ts8ImBtnOK);
        LoadPngResource(QStringLiteral("BTN_CANCEL_NA"), ts8ImBtnCancel);
        UpdatePageButtons(3, state);
        // Opening the settings reloads the edits and boxes from Settings, so whatever an earlier
        // Cancel left in them is dropped.
        if (loadSettings)
            LoadSettingsPage();
    }
}

void TMainForm::StartScanThread(const char* mode)
{
    // Only the first character decides: "a" is the analysis, any other mode runs at the lower
    // priority with FixView.
    const bool analysis = mode[0] == 'a';
    auto* thread = new TScanThread;
    // Set before Start, so ScanThread stays non-null for the whole pass and is cleared only in
    // ScanThreadTerminated.
    ScanThread = thread;
    // A defragmentation gives way to the user's own reads and writes.
    thread->Priority = analysis ? TThreadPriority::tpHigher : TThreadPriority::tpLower;
    thread->FreeOnTerminate = true;
    thread->Mode = mode;
    // The worker reports into the analysis or fix page's view built in CreatePages.
    thread->View = analysis ? AnalysisView.get() : FixView.get();
    thread->DriveList = &DriveList;
    thread->Settings = &Settings;
    thread->OnTerminate = [this](QObject* s) { ScanThreadTerminated(s); };
    thread->Start();
}

void TMainForm::ScanThreadTerminated(QObject* Sender)
{
    (void)Sender;
    // The mode and the terminated flag are read before ScanThread is cleared below.
    const bool defragmentation = ScanThread && ScanThread->Mode == "d";
    // Terminated() is true once Terminate was asked, by the fix page's Cancel or by
    // StopScanThread, so the pass did not run to its end.
    bool ranToItsEnd = ScanThread && !ScanThread->Terminated();
    // A pass that an error ended early shows nothing of it: the pages go on
    // with what the pass got to; the error is left on standard error.
    if (ScanThread && ScanThread->TakeFatalException()) {
        std::fprintf(stderr, "vantorel: the pass ended early: %s\n", ScanThread->FatalMessage().c_str());
        ranToItsEnd = false;
    }
    // Clearing ScanThread is what ends StopScanThread's wait loop and frees Scan Now, Fix and file
    // passes again.
    ScanThread = nullptr;
    // While the form is closing, the pages and the record are left alone.
    if (Closing)
        return;
    // Only a defragmentation that was neither cancelled nor ended by an error is recorded.
    if (defragmentation && ranToItsEnd)
        RecordDefragmentation();
    ActivePage = 1;
    // A defragmentation returns to the summary, an analysis to its results.
    DefragState = defragmentation ? 1 : 3;
    // The settings page stays up with what the user is typing; its OK or
    // Cancel returns to the state chosen here.
    if (PgControl->ActivePageIndex() != 2)
        ShowPage(1, DefragState, true);
    // The results stand; the user is told that this run's log is missing
    // (a run in the notification area leaves it on standard error).
    const std::string logFailure = DebugLogFailure();
    // Shown only when the window is visible; the text comes from DebugLogFailure.
    if (!logFailure.empty() && Visible())
        ShowMessageBox(QString::fromStdString(logFailure), Application ? Application->Title : QString(),
                       MB_OK | MB_ICONWARNING);
}

void TMainForm::RecordDefragmentation()
{
    // Remembered only when every ticked drive's pass finished: a drive the
    // engine failed on leaves the record as it was.
    int64_t fixed = 0;
    // any stays false when no drive is ticked, and then nothing is recorded.
    bool any = false;
    for (const TDriveListItem& drive : DriveList) {
        if (!drive.Selected)
            continue;
        if (!drive.DefragFinished)
            return;
        any = true;
        fixed += FilesFixed(drive);
    }
    if (!any)
        return;
    // The date is stored as text in the system's format.
    Settings.LastDefragDate = DateTimeToStr(Now(), TFormatSettings::System());
    // Summed in 64 bits, then clamped to 0..ErrFound, with a negative ErrFound counted as 0; e.g.
    // ErrFixed 50, fixed 80 and ErrFound 100 give 100.
    const int64_t total = int64_t(Settings.ErrFixed) + fixed;
    Settings.ErrFixed = int32_t(std::clamp<int64_t>(total, 0, std::max<int32_t>(Settings.ErrFound, 0)));
}

void TMainForm::StopScanThread()
{
    if (!ScanThread)
        return;
    // Closing makes ScanThreadTerminated leave the pages alone and StartFileDefrag refuse new
    // passes.
    Closing = true;
    // Terminate asks the worker to stop, and StopJkDefrag asks the engine through EngineRunState.
    ScanThread->Terminate();
    StopJkDefrag(&EngineRunState, 0);
    // The worker's steps on this thread must still run while it winds down.
    while (ScanThread) {
        // The engine is asked again each round until ScanThreadTerminated clears ScanThread.
        StopJkDefrag(&EngineRunState, 0);
        // User input is left out, so no click starts anything during the wait; each round
        // processes events for at most 20 ms.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
        if (ScanThread)
            QThread::msleep(5);
    }
}

void TMainForm::ts1ImBtnScanNowClick(QObject*)
{
    // A cancelled pass may still be winding down; one pass at a time.
    if (ScanThread)
        return;
    // ActivePage and DefragState record where the settings page's OK and Cancel return to.
    ActivePage = 1;
    DefragState = 2;
    ShowPage(1, 2, true);
}

void TMainForm::ts7ImBtnFixClick(QObject*)
{
    // No Fix while a pass runs or when the last analysis found nothing.
    if (ScanThread || Settings.ErrFound <= 0)
        return;
    ActivePage = 1;
    DefragState = 4;
    ShowPage(1, 4, true);
}

void TMainForm::ts7ImBtnCancelClick(QObject*)
{
    ActivePage = 1;
    DefragState = 3;
    // The stop is asked for, not waited on; the results page shows at once, and when the worker
    // ends ScanThreadTerminated moves to the summary, as after every defragmentation.
    if (ScanThread)
        ScanThread->Terminate();
    ShowPage(1, 3, false);
}

void TMainForm::ts6ImBtnBackClick(QObject*)
{
    ActivePage = 1;
    DefragState = 1;
    // The summary reloads through ShowPage state 1, which also frees the header and settings when
    // no pass runs.
    ShowPage(1, 1, true);
}

void TMainForm::ImBtnSettingsClick(QObject*)
{
    // Busy, set while a pass runs, keeps the settings page closed.
    if (Busy)
        return;
    ShowPage(3, 0, true);
}

void TMainForm::LoadSettingsPage()
{
    ts8ProxyHostEdit->SetText(QString::fromStdString(Settings.ProxyHost));
    ts8ProxyPortEdit->SetText(QString::fromStdString(Settings.ProxyPort));
    ts8ProxyLoginEdit->SetText(QString::fromStdString(Settings.ProxyLogin));
    ts8ProxyPasswEdit->SetText(QString::fromStdString(Settings.ProxyPassw));
    // A box's state lives in its image's Tag, 1 ticked and 0 not; the OK handler reads it back.
    ts8ImCheckBox1->Tag = Settings.AutoRun ? 1 : 0;
    ts8ImCheckBox2->Tag = Settings.CloseToTray ? 1 : 0;
    ts8ImCheckBox3->Tag = Settings.UseProxy ? 1 : 0;
    PaintSettingsCheckBoxes();
}

void TMainForm::PaintSettingsCheckBoxes()
{
    // Every box is repainted from its Tag.
    for (TImage* box : {ts8ImCheckBox1, ts8ImCheckBox2, ts8ImCheckBox3})
        PaintCheckBox(box, "NA");
}

void TMainForm::ts8ImBtnOKClick(QObject*)
{
    // Only Tag 1 counts as ticked.
    Settings.AutoRun = ts8ImCheckBox1->Tag == 1;
    Settings.CloseToTray = ts8ImCheckBox2->Tag == 1;
    Settings.UseProxy = ts8ImCheckBox3->Tag == 1;
    // Taken as typed: the port stays text until a request uses it.
    Settings.ProxyHost = ts8ProxyHostEdit->text().toStdString();
    Settings.ProxyPort = ts8ProxyPortEdit->text().toStdString();
    Settings.ProxyLogin = ts8ProxyLoginEdit->text().toStdString();
    Settings.ProxyPassw = ts8ProxyPasswEdit->text().toStdString();
    // Returns to the page and state recorded before the settings opened; loadSettings is read only
    // for page 3.
    ShowPage(ActivePage, DefragState, false);
}

// Settings stays as it was; the page reloads it the next time it opens.
void TMainForm::ts8ImBtnCancelClick(QObject*) { ShowPage(ActivePage, DefragState, false); }
