/*
 * Two top-level windows over the insights that DriveInsights() publishes for a root path. The
 * drive map draws the drive's clusters as coloured 10-pixel cells, with a legend and totals. The
 * second window lists fragmented files, which can be filtered, sorted and defragmented by
 * selection. Each window polls every 200 ms and rebuilds only when the insight's generation number
 * changes. Both restore their size on construction and store it on close, or on destruction while
 * still shown. The map holds a Watch only while it is shown; the file list starts a pass through
 * the StartFileDefrag callback and gets the outcomes in Finished.
 */
#include "ui/uInsightForms.h"

#include "core/uDebugLog.h"
#include "core/uFormat.h"
#include "core/uSettings.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QToolTip>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// How often the windows look for what the worker published.
constexpr int kPollMs = 200;
// Each cell is 10 pixels square, but paintEvent fills only 9 of them, leaving a one-pixel gap.
constexpr int kCellPixels = 10;

QFont WindowFont(bool bold = false)
{
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(13);
    font.setBold(bold);
    return font;
}

// White pages, dark text, as the main window's.
void Style(QWidget* w)
{
    // Starting from the widget's own palette keeps every role not set here.
    QPalette p = w->palette();
    p.setColor(QPalette::Window, Qt::white);
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::WindowText, QColor(30, 30, 30));
    p.setColor(QPalette::Text, QColor(30, 30, 30));
    w->setPalette(p);
    w->setAutoFillBackground(true);
    w->setFont(WindowFont());
}

QString SizeText(int64_t bytes) { return QString::fromStdString(FormatSize(bytes)); }

} // namespace

// kMapFree has no case, so it falls to the default, like any unknown state.
QColor MapStateColour(int32_t state)
{
    switch (state) {
    case kMapContiguous: return QColor(40, 90, 200);
    case kMapFragmented: return QColor(215, 0, 0);
    case kMapFolder: return QColor(0, 160, 0);
    case kMapUnmovable: return QColor(60, 60, 60);
    default: return QColor(228, 228, 228);
    }
}

QString MapStateText(int32_t state)
{
    switch (state) {
    case kMapContiguous: return QStringLiteral("Contiguous file data");
    case kMapFragmented: return QStringLiteral("Fragmented file data");
    case kMapFolder: return QStringLiteral("Folders and metadata");
    case kMapUnmovable: return QStringLiteral("Cannot be moved");
    default: return QStringLiteral("Free");
    }
}

void RestoreWindowSize(QWidget* window, const char* name, QSize fallback)
{
    // Smaller than this, a window's list or map is of no use.
    constexpr int kMinWidth = 200, kMinHeight = 150;
    const std::optional<TWindowSize> stored = ReadWindowSize(name);
    // A missing record, or one below either minimum, gives the fallback; a stored 180 x 400, for
    // example, is not used.
    const bool usable = stored && stored->Width >= kMinWidth && stored->Height >= kMinHeight;
    window->resize(usable ? QSize(stored->Width, stored->Height) : fallback);
}

void SaveWindowSize(const QWidget* window, const char* name)
{
    // A size that cannot be stored costs only the size: noted in the log.
    try {
        WriteWindowSize(name, TWindowSize{window->width(), window->height()});
    } catch (const std::exception& e) {
        AppendDebugLog("The size of the window %s was not stored: %s", {std::string(name), std::string(e.what())});
    }
}

// The cells: as many as fit at kCellPixels each, filled row by row.
class TMapCanvas : public QWidget {
public:
    explicit TMapCanvas(QWidget* parent) : QWidget(parent)
    {
        setMouseTracking(true);
        setMinimumSize(200, 100);
        setFocusPolicy(Qt::StrongFocus);
        setAccessibleName(QStringLiteral("Drive map"));
    }
    void SetInsight(TDriveInsight insight)
    {
        insight_ = std::move(insight);
        Aggregate();
        update();
    }
    const TDriveInsight& Insight() const { return insight_; }
    const std::vector<TMapCell>& Cells() const { return cells_; }
    // There is at least one column, even on a canvas narrower than one cell.
    int Columns() const { return std::max(1, width() / kCellPixels); }
    // The cell under a point, or -1.
    int CellAt(QPoint p) const
    {
        const int col = p.x() / kCellPixels, row = p.y() / kCellPixels;
        // Negative coordinates are rejected here because integer division truncates toward zero,
        // so x = -5 would give column 0. Rows are not bounded by the height; the index is checked
        // against the cells instead. For example, 10 columns and the point (37, 24) give column 3,
        // row 2, cell 23.
        if (p.x() < 0 || p.y() < 0 || col >= Columns())
            return -1;
        const int i = row * Columns() + col;
        return i < int(cells_.size()) ? i : -1;
    }
    QString ToolTipAt(QPoint p) const
    {
        const int i = CellAt(p);
        if (i < 0)
            return QString();
        const TMapCell& c = cells_[size_t(i)];
        // The range is inclusive: First 100 with Clusters 50 gives 100 to 149.
        QString text = QStringLiteral("Clusters %1 to %2: %3")
                           .arg(c.First)
                           .arg(c.First + c.Clusters - 1)
                           .arg(MapStateText(c.State));
        // A negative Largest, or one past the end of the names, adds no file line.
        if (c.Largest >= 0 && size_t(c.Largest) < insight_.Names.size()) {
            const std::string_view name = insight_.Names[size_t(c.Largest)];
            text += QStringLiteral("\nLargest file: ") + QString::fromUtf8(name.data(), qsizetype(name.size()));
        }
        return text;
    }

protected:
    // The number of cells depends on the size, so the cells are aggregated again from the same
    // buckets.
    void resizeEvent(QResizeEvent*) override { Aggregate(); }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), Qt::white);
        const int cols = Columns();
        for (size_t i = 0; i < cells_.size(); ++i) {
            // Cells run row by row, so with 10 columns cell 23 is drawn at (30, 20).
            const int x = int(i % size_t(cols)) * kCellPixels, y = int(i / size_t(cols)) * kCellPixels;
            p.fillRect(x, y, kCellPixels - 1, kCellPixels - 1, MapStateColour(cells_[i].State));
        }
        if (cells_.empty()) {
            p.setPen(QColor(30, 30, 30));
            p.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap,
                       QStringLiteral("No map yet: scan this drive to see its blocks."));
        }
    }
    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::ToolTip) {
            auto* help = static_cast<QHelpEvent*>(e);
            const QString tip = ToolTipAt(help->pos());
            if (tip.isEmpty())
                QToolTip::hideText();
            else
                QToolTip::showText(help->globalPos(), tip, this);
            // Every tooltip event is handled here, so the base class never shows its own tip. An
            // empty tip hides any tip already shown.
            return true;
        }
        return QWidget::event(e);
    }

private:
    void Aggregate()
    {
        // The cell count is what the canvas holds, with at least one row; 640 x 300 gives 64 * 30
        // = 1920.
        const int fit = Columns() * std::max(1, height() / kCellPixels);
        cells_ = AggregateCells(insight_.Buckets, fit);
    }
    TDriveInsight insight_;
    std::vector<TMapCell> cells_;
};

// root_ is the key for every DriveInsights call this window makes.
TDriveMapForm::TDriveMapForm(const TDriveListItem& drive) : QWidget(nullptr), root_(drive.RootPath)
{
    setWindowTitle(QStringLiteral("Drive map - %1").arg(QString::fromStdString(drive.DisplayName)));
    setAccessibleName(windowTitle());
    Style(this);
    auto* layout = new QVBoxLayout(this);
    auto* heading = new QLabel(QStringLiteral("Drive map"), this);
    heading->setFont(WindowFont(true));
    layout->addWidget(heading);
    canvas_ = new TMapCanvas(this);
    layout->addWidget(canvas_, 1);
    auto* legend = new QHBoxLayout;
    for (int32_t state : {kMapFree, kMapContiguous, kMapFragmented, kMapFolder, kMapUnmovable}) {
        auto* swatch = new QLabel(this);
        QPixmap pm(12, 12);
        pm.fill(MapStateColour(state));
        swatch->setPixmap(pm);
        legend->addWidget(swatch);
        auto* name = new QLabel(MapStateText(state), this);
        legend->addWidget(name);
        legend->addSpacing(10);
    }
    legend->addStretch(1);
    layout->addLayout(legend);
    totals_ = new QLabel(this);
    totals_->setWordWrap(true);
    totals_->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
    layout->addWidget(totals_);
    source_ = new QLabel(this);
    layout->addWidget(source_);
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    // The size is restored before the window is shown. Polling starts only in showEvent; the
    // Refresh below fills the map once beforehand.
    RestoreWindowSize(this, "DriveMap", QSize(640, 440));
    poll_ = new QTimer(this);
    poll_->setInterval(kPollMs);
    connect(poll_, &QTimer::timeout, this, [this] { Refresh(); });
    Refresh();
}

TDriveMapForm::~TDriveMapForm()
{
    // Still open when the program ends: its size is kept all the same.
    if (isVisible())
        SaveWindowSize(this, "DriveMap");
    // A watch still held is released, so each +1 from showEvent is matched by one -1.
    if (watching_)
        DriveInsights().Watch(root_, -1);
}

void TDriveMapForm::showEvent(QShowEvent* e)
{
    // watching_ stops a second show without a hide in between from adding another watch.
    if (!watching_)
        DriveInsights().Watch(root_, 1);
    watching_ = true;
    poll_->start();
    Refresh();
    QWidget::showEvent(e);
}

void TDriveMapForm::hideEvent(QHideEvent* e)
{
    poll_->stop();
    if (watching_)
        DriveInsights().Watch(root_, -1);
    watching_ = false;
    QWidget::hideEvent(e);
}

void TDriveMapForm::closeEvent(QCloseEvent* e)
{
    // After a close the window is hidden, so the destructor does not store the size a second time.
    SaveWindowSize(this, "DriveMap");
    QWidget::closeEvent(e);
}

void TDriveMapForm::Refresh()
{
    const uint64_t g = DriveInsights().Generation(root_);
    // A generation of 0 never counts as unchanged, so it is snapshotted again on every tick. This
    // is also why setting generation_ to 0 forces the next call through.
    if (g == generation_ && g != 0)
        return;
    generation_ = g;
    TDriveInsight insight;
    DriveInsights().SnapshotMap(root_, insight);
    // These values are read before the insight is moved into the canvas.
    const bool live = insight.Live, listed = insight.FreeSpaceListed, known = !insight.Buckets.empty();
    canvas_->SetInsight(std::move(insight));
    totals_->setText(TotalsText());
    // The message is chosen in this order: no buckets first, then a running fix, then whether the
    // free space was listed.
    source_->setText(!known ? QStringLiteral("Scan the drive to see its map.")
                     : live ? QStringLiteral("Fix in progress: the map follows the moves.")
                     : listed
                         ? QStringLiteral("From the last pass over the drive.")
                         : QStringLiteral("From the last pass; the file system does not list its free space, so "
                                          "space no file holds shows as free."));
}

const std::vector<TMapCell>& TDriveMapForm::Cells() const { return canvas_->Cells(); }

QWidget* TDriveMapForm::Canvas() const { return canvas_; }

QString TDriveMapForm::CellToolTip(QPoint at) const { return canvas_->ToolTipAt(at); }

QString TDriveMapForm::TotalsText() const
{
    const TDriveInsight& d = canvas_->Insight();
    if (d.Buckets.empty())
        return QString();
    // Per-kind cluster counts are summed over all buckets, with the state value as the kind index,
    // and then turned into bytes. For example, 1000 contiguous clusters of 4096 bytes give 4096000
    // bytes before FormatSize.
    int64_t kinds[kMapKinds] = {};
    for (const TMapCell& c : d.Buckets)
        for (int k = 0; k < kMapKinds; ++k)
            kinds[k] += c.Kinds[k];
    QStringList parts;
    for (int32_t state : {kMapFree, kMapContiguous, kMapFragmented, kMapFolder, kMapUnmovable})
        parts << QStringLiteral("%1: %2").arg(MapStateText(state), SizeText(kinds[state] * d.ClusterBytes));
    return parts.join(QStringLiteral(", "));
}

namespace {
// Rows that sort by number in the number columns.
class TFileRow : public QTreeWidgetItem {
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    // Name and folder compare as text, locale-aware. The size and fragment columns compare the
    // numbers stored under Qt::UserRole, so 9 fragments sort below 10, which as text they would
    // not.
    bool operator<(const QTreeWidgetItem& other) const override
    {
        // A row that is not yet in a tree sorts by its first column.
        const int col = treeWidget() ? treeWidget()->sortColumn() : 0;
        if (col >= 2)
            return data(col, Qt::UserRole).toLongLong() < other.data(col, Qt::UserRole).toLongLong();
        return text(col).localeAwareCompare(other.text(col)) < 0;
    }
};
// Holds the path's bytes as received, apart from the displayed text; these bytes are what
// DefragmentSelected passes on.
constexpr int kRawPathRole = Qt::UserRole + 1;
} // namespace

TFragmentedFilesForm::TFragmentedFilesForm(const TDriveListItem& drive, int32_t driveIndex)
    : QWidget(nullptr), drive_(drive), driveIndex_(driveIndex)
{
    setWindowTitle(QStringLiteral("Fragmented files - %1").arg(QString::fromStdString(drive.DisplayName)));
    setAccessibleName(windowTitle());
    Style(this);
    auto* layout = new QVBoxLayout(this);
    auto* heading = new QLabel(QStringLiteral("Fragmented files"), this);
    heading->setFont(WindowFont(true));
    layout->addWidget(heading);
    filter_ = new QLineEdit(this);
    filter_->setPlaceholderText(QStringLiteral("Filter by name"));
    filter_->setAccessibleName(QStringLiteral("Filter by name"));
    filter_->setClearButtonEnabled(true);
    layout->addWidget(filter_);
    list_ = new QTreeWidget(this);
    list_->setAccessibleName(QStringLiteral("Fragmented files"));
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Folder"), QStringLiteral("Size"),
                            QStringLiteral("Fragments")});
    list_->setSortingEnabled(true);
    // Most fragments come first when the window opens.
    list_->sortByColumn(3, Qt::DescendingOrder);
    list_->header()->setStretchLastSection(false);
    // Only the folder column stretches with the window; the other columns keep their sizes.
    list_->header()->setSectionResizeMode(1, QHeaderView::Stretch);
    layout->addWidget(list_, 1);
    total_ = new QLabel(this);
    layout->addWidget(total_);
    status_ = new QLabel(this);
    status_->setWordWrap(true);
    layout->addWidget(status_);
    progress_ = new QProgressBar(this);
    progress_->setRange(0, 100);
    progress_->setVisible(false);
    progress_->setAccessibleName(QStringLiteral("Progress"));
    layout->addWidget(progress_);
    auto* buttons = new QHBoxLayout;
    defrag_ = new QPushButton(QStringLiteral("Defragment selected"), this);
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    buttons->addWidget(defrag_);
    buttons->addStretch(1);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    connect(filter_, &QLineEdit::textChanged, this, [this] { ApplyFilter(); });
    connect(defrag_, &QPushButton::clicked, this, [this] { DefragmentSelected(); });
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    // Activating a row opens the text of its folder column through OpenFolder, when OpenFolder is
    // set.
    connect(list_, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item) {
        if (item && OpenFolder)
            OpenFolder(item->text(1));
    });
    connect(list_, &QTreeWidget::itemSelectionChanged, this,
            [this] { defrag_->setEnabled(!running_ && !list_->selectedItems().isEmpty()); });
    // These are defaults for the replaceable callbacks. StartFileDefrag gets no default here, and
    // DefragmentSelected does nothing until it is set.
    OpenFolder = [](const QString& folder) { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); };
    Confirm = [this](const QString& question) {
        return QMessageBox::question(this, QStringLiteral("Vantorel"), question) == QMessageBox::Yes;
    };
    SolidState = [](const TDriveListItem& drive) -> std::optional<bool> { return drive.SolidState; };
    RestoreWindowSize(this, "FragmentedFiles", QSize(720, 460));
    poll_ = new QTimer(this);
    poll_->setInterval(kPollMs);
    connect(poll_, &QTimer::timeout, this, [this] { Refresh(); });
    // Unlike the map, this window polls from construction and registers no watch.
    poll_->start();
    Refresh();
}

TFragmentedFilesForm::~TFragmentedFilesForm()
{
    if (isVisible())
        SaveWindowSize(this, "FragmentedFiles");
}

void TFragmentedFilesForm::closeEvent(QCloseEvent* e)
{
    SaveWindowSize(this, "FragmentedFiles");
    QWidget::closeEvent(e);
}

void TFragmentedFilesForm::Refresh()
{
    const uint64_t g = DriveInsights().Generation(drive_.RootPath);
    if (g == generation_ && g != 0)
        return;
    generation_ = g;
    TDriveInsight d;
    DriveInsights().Snapshot(drive_.RootPath, d);
    // Sorting is off while rows are added, so the list is not re-sorted on each insertion; turning
    // it back on sorts once by the current column.
    list_->setSortingEnabled(false);
    // Clearing the list drops the selection too, so a refresh after a change leaves nothing
    // selected.
    list_->clear();
    for (const TFragmentedFile& f : d.Files) {
        const QFileInfo info(QString::fromStdString(f.Path));
        auto* row = new TFileRow(list_);
        row->setText(0, info.fileName());
        row->setText(1, info.path());
        row->setText(2, SizeText(f.Bytes));
        row->setData(2, Qt::UserRole, qlonglong(f.Bytes));
        // The note goes into the text only; sorting and totals use the number stored below.
        row->setText(3, QString::number(f.Fragments) + (f.Unmovable ? QStringLiteral(" (cannot be moved)") : QString()));
        row->setData(3, Qt::UserRole, qlonglong(f.Fragments));
        row->setData(0, kRawPathRole, QByteArray::fromStdString(f.RawPath));
        row->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
        row->setTextAlignment(3, Qt::AlignRight | Qt::AlignVCenter);
    }
    list_->setSortingEnabled(true);
    list_->resizeColumnToContents(0);
    list_->resizeColumnToContents(3);
    // The status is only ever set here, never cleared, so an earlier outcome from Finished stays
    // when the files are known.
    if (!d.FilesKnown)
        status_->setText(QStringLiteral("Scan the drive to list its fragmented files."));
    // The filter is applied again to the new rows, which also recounts the totals and resets the
    // button state.
    ApplyFilter();
}

void TFragmentedFilesForm::ApplyFilter()
{
    const QString needle = filter_->text().trimmed();
    int64_t files = 0, bytes = 0, fragments = 0;
    for (int i = 0; i < list_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = list_->topLevelItem(i);
        // A row is shown when the trimmed filter text is a case-insensitive substring of its name
        // column; an empty filter shows every row.
        const bool shown = needle.isEmpty() || row->text(0).contains(needle, Qt::CaseInsensitive);
        row->setHidden(!shown);
        if (!shown)
            continue;
        ++files;
        bytes += row->data(2, Qt::UserRole).toLongLong();
        fragments += row->data(3, Qt::UserRole).toLongLong();
    }
    // The totals count shown rows only.
    total_->setText(QStringLiteral("Total: %1 files, %2, %3 fragments").arg(files).arg(SizeText(bytes)).arg(fragments));
    defrag_->setEnabled(!running_ && !list_->selectedItems().isEmpty());
}

QString TFragmentedFilesForm::TotalText() const { return total_->text(); }
QString TFragmentedFilesForm::StatusText() const { return status_->text(); }

void TFragmentedFilesForm::DefragmentSelected()
{
    if (running_ || !StartFileDefrag)
        return;
    std::vector<std::string> files;
    // Selected rows that the filter hides are left out.
    for (QTreeWidgetItem* row : list_->selectedItems())
        if (!row->isHidden())
            files.push_back(row->data(0, kRawPathRole).toByteArray().toStdString());
    if (files.empty())
        return;
    // A missing SolidState callback, or an unknown answer, counts as not solid-state, so no
    // question is asked.
    const std::optional<bool> ssd = SolidState ? SolidState(drive_) : std::nullopt;
    if (ssd.value_or(false) &&
        !Confirm(QStringLiteral("%1 is a solid-state drive, which gains little from defragmentation. "
                                "Defragment the selected files anyway?")
                     .arg(QString::fromStdString(drive_.DisplayName))))
        return;
    // requested_ is kept so that Finished can report every requested file, including any the
    // outcomes leave out.
    requested_ = files;
    // When the start is refused, running_ stays false and the button keeps its state.
    if (!StartFileDefrag(driveIndex_, files, this,
                         [this](const std::map<std::string, std::string>& outcomes) { Finished(outcomes); })) {
        status_->setText(QStringLiteral("Another pass is running; try again when it has ended."));
        return;
    }
    running_ = true;
    defrag_->setEnabled(false);
    progress_->setValue(0);
    progress_->setVisible(true);
    status_->setText(QStringLiteral("Defragmenting %1 files...").arg(files.size()));
}

void TFragmentedFilesForm::Finished(const std::map<std::string, std::string>& outcomes)
{
    running_ = false;
    progress_->setVisible(false);
    int done = 0;
    QStringList left;
    for (const std::string& f : requested_) {
        const auto it = outcomes.find(f);
        // A file missing from the outcomes is reported as not defragmented, and only the exact
        // outcome "Defragmented" counts as done. For example, 3 requested, 2 done and 1 missing
        // give "2 of 3 files defragmented." plus one line for the third.
        const std::string outcome = it == outcomes.end() ? std::string("Not defragmented") : it->second;
        if (outcome == "Defragmented")
            ++done;
        else
            left << QString::fromStdString(f) + QStringLiteral(": ") + QString::fromStdString(outcome);
    }
    QString text = QStringLiteral("%1 of %2 files defragmented.").arg(done).arg(requested_.size());
    if (!left.isEmpty())
        text += QStringLiteral("\n") + left.join(QStringLiteral("\n"));
    status_->setText(text);
    // Resetting the generation makes the Refresh below reload the list even if nothing new was
    // published. Its ApplyFilter then sets the button again now that running_ is false.
    generation_ = 0;
    Refresh();
}

void TFragmentedFilesForm::SetDetail(const std::string& text) { status_->setText(QString::fromStdString(text)); }
int TFragmentedFilesForm::DetailWidth() const { return status_->width(); }
int TFragmentedFilesForm::DetailTextWidth(const std::string& text) const
{
    // The text is measured in the status label's font, the label whose width DetailWidth returns.
    return QFontMetrics(status_->font()).horizontalAdvance(QString::fromStdString(text));
}
int TFragmentedFilesForm::GaugeProgress() const { return progress_->value(); }
// The value is clamped into the bar's range: 150 with a maximum of 100 gives 100, and -5 gives 0.
void TFragmentedFilesForm::SetGaugeProgress(int value) { progress_->setValue(std::clamp(value, 0, progress_->maximum())); }
// The maximum is at least 1, so 0 gives 1.
void TFragmentedFilesForm::SetGaugeMax(int value) { progress_->setMaximum(std::max(1, value)); }
