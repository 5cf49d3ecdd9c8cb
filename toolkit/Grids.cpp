/*
 * Stores the cells row-major in two parallel vectors, one for texts and one for object slots, with
 * a separate vector of column widths. Every change to counts, sizes or cells calls Invalidate,
 * which only marks the canvas dirty and schedules a repaint. paintEvent and DrawOnCanvas re-render
 * the cells into the canvas image when it is dirty or no longer matches the viewport, then copy it
 * to the screen. The vertical scroll bar's value is the top row: UpdateScrollBar must run after
 * anything that changes the row count, row pitch or grid height, and scrollContentsBy copies the
 * bar's value back into topRow_.
 */
#include "toolkit/Grids.h"

#include "toolkit/Accessible.h"

#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>

TStringGrid::TStringGrid(QWidget* parent) : QAbstractScrollArea(parent)
{
    // Grid lines and cell backgrounds are all painted by the grid itself, so no frame is drawn
    // around it.
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Only a grid the user works with (a list to tick) is given the focus.
    setFocusPolicy(Qt::NoFocus);
    viewport()->setMouseTracking(true);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    // Every column starts at the default width; SetColCount later pads new columns with it.
    colWidths_.assign(colCount_, defaultColWidth_);
    texts_.resize(std::size_t(colCount_) * rowCount_);
    objects_.resize(texts_.size());
    UpdateScrollBar();
    InstallToolkitAccessibility();
}

void TStringGrid::SetBounds(int x, int y, int width, int height) { setGeometry(x, y, width, height); }

// Row-major: with 5 columns, cell (2, 3) is at 3 * 5 + 2 = 17.
std::size_t TStringGrid::Index(int col, int row) const { return std::size_t(row) * colCount_ + col; }

void TStringGrid::SetColCount(int count)
{
    count = std::max(count, 1);
    if (count == colCount_)
        return;
    // Rebuilds both vectors because the row stride changes. Going from 5 to 3 columns copies
    // columns 0 to 2 of each row and drops the rest; growing leaves the new columns empty with
    // object 0.
    std::vector<QString> texts(std::size_t(count) * rowCount_);
    std::vector<std::intptr_t> objects(texts.size());
    for (int r = 0; r < rowCount_; ++r)
        for (int c = 0; c < std::min(count, colCount_); ++c) {
            texts[std::size_t(r) * count + c] = texts_[Index(c, r)];
            objects[std::size_t(r) * count + c] = objects_[Index(c, r)];
        }
    colCount_ = count;
    texts_.swap(texts);
    objects_.swap(objects);
    // Widths of the kept columns survive; new columns get the default width.
    colWidths_.resize(count, defaultColWidth_);
    Invalidate();
}

void TStringGrid::SetRowCount(int count)
{
    count = std::max(count, 1);
    if (count == rowCount_) {
        Invalidate(); // the rows' contents may be new: one drive replacing the empty start
        return;
    }
    rowCount_ = count;
    // The selected row is pulled back into range when rows are removed, but no RowChanged is
    // raised for it.
    row_ = std::min(row_, rowCount_ - 1);
    // Rows are the outer index, so resizing keeps the existing rows in place and only adds or
    // drops rows at the end.
    texts_.resize(std::size_t(colCount_) * rowCount_);
    objects_.resize(texts_.size());
    UpdateScrollBar();
    Invalidate();
}

void TStringGrid::SetDefaultColWidth(int width)
{
    defaultColWidth_ = width;
    // Resets every column, including those set by SetColWidth.
    colWidths_.assign(colCount_, width);
    Invalidate();
}

int TStringGrid::ColWidth(int col) const
{
    // An out-of-range column reports the default width instead of failing.
    return col >= 0 && col < colCount_ ? colWidths_[col] : defaultColWidth_;
}

void TStringGrid::SetColWidth(int col, int width)
{
    if (col < 0 || col >= colCount_)
        return;
    colWidths_[col] = width;
    Invalidate();
}

void TStringGrid::SetDefaultRowHeight(int height)
{
    defaultRowHeight_ = std::max(height, 1);
    UpdateScrollBar();
    Invalidate();
}

void TStringGrid::SetGridLineWidth(int width)
{
    gridLineWidth_ = std::max(width, 0);
    UpdateScrollBar();
    Invalidate();
}

void TStringGrid::SetTopRow(int row)
{
    // The scroll bar clamps the value to its range and, when it changes, calls scrollContentsBy.
    // topRow_ is also set directly so it is right even when the bar's value was already equal.
    verticalScrollBar()->setValue(row);
    topRow_ = std::clamp(row, 0, verticalScrollBar()->maximum());
    Invalidate();
}

void TStringGrid::SetRow(int row)
{
    const int old = row_;
    row_ = std::clamp(row, 0, rowCount_ - 1);
    // Assistive technologies hear of a new row only while the grid has the focus.
    if (row_ != old && hasFocus())
        RowChanged(row_);
    // Bring the selected row into view.
    const int visible = VisibleRows();
    // Scrolls the least needed: with 4 visible rows and the top at 0, selecting row 10 makes row 7
    // the top, so rows 7 to 10 show.
    if (row_ < topRow_)
        SetTopRow(row_);
    else if (row_ >= topRow_ + visible)
        SetTopRow(row_ - visible + 1);
    Invalidate();
}

QString TStringGrid::Cell(int col, int row) const
{
    if (col < 0 || col >= colCount_ || row < 0 || row >= rowCount_)
        return QString();
    return texts_[Index(col, row)];
}

void TStringGrid::SetCell(int col, int row, const QString& text)
{
    if (col < 0 || col >= colCount_ || row < 0 || row >= rowCount_)
        return;
    texts_[Index(col, row)] = text;
    Invalidate();
}

std::intptr_t TStringGrid::Object(int col, int row) const
{
    if (col < 0 || col >= colCount_ || row < 0 || row >= rowCount_)
        return 0;
    return objects_[Index(col, row)];
}

void TStringGrid::SetObject(int col, int row, std::intptr_t object)
{
    if (col < 0 || col >= colCount_ || row < 0 || row >= rowCount_)
        return;
    objects_[Index(col, row)] = object;
}

int TStringGrid::VisibleRows() const
{
    // Whole rows only, at least one: a 100-pixel grid with 24-pixel rows and 1-pixel lines (pitch
    // 25) shows 4.
    return std::max(1, height() / (defaultRowHeight_ + gridLineWidth_));
}

void TStringGrid::UpdateScrollBar()
{
    // The scroll bar shows only when the rows are taller than the grid.
    const int pitch = defaultRowHeight_ + gridLineWidth_;
    // With 10 rows of pitch 25 in a 100-pixel grid, 250 > 100, so the range becomes 0 to 10 - 4 =
    // 6, the last top row that still fills the grid.
    const bool needed = rowCount_ * pitch > height();
    QScrollBar* bar = verticalScrollBar();
    bar->setRange(0, needed ? std::max(0, rowCount_ - VisibleRows()) : 0);
    bar->setPageStep(VisibleRows());
    bar->setSingleStep(1);
    setVerticalScrollBarPolicy(needed ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    // Keeps the top row valid after the range shrinks, e.g. after rows were removed or the grid
    // was made taller.
    topRow_ = std::clamp(topRow_, 0, bar->maximum());
}

bool TStringGrid::HasVerticalScrollBar() const
{
    return verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn;
}

int TStringGrid::VerticalScrollBarWidth()
{
    return QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
}

int TStringGrid::ColLeft(int col) const
{
    int x = 0;
    // Each column takes its width plus one grid line to its right.
    for (int c = 0; c < col; ++c)
        x += colWidths_[c] + gridLineWidth_;
    return x;
}

QRect TStringGrid::CellRect(int col, int row) const
{
    // Rows above the top row have no rectangle, and neither do rows starting below the viewport.
    if (col < 0 || col >= colCount_ || row < topRow_ || row >= rowCount_)
        return QRect();
    const int pitch = defaultRowHeight_ + gridLineWidth_;
    const int top = (row - topRow_) * pitch;
    if (top >= viewport()->height())
        return QRect();
    // The rectangle excludes the grid line, so the line's pixels are never drawn in.
    return QRect(ColLeft(col), top, colWidths_[col], defaultRowHeight_);
}

bool TStringGrid::MouseToCell(int x, int y, int& col, int& row) const
{
    col = row = -1;
    if (x < 0 || y < 0)
        return false;
    const int pitch = defaultRowHeight_ + gridLineWidth_;
    const int r = topRow_ + y / pitch;
    int left = 0, c = 0;
    for (; c < colCount_; ++c) {
        // A grid line's pixels count as part of the column on its left. With 64-pixel columns and
        // 1-pixel lines, x = 70 passes column 0 (end 65) and lands in column 1.
        if (x < left + colWidths_[c] + gridLineWidth_)
            break;
        left += colWidths_[c] + gridLineWidth_;
    }
    // A point right of the last column or below the last row yields no cell. The row is counted
    // from the top row, so with pitch 25 and top row 2, y = 60 gives row 4.
    if (c >= colCount_ || r >= rowCount_)
        return false;
    col = c;
    row = r;
    return true;
}

void TStringGrid::Invalidate()
{
    cellsDirty_ = true;
    viewport()->update();
}

void TStringGrid::RenderCells()
{
    const QSize size = viewport()->size();
    if (CanvasStale()) {
        // As many pixels as the screen shows, so that a scaled screen gets
        // sharp text; the cells are drawn in the grid's own coordinates.
        const qreal ratio = viewport()->devicePixelRatioF();
        // Expanding to at least 1 × 1 keeps the image valid for an empty viewport. At ratio 2, a
        // 300 × 200 viewport gets a 600 × 400 image.
        canvas_ = QImage((QSizeF(size.expandedTo(QSize(1, 1))) * ratio).toSize(),
                         QImage::Format_ARGB32_Premultiplied);
        canvas_.setDevicePixelRatio(ratio);
    }
    // The whole canvas is cleared, so anything drawn earlier with DrawOnCanvas is lost on every
    // re-render.
    canvas_.fill(palette().color(QPalette::Base));
    QPainter p(&canvas_);
    const int pitch = defaultRowHeight_ + gridLineWidth_;
    // Only rows and columns that begin inside the viewport are drawn.
    for (int row = topRow_; row < rowCount_ && (row - topRow_) * pitch < size.height(); ++row) {
        for (int col = 0; col < colCount_ && ColLeft(col) < size.width(); ++col) {
            const QRect r = CellRect(col, row);
            // The clip and save/restore keep a handler's drawing and painter settings from
            // spilling into other cells.
            p.save();
            p.setClipRect(r);
            if (OnDrawCell)
                Guarded([&] { OnDrawCell(this, col, row, r, row == row_ ? gdSelected : 0, p); });
            else
                p.drawText(r.adjusted(2, 2, -2, -2), Qt::AlignLeft | Qt::AlignVCenter,
                           texts_[Index(col, row)]);
            p.restore();
        }
    }
    cellsDirty_ = false;
}

bool TStringGrid::CanvasStale() const
{
    const qreal ratio = viewport()->devicePixelRatioF();
    // A changed screen ratio, e.g. after moving the window to another monitor, counts as stale
    // just like a resize.
    return canvas_.isNull() || canvas_.devicePixelRatio() != ratio ||
           canvas_.size() != (QSizeF(viewport()->size().expandedTo(QSize(1, 1))) * ratio).toSize();
}

void TStringGrid::DrawOnCanvas(const std::function<void(QPainter&)>& draw)
{
    // Cells are rendered first, so the caller draws over the current cells. The extra drawing
    // lasts only until the next Invalidate.
    if (cellsDirty_ || CanvasStale())
        RenderCells();
    {
        // The painter ends with this scope, before the repaint reads the canvas.
        QPainter p(&canvas_);
        draw(p);
    }
    viewport()->update();
}

void TStringGrid::paintEvent(QPaintEvent*)
{
    if (cellsDirty_ || CanvasStale())
        RenderCells();
    QPainter p(viewport());
    p.drawImage(0, 0, canvas_);
    // The focus frame lies on the screen only, not on the canvas.
    if (ShowsFocusFrame(this)) {
        // The frame spans the selected row from column 0 to the viewport's right edge. It
        // disappears when that row is scrolled out of view.
        const QRect cell = CellRect(0, row_);
        if (!cell.isEmpty())
            DrawFocusFrame(p, QRect(cell.topLeft(), QSize(viewport()->width(), cell.height())));
    }
}

void TStringGrid::RowChanged(int row)
{
    if (!QAccessible::isActive())
        return;
    // The selected row is announced as focused only while the grid has the focus; any other row
    // gets a state change.
    QAccessibleEvent event(this, hasFocus() && row == row_ ? QAccessible::Focus : QAccessible::StateChanged);
    event.setChild(row);
    QAccessible::updateAccessibility(&event);
}

void TStringGrid::keyPressEvent(QKeyEvent* event)
{
    // A page moves one row less than is visible, so one row stays in view; with 4 visible rows it
    // moves 3.
    const int page = std::max(1, VisibleRows() - 1);
    switch (event->key()) {
    case Qt::Key_Up: SetRow(row_ - 1); return;
    case Qt::Key_Down: SetRow(row_ + 1); return;
    case Qt::Key_PageUp: SetRow(row_ - page); return;
    case Qt::Key_PageDown: SetRow(row_ + page); return;
    case Qt::Key_Home: SetRow(0); return;
    case Qt::Key_End: SetRow(rowCount_ - 1); return;
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (OnKeyDown && event->modifiers() == Qt::NoModifier) {
            // The row is taken before the handler runs, so the announcement afterwards concerns
            // the row that was acted on, even if the handler moves the selection.
            const int key = event->key(), row = row_;
            Guarded([&] { OnKeyDown(this, key, row); });
            RowChanged(row);
            return;
        }
        // Space or Enter with a modifier, or with no handler, goes on to the base class.
        break;
    default: break;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

void TStringGrid::focusInEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusInEvent(event);
    // The repaint adds the focus frame, and the announcement tells assistive technologies which
    // row is current.
    viewport()->update();
    RowChanged(row_);
}

void TStringGrid::focusOutEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusOutEvent(event);
    // Repaints to remove the focus frame.
    viewport()->update();
}

void TStringGrid::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    // The number of visible rows depends on the height, so the scroll range is recomputed before
    // the repaint.
    UpdateScrollBar();
    Invalidate();
}

void TStringGrid::scrollContentsBy(int, int)
{
    // Scrolling is whole rows by the bar's value; the pixel deltas are ignored and the cells are
    // redrawn.
    topRow_ = verticalScrollBar()->value();
    Invalidate();
}

void TStringGrid::mousePressEvent(QMouseEvent* event) { FireMouse(OnMouseDown, this, event); }

void TStringGrid::mouseReleaseEvent(QMouseEvent* event) { FireMouse(OnMouseUp, this, event); }

void TStringGrid::mouseMoveEvent(QMouseEvent* event) { FireMouseMove(OnMouseMove, this, event); }
