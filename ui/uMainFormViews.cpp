// The progress views of a running pass and the results view of the last
// analysis: grid resets and fills on page entry, the progress view the scan
// worker writes through, the results bookkeeping with the health block, and
// the cell painters.

#include "ui/uMainForm.h"

#include "ui/uControls.h"

#include "app/uResources.h"
#include "controls/cm_LSVGauges.h"
#include "core/uFormat.h"
#include "toolkit/Grids.h"
#include "toolkit/Image.h"
#include "toolkit/StdCtrls.h"
#include "toolkit/TextFit.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>

namespace {

struct THealthLook {
    const char* word;
    QColor colour;
    const char* summaryPicture;
    const char* resultsPicture;
};

const THealthLook& HealthLook(int level)
{
    static const THealthLook looks[3] = {
        {"Low", QColor(215, 0, 0), "term1_red", "term2_red"},
        {"Medium", QColor(255, 106, 0), "term1_orange", "term2_orange"},
        {"High", QColor(0, 160, 0), "term1_green", "term2_green"},
    };
    return looks[std::clamp(level, 1, 3) - 1];
}

// The cells' text: Arial 10 points, black, plain, smoothed.
QFont CellFont()
{
    QFont font(QStringLiteral("Arial"));
    font.setPointSize(10);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

void DrawDriveCell(QPainter& canvas, const QRect& rect, const TDriveListItem& drive, const TImageList& icons)
{
    const QPixmap icon = icons.Icon(drive.IconIndex);
    if (!icon.isNull())
        canvas.drawPixmap(rect.left() + 4, rect.top() - 4, icon);
    // The name has the rest of the cell right of the icon.
    const QRect place(QPoint(rect.left() + 44, rect.top() + 7), rect.bottomRight() - QPoint(2, 0));
    DrawFittedText(canvas, place, Qt::AlignLeft | Qt::AlignTop, QString::fromStdString(drive.DisplayName));
}

// A count centred in its cell at (x of the text's left, y of its top) as
// `left` gives for the fitted text's width.
void DrawCentredCount(QPainter& canvas, const QRect& cell, int top, const QString& text,
                      const std::function<int(int)>& left)
{
    const TFittedText fit = FitText(canvas.font(), text, QSize(cell.width(), cell.bottom() - top + 1), false,
                                    canvas.device());
    const QSize extent = TextExtent(fit.font, fit.text, 0, canvas.device());
    const int x = std::clamp(left(extent.width()), 0, std::max(0, cell.width() - extent.width()));
    canvas.save();
    canvas.setFont(fit.font);
    canvas.drawText(QRect(cell.left() + x, top, extent.width(), extent.height()), Qt::AlignLeft | Qt::AlignTop,
                    fit.text);
    canvas.restore();
}

// Shrinks a self-sizing date label's font a point at a time until its text
// fits the dates column; the size is never raised again. A text still too
// wide at the smallest size is cut by the label itself.
void ShrinkToFit(TLabel* label, int width, int floorPixels)
{
    while (TextExtent(label->font(), label->text()).width() > width) {
        QFont font = label->font();
        font.setPointSizeF(QFontInfo(font).pointSizeF() - 1);
        if (QFontInfo(font).pixelSize() < floorPixels)
            break;
        label->SetFont(font);
    }
}

// A stored date that no longer parses (the regional settings changed)
// shows as unknown rather than failing every visit of the page.
std::optional<TDateTime> ParsedDate(const std::string& text)
{
    if (text.empty())
        return std::nullopt;
    try {
        return StrToDateTime(text, TFormatSettings::System());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

QString DateText(const std::optional<TDateTime>& date)
{
    if (!date)
        return QStringLiteral("Undefined");
    const TFormatSettings& fs = TFormatSettings::System();
    return QString::fromStdString(FormatDateText(DateTimeToStr(*date, fs), fs));
}

} // namespace

void TMainForm::ShowSummary()
{
    TLabel* const labels[] = {ts4Label1, ts4Label2, ts4Label5,  ts4Label6,  ts4Label7,  ts4Label8,
                              ts4Label9, ts4Label10, ts4Label11, ts4Label12, ts4Label13, ts4Label14};
    if (Settings.LastScanDate.empty()) {
        for (TLabel* lb : labels)
            lb->setVisible(false);
        LoadGifResource(QStringLiteral("bg_scansumm_ts4_blank"), ts1ImScanSumm);
        return;
    }
    for (TLabel* lb : labels)
        lb->setVisible(true);
    const std::optional<TDateTime> scanned = ParsedDate(Settings.LastScanDate);
    // The smallest size a date is shrunk to: the label's own floor at the design size.
    const int floor = FitFloorPixelSize(MakeFont(QStringLiteral("Arial"), 13));
    ts4Label2->SetCaption(DateText(scanned));
    ShrinkToFit(ts4Label2, ts4Label2->MaxWidth(), floor);
    ts4Label8->SetCaption(QString::number(Settings.ErrFound));
    ts4Label10->SetCaption(QString::number(Settings.ErrFixed));
    const std::optional<TDateTime> defragmented = ParsedDate(Settings.LastDefragDate);
    ts4Label6->SetCaption(DateText(defragmented));
    ShrinkToFit(ts4Label6, ts4Label6->MaxWidth(), floor);
    ts4Label12->SetCaption(DateText(scanned ? std::optional<TDateTime>(*scanned + 7.0) : std::nullopt));
    ShrinkToFit(ts4Label12, ts4Label12->MaxWidth(), floor);
    LoadGifResource(QStringLiteral("bg_scansumm_ts4"), ts1ImScanSumm);

    // Without a recent defragmentation the drives count as in poor health.
    int level = 1;
    if (defragmented && std::trunc(std::fabs(Now() - *defragmented)) <= 7)
        level = HealthLevel(int32_t(std::clamp<int64_t>(int64_t(Settings.ErrFound) - Settings.ErrFixed, INT32_MIN,
                                                         INT32_MAX)));
    const THealthLook& look = HealthLook(level);
    ts4Label14->SetCaption(QString::fromLatin1(look.word));
    ts4Label14->SetFontColor(look.colour);
    LoadPngResource(QString::fromLatin1(look.summaryPicture), ts4ImageTerm);
}

void TMainForm::ResetProgressGrid(int state)
{
    TStringGrid* grid = state == 2 ? ts5sgGuidList : ts7sgGuidList;
    const int scrollBar = TStringGrid::VerticalScrollBarWidth();
    if (state == 2) {
        grid->SetColCount(2);
        grid->SetColWidth(0, 466);
        grid->SetColWidth(1, grid->width() - 466 - scrollBar);
    } else {
        grid->SetColCount(3);
        grid->SetColWidth(0, 395);
        grid->SetColWidth(1, 146);
        grid->SetColWidth(2, grid->width() - 395 - 146 - scrollBar);
    }
    // The same empty list the worker starts from.
    (state == 2 ? AnalysisView : FixView)->ClearRows();
    grid->Invalidate();
}

TScanProgressView::TScanProgressView(TStringGrid* grid, TLabel* caption, TLabel* detail, TLSVGauge* gauge)
    : grid_(grid), caption_(caption), detail_(detail), gauge_(gauge)
{
}

int TScanProgressView::RowsAdded() const { return grid_->Tag; }

void TScanProgressView::ClearRows()
{
    grid_->Tag = 0;
    grid_->SetRowCount(1);
    for (int c = 0; c < grid_->ColCount(); ++c)
        grid_->SetCell(c, 0, QString());
    grid_->SetObject(0, 0, 0);
}

void TScanProgressView::AddRow(int32_t driveIndex)
{
    grid_->Tag += 1;
    grid_->SetRowCount(grid_->Tag);
    const int row = grid_->Tag - 1;
    grid_->SetCell(0, row, QString());
    grid_->SetObject(0, row, driveIndex);
}

void TScanProgressView::SetLastRowText(int column, const std::string& text)
{
    grid_->SetCell(column, grid_->RowCount() - 1, QString::fromStdString(text));
}

void TScanProgressView::SelectLastRow() { grid_->SetRow(grid_->RowCount() - 1); }

void TScanProgressView::InvalidateRows() { grid_->Invalidate(); }

void TScanProgressView::SetCaption(const std::string& text) { caption_->SetCaption(QString::fromStdString(text)); }

void TScanProgressView::SetDetail(const std::string& text) { detail_->SetCaption(QString::fromStdString(text)); }

int TScanProgressView::DetailWidth() const { return detail_->width(); }

int TScanProgressView::DetailTextWidth(const std::string& text) const
{
    return QFontMetrics(detail_->font()).horizontalAdvance(QString::fromStdString(text));
}

int TScanProgressView::GaugeProgress() const { return gauge_->Progress(); }

void TScanProgressView::SetGaugeProgress(int value) { gauge_->SetProgress(value); }

void TScanProgressView::SetGaugeMax(int value) { gauge_->SetMaxValue(value); }

void TMainForm::FillResultsGrid()
{
    TStringGrid* grid = ts6sgScanResult;
    grid->SetColCount(4);
    const int widths[4] = {199, 101, 101, 100};
    for (int c = 0; c < 4; ++c)
        grid->SetColWidth(c, widths[c]);
    grid->Tag = 0;
    // Every drive's count enters the total, ticked or not; only ticked
    // drives are listed.
    int32_t total = 0;
    for (size_t i = 0; i < DriveList.size(); ++i) {
        total += int32_t(uint32_t(uint64_t(DriveList[i].FragmentedFiles.Load())));
        if (DriveList[i].Selected) {
            grid->Tag += 1;
            grid->SetRowCount(grid->Tag);
            grid->SetObject(0, grid->Tag - 1, std::intptr_t(i));
        }
    }
    Settings.ErrFound = total;
    Settings.LastScanDate = DateTimeToStr(Now(), TFormatSettings::System());
    Settings.ErrFixed = 0;
    grid->Invalidate();
}

void TMainForm::ShowResultsHealth()
{
    const THealthLook& look = HealthLook(HealthLevel(Settings.ErrFound));
    Label8->SetCaption(QString::fromLatin1(look.word));
    Label8->SetFontColor(look.colour);
    LoadPngResource(QString::fromLatin1(look.resultsPicture), ts6ImageTerm);
    ts6lbTotErrCnt->SetCaption(QString::number(Settings.ErrFound));
    ts6lbTotErrCnt->SetFontColor(look.colour);
}

void TMainForm::ts5sgGuidListDrawCell(QObject* Sender, int ACol, int ARow, const QRect& Rect, unsigned,
                                      QPainter& Canvas)
{
    auto* grid = static_cast<TStringGrid*>(Sender);
    Canvas.fillRect(Rect, Qt::white);
    if (grid->Tag == 0)
        return;
    const std::intptr_t d = grid->Object(0, ARow);
    if (d < 0 || size_t(d) >= DriveList.size())
        return;
    Canvas.setFont(CellFont());
    Canvas.setPen(Qt::black);
    if (ACol == 0) {
        DrawDriveCell(Canvas, Rect, DriveList[size_t(d)], ilDriveIcons32);
        return;
    }
    // The last column of the analysis grid is narrower by the scroll bar.
    const int shift = ACol == 1 && grid->ColCount() == 2 ? TStringGrid::VerticalScrollBarWidth() - 9 : 0;
    DrawCentredCount(Canvas, Rect, Rect.top() + 7, grid->Cell(ACol, ARow), [&](int textWidth) {
        return HalfRounded(grid->ColWidth(ACol)) - HalfRounded(textWidth) + shift;
    });
}

void TMainForm::ts6sgScanResultDrawCell(QObject* Sender, int ACol, int ARow, const QRect& Rect, unsigned,
                                        QPainter& Canvas)
{
    auto* grid = static_cast<TStringGrid*>(Sender);
    Canvas.fillRect(Rect, Qt::white);
    const std::intptr_t d = grid->Object(0, ARow);
    // No drive ticked: the grid keeps one row, drawn empty.
    if (grid->Tag == 0 || d < 0 || size_t(d) >= DriveList.size())
        return;
    const TDriveListItem& drive = DriveList[size_t(d)];
    Canvas.setFont(CellFont());
    Canvas.setPen(Qt::black);
    if (ACol == 0) {
        DrawDriveCell(Canvas, Rect, drive, ilDriveIcons32);
        return;
    }
    QString text;
    switch (ACol) {
    case 1: text = QString::fromStdString(drive.TotalSizeText); break;
    case 2: text = QString::number(drive.FragmentedFiles.Load()); break;
    case 3: text = QString::number(drive.Fragments.Load()); break;
    default: return;
    }
    const QFontMetrics fm(Canvas.font(), Canvas.device());
    const int y = std::max(0, HalfRounded(grid->DefaultRowHeight()) - HalfRounded(fm.height()));
    DrawCentredCount(Canvas, Rect, Rect.top() + y, text, [&](int textWidth) {
        return HalfRounded(grid->ColWidth(ACol)) - HalfRounded(textWidth);
    });
}
