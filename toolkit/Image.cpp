/*
 * Holds the mouse and focus helpers shared by the skinned controls, and the image control itself.
 * Mouse helpers turn a Qt mouse event into the toolkit's handler call, with an integer position
 * and a toolkit button. Focus frames depend on a per-window flag: an application-wide event
 * filter, installed once the first image becomes a keyboard control, sets the flag on a window
 * when Tab or Shift+Tab is pressed in it, and ShowsFocusFrame reads it. TImage turns a left press
 * followed by a release inside it into OnClick, and maps Space and Enter to Press.
 */
#include "toolkit/Image.h"

#include "toolkit/Accessible.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

TMouseButton MouseButtonOf(Qt::MouseButton button)
{
    switch (button) {
    case Qt::RightButton:
        return TMouseButton::mbRight;
    case Qt::MiddleButton:
        return TMouseButton::mbMiddle;
    default:
        // Any other button, and a move with no button, is reported as left.
        return TMouseButton::mbLeft;
    }
}

void FireMouse(const TMouseEvent& handler, QObject* sender, QMouseEvent* event)
{
    // A fractional position is rounded to the nearest whole pixel.
    const QPoint at = event->position().toPoint();
    if (handler)
        Guarded([&] { handler(sender, MouseButtonOf(event->button()), at.x(), at.y()); });
}

void FireMouseMove(const TMouseMoveEvent& handler, QObject* sender, QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    if (handler)
        Guarded([&] { handler(sender, at.x(), at.y()); });
}

void DrawFocusFrame(QPainter& painter, const QRect& rect)
{
    // QPainter's drawRect with a 1-pixel pen paints one pixel past the right and bottom edges,
    // hence the uneven insets that keep the frame inside rect.
    const QRect r = rect.adjusted(1, 1, -2, -2);
    painter.save();
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(0, 0, 0, 200), 1, Qt::SolidLine));
    painter.drawRect(r);
    // The white dots go over the dark line, so the gaps between them show dark.
    painter.setPen(QPen(Qt::white, 1, Qt::DotLine));
    painter.drawRect(r);
    painter.restore();
}

namespace {
constexpr const char* kKeyboardCues = "vantorelKeyboardCues";

// Notes a Tab or Shift+Tab pressed in a window, before the focused control
// moves the focus on.
class KeyboardCues : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress && watched->isWidgetType()) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Tab || key == Qt::Key_Backtab)
                static_cast<QWidget*>(watched)->window()->setProperty(kKeyboardCues, true);
        }
        // Never consumes the key, so the focused control still moves the focus as usual.
        return false;
    }
};

void WatchKeyboardCues()
{
    // One filter per process; it is parented to the application and deleted with it. Before the
    // application exists, nothing is installed.
    static KeyboardCues* watcher = nullptr;
    if (!watcher && QCoreApplication::instance()) {
        watcher = new KeyboardCues;
        watcher->setParent(QCoreApplication::instance());
        QCoreApplication::instance()->installEventFilter(watcher);
    }
}
} // namespace

bool ShowsFocusFrame(const QWidget* control)
{
    // A window never given Tab has no such property, which reads as false.
    return control->hasFocus() && control->window()->property(kKeyboardCues).toBool();
}

TImage::TImage(QWidget* parent) : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setMouseTracking(true);
}

void TImage::SetKeyboardControl(const QString& name, QAccessible::Role role)
{
    InstallToolkitAccessibility();
    WatchKeyboardCues();
    role_ = role;
    setAccessibleName(name);
    // Tab reaches it; a mouse click does not move the focus (no frame
    // appears under the pointer).
    setFocusPolicy(Qt::TabFocus);
}

void TImage::Press()
{
    // With OnPress set, the simulated mouse sequence is skipped entirely.
    if (OnPress) {
        Fire(OnPress, this);
        return;
    }
    const int x = width() / 2, y = height() / 2;
    if (OnMouseDown)
        Guarded([&] { OnMouseDown(this, TMouseButton::mbLeft, x, y); });
    // Down and up are raised even when disabled; only the click depends on being enabled.
    if (isEnabled())
        Fire(OnClick, this);
    if (OnMouseUp)
        Guarded([&] { OnMouseUp(this, TMouseButton::mbLeft, x, y); });
}

void TImage::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    if (IsKeyboardControl() && event->modifiers() == Qt::NoModifier &&
        (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter)) {
        Press();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TImage::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    update();
}

void TImage::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    update();
}

void TImage::SetBounds(int x, int y, int width, int height) { setGeometry(x, y, width, height); }

void TImage::SetPicture(const QImage& picture)
{
    picture_ = picture;
    update();
}

void TImage::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    if (!picture_.isNull())
        p.drawImage(0, 0, picture_);
    if (ShowsFocusFrame(this))
        DrawFocusFrame(p, rect());
}

void TImage::enterEvent(QEnterEvent*) { Fire(OnMouseEnter, this); }

void TImage::leaveEvent(QEvent*) { Fire(OnMouseLeave, this); }

void TImage::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        leftPressed_ = true;
    FireMouse(OnMouseDown, this, event);
}

void TImage::mouseReleaseEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    if (event->button() == Qt::LeftButton) {
        // Both press and release must be inside the control; a left press dragged out and released
        // cancels the click.
        const bool click = leftPressed_ && rect().contains(at);
        leftPressed_ = false;
        if (click)
            Fire(OnClick, this);
    }
    // OnMouseUp fires for every button, after any click.
    FireMouse(OnMouseUp, this, event);
}

void TImage::mouseMoveEvent(QMouseEvent* event) { FireMouseMove(OnMouseMove, this, event); }
