#pragma once
// An image control: shows its picture at the top-left corner, unscaled, over
// whatever its parent paints (transparent pixels of a PNG let the parent show
// through). Mouse events come in the order down, click, up; down and up are
// raised for any button, click only for the left button released inside the
// control. A plain image takes no focus; one made a keyboard control (a
// skinned button or check box) is reached with Tab, pressed with Space or
// Enter, shows a focus frame and is announced to assistive technologies
// with its name and role. Main thread only; the parent owns it.

#include "toolkit/Guard.h"

#include <QAccessible>
#include <QImage>
#include <QWidget>

#include <functional>

enum class TMouseButton { mbLeft, mbRight, mbMiddle };
using TMouseEvent = std::function<void(QObject* Sender, TMouseButton Button, int X, int Y)>;
using TMouseMoveEvent = std::function<void(QObject* Sender, int X, int Y)>;

TMouseButton MouseButtonOf(Qt::MouseButton button);
class QMouseEvent;
// Raise a control's mouse event, guarded, with the event's button and position.
void FireMouse(const TMouseEvent& handler, QObject* sender, QMouseEvent* event);
void FireMouseMove(const TMouseMoveEvent& handler, QObject* sender, QMouseEvent* event);
// The focus frame of the skinned controls: a dotted line, light over dark,
// just inside rect, seen on light and dark pictures alike.
class QPainter;
void DrawFocusFrame(QPainter& painter, const QRect& rect);
// Focus frames show in a window once Tab or Shift+Tab has been pressed in
// it; a mouse user, whose clicks never move the focus, sees none, even
// where the window hands the focus to a control by itself.
bool ShowsFocusFrame(const QWidget* control);

class TImage : public QWidget {
public:
    explicit TImage(QWidget* parent);

    void SetBounds(int x, int y, int width, int height);
    const QImage& Picture() const { return picture_; }
    void SetPicture(const QImage& picture);
    bool Enabled() const { return isEnabled(); }
    void SetEnabled(bool enabled) { setEnabled(enabled); }
    bool Visible() const { return isVisibleTo(parentWidget()); }
    void SetVisible(bool visible) { setVisible(visible); }

    // Makes the image a keyboard control announced as `name` in `role`
    // (QAccessible::Button or QAccessible::CheckBox).
    void SetKeyboardControl(const QString& name, QAccessible::Role role = QAccessible::Button);
    bool IsKeyboardControl() const { return role_ != QAccessible::NoRole; }
    QAccessible::Role AccessibleRole() const { return role_; }
    // Presses the control as a left click in its middle would: down, click
    // (when enabled), up. Space, Enter and assistive technologies use it.
    void Press();
    // A check box's state for assistive technologies (Tag by default).
    std::function<bool()> Checked;
    // When set, a press from the keyboard or an assistive technology runs
    // this instead of the mouse's down, click and up.
    TNotifyEvent OnPress;

    int Tag = 0;
    TNotifyEvent OnMouseEnter;
    TNotifyEvent OnMouseLeave;
    TMouseEvent OnMouseDown;
    TNotifyEvent OnClick;
    TMouseEvent OnMouseUp;
    TMouseMoveEvent OnMouseMove;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    QImage picture_;
    QAccessible::Role role_ = QAccessible::NoRole;
    bool leftPressed_ = false;
};
