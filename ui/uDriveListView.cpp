// The drive list of the summary page: one 61-pixel row per drive with its
// icon, name, file system, free-space bar and sizes, and a check box that
// ticks the drive for the next pass.

#include "ui/uMainForm.h"

#include "app/uResources.h"
#include "core/uFormat.h"
#include "scan/uDriveList.h"
#include "toolkit/Grids.h"
#include "toolkit/TextFit.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <map>
#include <string>

const QRect CheckBoxHitRect(QPoint(10, 23), QPoint(23, 36));

namespace {

// Pictures are loaded once; the artwork never changes while the program runs.
const QImage& Picture(const char* name, bool gif)
{
    static std::map<std::string, QImage> cache;
    auto it = cache.find(name);
    if (it == cache.end()) {
        QImage image;
        if (gif)
            LoadGifResource(QString::fromLatin1(name), image);
        else
            LoadPngResource(QString::fromLatin1(name), image);
        it = cache.emplace(name, image).first;
    }
    return it->second;
}

const char* CheckBoxName(bool selected, uint8_t checkState)
{
    if (checkState == kCheckStatePressed)
        return selected ? "checkbox_1_dn" : "checkbox_0_dn";
    if (checkState == 0)
        return selected ? "checkbox_1_a" : "checkbox_0_a";
    return selected ? "checkbox_1_na" : "checkbox_0_na";
}

bool InCheckBox(const QRect& cell, int x, int y)
{
    return x >= CheckBoxHitRect.left() && x <= CheckBoxHitRect.right() &&
           y >= cell.top() + CheckBoxHitRect.top() && y <= cell.top() + CheckBoxHitRect.bottom();
}

} // namespace

void BuildDriveList(TDriveList& list, int32_t& count, TImageList* largeIcons, TImageList* extraLargeIcons)
{
    // When the system has no image lists, the icon lists stay empty and no
    // drive icon is drawn.
    if (largeIcons)
        largeIcons->SetHandle(GetSystemImageList(0));
    if (extraLargeIcons)
        extraLargeIcons->SetHandle(GetSystemImageList(2));
    BuildDriveList(list, count);
}

QString FittedDriveName(const TDriveListItem& drive, const QFontMetrics& fm, int width)
{
    const QString name = QString::fromStdString(drive.DisplayName);
    if (fm.horizontalAdvance(name) <= width)
        return name;
    // The mount point as the name shows it: "<label> (<mount point>)".
    std::string mount = drive.RootPath.size() > 1 && drive.RootPath.back() == '/'
                            ? drive.RootPath.substr(0, drive.RootPath.size() - 1)
                            : drive.RootPath;
    for (char& c : mount)
        if ((unsigned char)c < ' ' || c == '\x7f')
            c = ' ';
    const std::string tail = " (" + mount + ")";
    const std::string& shown = drive.DisplayName;
    if (mount.empty() || shown.size() <= tail.size() ||
        shown.compare(shown.size() - tail.size(), tail.size(), tail) != 0)
        return fm.elidedText(name, Qt::ElideMiddle, width);
    const QString label = QString::fromStdString(shown.substr(0, shown.size() - tail.size()));
    const QString path = QString::fromStdString(mount);
    const QString ellipsis(QChar(0x2026));
    const int frame = fm.horizontalAdvance(label + QStringLiteral(" ()"));
    // Room for the path's first and last characters around the "…".
    if (width - frame >= fm.horizontalAdvance(path.left(1) + ellipsis + path.right(1)))
        return label + QStringLiteral(" (") + fm.elidedText(path, Qt::ElideMiddle, width - frame) +
               QStringLiteral(")");
    const QString shortPath = QStringLiteral(" (") + ellipsis + QStringLiteral(")");
    return fm.elidedText(label, Qt::ElideRight, width - fm.horizontalAdvance(shortPath)) + shortPath;
}

QString DriveMediaName(const TDriveListItem& drive)
{
    return drive.SolidState ? QStringLiteral("solid-state drive") : QStringLiteral("hard disk drive");
}

QString TMainForm::DriveRowName(int row) const
{
    if (!IsDriveRow(row))
        return QString();
    const TDriveListItem& drive = DriveList[size_t(row)];
    return QStringLiteral("%1, %2, %3, %4 free of %5")
        .arg(QString::fromStdString(drive.DisplayName), DriveMediaName(drive), QString::fromStdString(drive.FileSystem),
             QString::fromStdString(drive.FreeSizeText), QString::fromStdString(drive.TotalSizeText));
}

bool TMainForm::IsDriveRow(int row) const { return row >= 0 && row < DriveCount && size_t(row) < DriveList.size(); }

void TMainForm::ts4SGDriveListDrawCell(QObject*, int, int ARow, const QRect& Rect, unsigned, QPainter& Canvas)
{
    if (!IsDriveRow(ARow))
        return;
    const TDriveListItem& drive = DriveList[size_t(ARow)];
    Canvas.fillRect(Rect, Qt::white);
    const bool narrow = ts4SGDriveList->HasVerticalScrollBar();
    Canvas.drawImage(Rect.left(), Rect.top(), Picture(narrow ? "bg_drive_small" : "bg_drive_large", true));
    Canvas.drawImage(Rect.left() + 10, Rect.top() + 23, Picture(CheckBoxName(drive.Selected, drive.CheckState), false));
    const QPixmap icon = ilDriveIcons48.Icon(drive.IconIndex);
    if (!icon.isNull())
        Canvas.drawPixmap(Rect.left() + 33, Rect.top(), icon);
    Canvas.drawImage(Rect.left() + 89, Rect.top() + 23, Picture(narrow ? "ts_prog_bg_small" : "ts_prog_bg_large", true));
    // The fill shows the share of free space.
    const QImage& fill = Picture(narrow ? "ts_prog_main_small" : "ts_prog_main_large", true);
    const int columns = int(RoundHalfEven(static_cast<long double>(fill.width()) / 100 * drive.FreePercent));
    if (columns > 0)
        Canvas.drawImage(QPoint(Rect.left() + 89, Rect.top() + 23), fill, QRect(0, 0, columns, fill.height()));

    QFont font(QStringLiteral("Arial"));
    font.setPointSize(9);
    font.setStyleStrategy(QFont::PreferAntialias);
    Canvas.setFont(font);
    // The texts have the row right of the bar's left edge, up to the row
    // picture's right edge; the name and its file system share one line and
    // one font, and the name gives way when the line is too long.
    const int rowRight = Rect.left() + Picture(narrow ? "bg_drive_small" : "bg_drive_large", true).width() - 4;
    const QRect nameLine(QPoint(Rect.left() + 89, Rect.top() + 8), QPoint(rowRight, Rect.top() + 22));
    const QString fileSystem = QStringLiteral(" - ") + QString::fromStdString(drive.FileSystem);
    const QPaintDevice* device = Canvas.device();
    const TFittedText line = FitText(font, QString::fromStdString(drive.DisplayName) + QStringLiteral("  ") + fileSystem, nameLine.size(), false, device);
    const int fileSystemWidth = std::min(TextExtent(line.font, fileSystem, 0, device).width(), nameLine.width() / 2);
    const QRect namePlace(nameLine.topLeft(), QSize(nameLine.width() - 4 - fileSystemWidth, nameLine.height()));
    // A long name gives way in the middle of its mount path first.
    const QString name = FittedDriveName(drive, QFontMetrics(line.font, device), namePlace.width());
    Canvas.setFont(line.font);
    Canvas.setPen(Qt::black);
    const TFittedText shownName = DrawFittedText(Canvas, namePlace, Qt::AlignLeft | Qt::AlignTop, name);
    const int nameWidth = TextExtent(shownName.font, shownName.text, 0, device).width();
    Canvas.setPen(QColor(109, 109, 109));
    DrawFittedText(Canvas, QRect(QPoint(nameLine.left() + nameWidth + 4, nameLine.top()), nameLine.bottomRight()),
                   Qt::AlignLeft | Qt::AlignTop, fileSystem);
    Canvas.setFont(font);
    DrawFittedText(Canvas, QRect(QPoint(Rect.left() + 89, Rect.top() + 38), QPoint(rowRight, Rect.bottom())),
                   Qt::AlignLeft | Qt::AlignTop,
                   QString::fromStdString(drive.FreeSizeText + " free of " + drive.TotalSizeText));
}

void TMainForm::ts4SGDriveListMouseMove(QObject*, int X, int Y)
{
    int col = 0, row = 0;
    if (!ts4SGDriveList->MouseToCell(X, Y, col, row) || !IsDriveRow(row))
        return;
    const TDriveListItem& drive = DriveList[size_t(row)];
    if (drive.CheckState == kCheckStatePressed)
        return;
    const QRect r = ts4SGDriveList->CellRect(col, row);
    const uint8_t look = InCheckBox(r, X, Y) ? 0 : kCheckStateNormal;
    ts4SGDriveList->DrawOnCanvas([&](QPainter& p) {
        p.drawImage(r.left() + 10, r.top() + 23, Picture(CheckBoxName(drive.Selected, look), false));
    });
}

void TMainForm::ts4SGDriveListMouseDown(QObject*, TMouseButton, int X, int Y)
{
    int col = 0, row = 0;
    if (!ts4SGDriveList->MouseToCell(X, Y, col, row) || !IsDriveRow(row))
        return;
    if (!InCheckBox(ts4SGDriveList->CellRect(col, row), X, Y))
        return;
    DriveList[size_t(row)].CheckState = kCheckStatePressed;
    PressedCol = col;
    PressedRow = row;
    // The pressed look shows at once rather than at the next repaint.
    ts4SGDriveList->Invalidate();
}

void TMainForm::ts4SGDriveListMouseUp(QObject*, TMouseButton, int X, int Y)
{
    // The remembered row decides; with no drive there is nothing to release.
    if (!IsDriveRow(PressedRow))
        return;
    TDriveListItem& drive = DriveList[size_t(PressedRow)];
    // A row scrolled out of view has no check box under the pointer.
    const QRect r = ts4SGDriveList->CellRect(PressedCol, PressedRow);
    if (!r.isEmpty() && InCheckBox(r, X, Y))
        drive.Selected = !drive.Selected;
    drive.CheckState = kCheckStateNormal;
    ts4SGDriveList->Invalidate();
}

void TMainForm::ts4SGDriveListKeyDown(QObject*, int, int Row)
{
    if (!IsDriveRow(Row))
        return;
    TDriveListItem& drive = DriveList[size_t(Row)];
    drive.Selected = !drive.Selected;
    drive.CheckState = kCheckStateNormal;
    ts4SGDriveList->Invalidate();
}

