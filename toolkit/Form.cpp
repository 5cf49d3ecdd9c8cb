/*
 * Implements the toolkit's frameless top-level window. ShowModal shows the window and runs a
 * nested QEventLoop, which SetModalResult or a window close ends. Destroy fires OnDestroy once and
 * then deletes the object, so Qt itself never deletes a form on close. The window shape is a
 * QRegion mask, which RoundRectRegion can build. Alpha blending sets the window opacity and
 * flushes the window system at each change.
 */
#include "toolkit/Form.h"

#include "toolkit/Desktop.h"

#include <algorithm>

#include <QCloseEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include <cmath>

TForm::TForm(QWidget* parent) : QWidget(parent, Qt::Window | Qt::FramelessWindowHint)
{
    // Closing only hides the window. The form's lifetime ends through Destroy.
    setAttribute(Qt::WA_DeleteOnClose, false);
}

TForm::~TForm() = default;

void TForm::DoCreate() { Fire(OnCreate, this); }

// A fixed size also keeps the user from resizing the window.
void TForm::SetClientSize(int width, int height) { setFixedSize(width, height); }

void TForm::SetCaption(const QString& caption) { setWindowTitle(caption); }

QString TForm::Caption() const { return windowTitle(); }

void TForm::SetRegion(const QRegion& region)
{
    region_ = region;
    if (region.isEmpty())
        clearMask();
    else
        setMask(region);
}

void TForm::CenterOnScreen()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    QRect area = screen->geometry();
    // The form is centred on the primary screen. A 400-wide form on a 1920-wide screen at x 0 goes
    // to x 760.
    move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
}

void TForm::Show()
{
    show();
    raise();
}

void TForm::Hide() { hide(); }

int TForm::ShowModal()
{
    modalResult_ = mrNone;
    setWindowModality(Qt::ApplicationModal);
    show();
    raise();
    activateWindow();
    // A result already set while showing, for instance from OnShow, skips the loop entirely.
    if (modalResult_ == mrNone) {
        QEventLoop loop;
        modalLoop_ = &loop;
        loop.exec();
        modalLoop_ = nullptr;
    }
    hide();
    setWindowModality(Qt::NonModal);
    return modalResult_;
}

void TForm::SetModalResult(int result)
{
    modalResult_ = result;
    // Setting mrNone records the value but does not end a modal show.
    if (result != mrNone && modalLoop_)
        modalLoop_->quit();
}

void TForm::Destroy()
{
    // Guards against OnDestroy calling Destroy again, which would delete twice.
    if (destroying_)
        return;
    destroying_ = true;
    Fire(OnDestroy, this);
    delete this;
}

void TForm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // OnShow fires only for shows the program itself caused, not for spontaneous ones coming from
    // the window system.
    if (!event->spontaneous())
        Fire(OnShow, this);
}

void TForm::closeEvent(QCloseEvent* event)
{
    if (OnCloseQuery && !OnCloseQuery()) {
        event->ignore();
        return;
    }
    // Closing a modal window ends its modal show; other windows just hide.
    if (modalLoop_ && modalResult_ == mrNone)
        SetModalResult(mrCancel);
    event->accept();
}

void TForm::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && OnCancelKey) {
        Fire(OnCancelKey, this);
        return;
    }
    QWidget::keyPressEvent(event);
}

QRegion RoundRectRegion(int x1, int y1, int x2, int y2, int w, int h)
{
    QRegion region;
    const int width = x2 - x1, height = y2 - y1;
    if (width <= 0 || height <= 0)
        return region;
    // The corner radii are clamped to half the size. With w=h=4 on a 10x10 box, rx=ry=2. Row 0 has
    // cy 0.5, so dy is 1.5 and t is 0.4375, which gives an inset of lround(2-1.32), that is 1, and
    // a strip 8 wide. Row 2 lies between the corners and gets no inset.
    const double rx = std::min(w, width) / 2.0, ry = std::min(h, height) / 2.0;
    for (int y = 0; y < height; ++y) {
        // Distance of the row's centre from the nearer corner ellipse's centre.
        double dy = 0;
        const double cy = y + 0.5;
        if (cy < ry)
            dy = ry - cy;
        else if (cy > height - ry)
            dy = cy - (height - ry);
        int inset = 0;
        if (dy > 0 && ry > 0) {
            double t = 1.0 - (dy * dy) / (ry * ry);
            inset = int(std::lround(rx - rx * std::sqrt(std::max(0.0, t))));
        }
        // A row left with no width, as in very small boxes, adds nothing.
        if (width - 2 * inset > 0)
            region += QRect(x1 + inset, y1 + y, width - 2 * inset, 1);
    }
    return region;
}

void TForm::SetAlphaBlend(bool on)
{
    alphaBlend_ = on;
    ApplyOpacity();
}

void TForm::SetAlphaBlendValue(int value)
{
    // Out-of-range values are clamped, so 300 becomes 255 and -5 becomes 0.
    alphaBlendValue_ = std::clamp(value, 0, 255);
    ApplyOpacity();
}

void TForm::ApplyOpacity()
{
    setWindowOpacity(alphaBlend_ ? alphaBlendValue_ / 255.0 : 1.0);
    // An opacity change repaints nothing, so nothing would send it before
    // the next input event; a fade stepped by a timer must reach the screen
    // at each step.
    FlushWindowSystem();
}

void TForm::StartSystemMove()
{
    if (QWindow* w = windowHandle())
        w->startSystemMove();
}
