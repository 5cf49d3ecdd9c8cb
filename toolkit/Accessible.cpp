/*
 * Gives Qt's accessibility layer interfaces for the toolkit's keyboard-operable images and its
 * string grids. The factory is installed once. It returns an image interface or a list interface,
 * and leaves every other object to Qt. A grid's list creates one row interface per row on demand,
 * registers it with QAccessible and keeps its id. The grid interface deletes those rows when it is
 * destroyed. Rows hold a QPointer to the grid, so they answer with empty values once the grid is
 * gone.
 */
#include "toolkit/Accessible.h"

#include "toolkit/Grids.h"
#include "toolkit/Image.h"

#include <QAccessibleWidget>
#include <QPointer>

#include <vector>

namespace {

// QAccessibleWidget is its own action interface.
class ImageAccessible : public QAccessibleWidget {
public:
    explicit ImageAccessible(TImage* image) : QAccessibleWidget(image, image->AccessibleRole()) {}

    TImage* Image() const { return static_cast<TImage*>(widget()); }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        if (role() == QAccessible::CheckBox) {
            s.checkable = true;
            // The image's Checked callback is preferred. Without one, a non-zero Tag counts as
            // checked.
            s.checked = Image()->Checked ? Image()->Checked() : Image()->Tag != 0;
        }
        return s;
    }

    QStringList actionNames() const override
    {
        // There is only one action, named after the role. doAction accepts either name, and both
        // press the image.
        return {role() == QAccessible::CheckBox ? toggleAction() : pressAction()};
    }
    void doAction(const QString& name) override
    {
        if (name == pressAction() || name == toggleAction())
            Image()->Press();
    }
    QStringList keyBindingsForAction(const QString&) const override { return {QStringLiteral("Space")}; }
};

class GridAccessible;

// One row of a grid, an item of its list.
class RowAccessible : public QAccessibleInterface {
public:
    RowAccessible(TStringGrid* grid, int row) : grid_(grid), row_(row) {}

    // Cached rows are never removed. A row whose index is now at or past RowCount, after the grid
    // shrank, reports itself invalid.
    bool isValid() const override { return grid_ && row_ < grid_->RowCount(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return grid_ ? grid_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(grid_.data()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* focusChild() const override { return nullptr; }

    QString text(QAccessible::Text t) const override
    {
        if (!grid_ || t != QAccessible::Name)
            return QString();
        // Without a RowName callback, the row is named by the text of its first column.
        return grid_->RowName ? grid_->RowName(row_) : grid_->Cell(0, row_);
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override
    {
        if (!grid_)
            return QRect();
        const QRect cell = grid_->CellRect(0, row_);
        if (cell.isEmpty())
            return QRect();
        // The row spans the viewport's full width from the first cell's left edge. For example, a
        // cell at (0,40) of size 80x20 in a viewport 300 wide gives (0,40,300,20), which is then
        // mapped to screen coordinates.
        const QRect whole(cell.topLeft(), QSize(grid_->viewport()->width(), cell.height()));
        return QRect(grid_->viewport()->mapToGlobal(whole.topLeft()), whole.size());
    }
    QAccessible::Role role() const override
    {
        return grid_ && grid_->RowChecked ? QAccessible::CheckBox : QAccessible::ListItem;
    }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        if (!grid_)
            return s;
        s.selectable = true;
        s.focusable = grid_->focusPolicy() != Qt::NoFocus;
        s.selected = grid_->Row() == row_;
        s.focused = s.selected && grid_->hasFocus();
        // An empty first-cell rectangle means the row is scrolled out of view.
        s.invisible = !grid_->isVisible() || grid_->CellRect(0, row_).isEmpty();
        if (grid_->RowChecked) {
            s.checkable = true;
            s.checked = grid_->RowChecked(row_);
        }
        return s;
    }

private:
    QPointer<TStringGrid> grid_;
    int row_;
};

class GridAccessible : public QAccessibleWidget {
public:
    explicit GridAccessible(TStringGrid* grid) : QAccessibleWidget(grid, QAccessible::List) {}
    ~GridAccessible() override
    {
        // The rows were registered with QAccessible, so they are deleted through their ids.
        for (QAccessible::Id id : rows_)
            QAccessible::deleteAccessibleInterface(id);
    }

    TStringGrid* Grid() const { return static_cast<TStringGrid*>(widget()); }

    int childCount() const override { return Grid()->RowCount(); }
    QAccessibleInterface* child(int index) const override
    {
        if (index < 0 || index >= childCount())
            return nullptr;
        // Creates interfaces for every row up to index. With an empty cache, child(3) registers
        // rows 0 to 3. Later calls return the same interfaces.
        while (int(rows_.size()) <= index)
            rows_.push_back(QAccessible::registerAccessibleInterface(new RowAccessible(Grid(), int(rows_.size()))));
        return QAccessible::accessibleInterface(rows_[size_t(index)]);
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        // Only rows created so far are searched. A row not yet created gives -1.
        for (size_t i = 0; i < rows_.size(); ++i)
            if (QAccessible::accessibleInterface(rows_[i]) == child)
                return int(i);
        return -1;
    }
    QAccessibleInterface* focusChild() const override
    {
        return Grid()->hasFocus() ? child(Grid()->Row()) : nullptr;
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        const QPoint at = Grid()->viewport()->mapFromGlobal(QPoint(x, y));
        int col = 0, row = 0;
        // The column is ignored, because only rows are children.
        return Grid()->MouseToCell(at.x(), at.y(), col, row) ? child(row) : nullptr;
    }

private:
    mutable std::vector<QAccessible::Id> rows_;
};

QAccessibleInterface* Factory(const QString&, QObject* object)
{
    // Returning null for other images lets Qt fall back to its own interfaces.
    if (auto* image = dynamic_cast<TImage*>(object); image && image->IsKeyboardControl())
        return new ImageAccessible(image);
    if (auto* grid = dynamic_cast<TStringGrid*>(object))
        return new GridAccessible(grid);
    return nullptr;
}

} // namespace

void InstallToolkitAccessibility()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    QAccessible::installFactory(Factory);
}
