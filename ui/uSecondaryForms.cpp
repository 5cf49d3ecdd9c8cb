/*
 * Creates the three secondary windows that are reused for the whole run: a skinned message window
 * that answers through its modal result, a dimming overlay for the main window, and an about
 * window. Each constructor lays out its controls, gives the window a rounded region, loads the
 * buttons' pictures and ends with DoCreate. The message and about windows fade in through the main
 * form when shown. In the overlay, Timer1 steps a twelve-frame animation and Timer2 raises the
 * opacity in steps of 10 up to maxOpacity_. HideWait waits for that fade before it lets the
 * overlay close.
 */
#include "ui/uSecondaryForms.h"

#include "app/uResources.h"
#include "core/uVersionInfo.h"
#include "toolkit/Desktop.h"
#include "toolkit/Image.h"
#include "toolkit/StdCtrls.h"
#include "toolkit/Timer.h"
#include "ui/uControls.h"
#include "ui/uMainForm.h"

#include <QCoreApplication>

#include <algorithm>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QUrl>

// Null until the windows are created; TMessageWindowQuestion::Ask checks InfoForm for null.
TInfoForm* InfoForm = nullptr;
TWaitForm* WaitForm = nullptr;
TAboutForm* AboutForm = nullptr;

namespace {

// A left-button press on a drag handle moves the window.
TMouseEvent DragHandler(TForm* form)
{
    // Ignores the event's coordinates and every button except the left one.
    return [form](QObject*, TMouseButton b, int, int) {
        if (b == TMouseButton::mbLeft)
            form->StartSystemMove();
    };
}

// Makes a label act as a link for the keyboard: Space or Enter opens it,
// and it is underlined while it has the focus.
class LinkKeys : public QObject {
public:
    // Parented to the label, so the filter is deleted together with the label.
    LinkKeys(QWidget* label, std::function<void()> open) : QObject(label), open_(std::move(open))
    {
        label->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* label = static_cast<QWidget*>(watched);
        switch (event->type()) {
        case QEvent::FocusIn:
        case QEvent::FocusOut: {
            QFont f = label->font();
            // FocusIn underlines the text and FocusOut removes the underline.
            f.setUnderline(event->type() == QEvent::FocusIn);
            label->setFont(f);
            break;
        }
        case QEvent::KeyPress: {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) {
                Guarded(open_);
                // The key is consumed, so the label never receives it.
                return true;
            }
            break;
        }
        default: break;
        }
        // Every other event passes on unchanged.
        return false;
    }

private:
    std::function<void()> open_;
};

// Before the main form exists, the window is shown without a fade.
void FadeInFromMain(TForm* form)
{
    if (MainForm)
        MainForm->FadeIn(form);
}

} // namespace

TInfoForm::TInfoForm()
{
    // Frameless: the window is moved by the drag handlers below instead of a title bar.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint | Qt::WindowSystemMenuHint);
    SetClientSize(500, 220);
    SetCaption("Vantorel");
    CenterOnScreen();
    const QColor text(30, 30, 30);
    ImBgInfo = NewImage(this, 0, 0, 500, 220);
    ImInfoIco = NewImage(this, 15, 15, 68, 70);
    ImInfoText = NewImage(this, 100, 40, 370, 24);
    Label6 = NewLabel(this, 99, 72, QString(), 12, false, text);
    Label6->SetAutoSize(false);
    Label6->SetWordWrap(true);
    Label6->SetBounds(99, 72, 372, 61);
    Label1 = NewLabel(this, 99, 130, QStringLiteral("If you have any questions please read our FAQ."), 12, false, text);
    ImBtnRetry = NewImage(this, 99, 174, 102, 32);
    ImBtnOk = NewImage(this, 239, 174, 102, 32);
    ImBtnCancel = NewImage(this, 380, 174, 102, 32);
    ImBtnClose = NewImage(this, 449, 0, 41, 15);
    SkinButton(ImBtnRetry, QStringLiteral("BTN_RETRY"));
    SkinButton(ImBtnOk, QStringLiteral("BTN_OK"));
    SkinButton(ImBtnCancel, QStringLiteral("BTN_CANCEL"));
    SkinButton(ImBtnClose, QStringLiteral("BTN_CLOSE2"));
    ImBtnOk->OnClick = [this](QObject* s) { ImBtnOkClick(s); };
    // Retry answers mrOk just as OK does, so a caller cannot tell the two apart.
    ImBtnRetry->OnClick = [this](QObject* s) { ImBtnOkClick(s); };
    ImBtnCancel->OnClick = [this](QObject* s) { ImBtnCancelClick(s); };
    // The close button answers like Cancel.
    ImBtnClose->OnClick = [this](QObject* s) { ImBtnCancelClick(s); };
    ImBtnRetry->SetKeyboardControl(QStringLiteral("Retry"));
    ImBtnOk->SetKeyboardControl(QStringLiteral("OK"));
    ImBtnCancel->SetKeyboardControl(QStringLiteral("Cancel"));
    ImBtnClose->SetKeyboardControl(QStringLiteral("Close"));
    // Esc answers as Cancel does.
    OnCancelKey = [this](QObject* s) { ImBtnCancelClick(s); };
    for (TImage* im : {ImBgInfo, ImInfoIco, ImInfoText})
        im->OnMouseDown = DragHandler(this);
    // The chained assignment gives both labels the same drag handler.
    Label6->OnMouseDown = Label1->OnMouseDown = DragHandler(this);

    // The region is one pixel larger than the 500 by 220 client area, with a corner radius of 11.
    SetRegion(RoundRectRegion(0, 0, 501, 221, 11, 11));
    ApplyClearTypeFonts(this);
    LoadJpegResource("bg_info", ImBgInfo);
    LoadPngResource("BTN_RETRY_NA", ImBtnRetry);
    LoadPngResource("BTN_OK_NA", ImBtnOk);
    LoadPngResource("BTN_CANCEL_NA", ImBtnCancel);
    LoadPngResource("BTN_CLOSE2_NA", ImBtnClose);
    OnShow = [this](QObject* s) { FormShow(s); };
    // Comes last, after every handler is in place.
    DoCreate();
}

void TInfoForm::FormShow(QObject*)
{
    // The text is copied on every show, so the caller must set MessageText before ShowModal.
    Label6->SetCaption(MessageText);
    FadeInFromMain(this);
}

void TInfoForm::ImBtnOkClick(QObject*) { SetModalResult(mrOk); }

void TInfoForm::ImBtnCancelClick(QObject*) { SetModalResult(mrCancel); }

TWaitForm::TWaitForm()
{
    // A layer, not a window of its own: no taskbar button, never focused.
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
    SetClientSize(750, 550);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);
    setPalette(pal);
    Image1 = NewImage(this, 358, 238, 36, 36);
    Timer1 = new TTimer(this, 100, false);
    Timer1->OnTimer = [this](QObject* s) { Timer1Timer(s); };
    Timer2 = new TTimer(this, 5, true);
    Timer2->OnTimer = [this](QObject* s) { Timer2Timer(s); };
    // The fade's target, the same value as the alpha set below.
    maxOpacity_ = 128;
    SetRegion(RoundRectRegion(0, 0, 751, 551, 11, 11));
    SetAlphaBlend(true);
    SetAlphaBlendValue(128);
    mayClose_ = true;
    // Only HideWait closes the overlay; the system's close (Alt+F4) is refused.
    OnCloseQuery = [this] { return mayClose_; };
    // Lets the window close while it is being destroyed, even during a wait.
    OnDestroy = [this](QObject*) { mayClose_ = true; };
    DoCreate();
}

// Returns at once; Timer2 carries out the fade afterwards.
void TWaitForm::ShowWait(QWidget* target, bool animation)
{
    // From now until HideWait, OnCloseQuery refuses to close the window.
    mayClose_ = false;
    move(target->pos());
    SetClientSize(target->width(), target->height());
    SetRegion(RoundRectRegion(0, 0, target->width() + 1, target->height() + 1, 11, 11));
    Image1->move(HalfRounded(width()) - HalfRounded(Image1->width()), HalfRounded(height()) - HalfRounded(Image1->height()));
    // Reset so the next Timer1 tick shows frame 1.
    frame_ = 0;
    Timer1->SetEnabled(true);
    Image1->SetVisible(animation);
    // Without a compositor a translucent window is drawn opaque, a black
    // sheet; the overlay then paints the dimmed picture itself.
    if (TranslucentWindowsAvailable())
        backdrop_ = QPixmap();
    else
        TakeBackdrop(target);
    // Starts invisible; Timer2 raises the opacity toward maxOpacity_.
    SetAlphaBlendValue(0);
    Show();
    Timer2->SetEnabled(true);
}

void TWaitForm::TakeBackdrop(QWidget* target)
{
    const QRect place(target->pos(), target->size());
    // Uses the screen under the centre of target, falling back to the primary screen.
    QScreen* screen = QGuiApplication::screenAt(place.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    QPixmap beneath;
    if (screen) {
        // grabWindow with window 0 takes coordinates relative to the screen, so the place is
        // shifted by the screen's origin.
        const QRect on = place.translated(-screen->geometry().topLeft());
        beneath = screen->grabWindow(0, on.x(), on.y(), on.width(), on.height());
    }
    // If the screen cannot be grabbed, or the grab has the wrong size, the target's own rendering
    // is used.
    if (beneath.isNull() || beneath.size() != place.size())
        beneath = target->grab();
    // Black at the opacity the fade ends with (steps of 10 up to the
    // maximum or just past it), over the picture.
    QPainter p(&beneath);
    // With maxOpacity_ 128: (128 + 9) / 10 * 10 = 130, the last value the fade reaches (0, 10, …
    // 120, 130).
    p.fillRect(beneath.rect(), QColor(0, 0, 0, std::min(255, (maxOpacity_ + 9) / 10 * 10)));
    p.end();
    backdrop_ = beneath;
}

void TWaitForm::paintEvent(QPaintEvent* event)
{
    // A null backdrop means the translucent mode, so the window paints normally.
    if (backdrop_.isNull()) {
        TForm::paintEvent(event);
        return;
    }
    QPainter p(this);
    p.drawPixmap(0, 0, backdrop_);
}

void TWaitForm::HideWait()
{
    // Seen fully dimmed at least once, however short the modal window was up.
    while (AlphaBlendValue() < maxOpacity_ && Timer2->Enabled())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // Must come before Close, or OnCloseQuery would refuse.
    mayClose_ = true;
    Close();
    Timer1->SetEnabled(false);
    backdrop_ = QPixmap();
}

void TWaitForm::Timer1Timer(QObject*)
{
    // Cycles through 1..12: after 12, the count goes to 13 and then back to 1.
    frame_ += 1;
    if (frame_ > 12)
        frame_ = 1;
    LoadPngResource(QStringLiteral("wait%1").arg(frame_), Image1);
}

void TWaitForm::Timer2Timer(QObject*)
{
    // The last step can overshoot, for example from 120 to 130; the next tick then stops the
    // timer.
    if (AlphaBlendValue() < maxOpacity_)
        SetAlphaBlendValue(AlphaBlendValue() + 10);
    else
        Timer2->SetEnabled(false);
}

TAboutForm::TAboutForm()
{
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint | Qt::WindowSystemMenuHint);
    SetClientSize(500, 275);
    SetCaption("About Vantorel");
    CenterOnScreen();
    Image1 = NewImage(this, 0, 0, 500, 275);
    LoadGifResource("bg_about", Image1);
    // The label's text is also the address that Label2Click opens.
    Label2 = NewLabel(this, 99, 240, QString::fromLatin1(kMakerSite), 13, true, QColor(54, 106, 179));
    Label2->setCursor(Qt::PointingHandCursor);
    Label2->OnClick = [this](QObject* s) { Label2Click(s); };
    // Shown until FormShow reads the product version.
    Label3 = NewLabel(this, 147, 134, QStringLiteral("1.00"), 13, false, QColor(30, 30, 30));
    ImBtnClose = NewImage(this, 447, 0, 41, 15);
    SkinButton(ImBtnClose, "BTN_CLOSE2");
    // Releasing any mouse button on the close button closes the window.
    ImBtnClose->OnMouseUp = [this](QObject* s, TMouseButton, int, int) { ImBtnCloseMouseUp(s); };
    ImBtnClose->SetKeyboardControl(QStringLiteral("Close"));
    OnCancelKey = [this](QObject* s) { ImBtnCloseMouseUp(s); };
    // The site's address is a link the keyboard reaches too.
    Label2->setFocusPolicy(Qt::TabFocus);
    Label2->setAccessibleName(QStringLiteral("Web site: ") + Label2->text());
    // Owned by Label2. Space or Enter runs the same handler as a click.
    new LinkKeys(Label2, [this] { Label2Click(Label2); });
    Image1->OnMouseDown = Label3->OnMouseDown = DragHandler(this);
    SetRegion(RoundRectRegion(0, 0, 501, 276, 11, 11));
    ApplyClearTypeFonts(this);
    LoadPngResource("BTN_CLOSE2_NA", ImBtnClose);
    OnShow = [this](QObject* s) { FormShow(s); };
    DoCreate();
}

void TAboutForm::FormShow(QObject*)
{
    // The caption changes only when the version information exists and is valid; otherwise the
    // previous caption stays.
    auto info = GetAppVersionInfo();
    if (info && info->Valid) {
        TVersionNumber v{};
        info->GetProductVersion(v);
        Label3->SetCaption(QString::fromStdString(VersionText(v)));
    }
    FadeInFromMain(this);
}

void TAboutForm::ImBtnCloseMouseUp(QObject*)
{
    // Gives a modal result when the window is shown modally, and simply hides it otherwise.
    if (InModal())
        SetModalResult(mrCancel);
    else
        Hide();
}

// The label's text is used directly as the URL.
void TAboutForm::Label2Click(QObject*) { QDesktopServices::openUrl(QUrl(Label2->text())); }
