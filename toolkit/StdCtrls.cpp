/*
 * Provides fonts, labels and edits for the skinned windows. TLabel keeps its own size fitted to
 * its text while AutoSize is on, re-fitting after every change to caption, bounds, font, wrapping
 * or maximum width. When painting, it fits the text into its contents rectangle through FitText
 * and caches the result until the text, font, place or wrapping changes. TEdit is a frameless line
 * edit that can echo a chosen password character through a proxy style and does not select its
 * text on focus.
 */
#include "toolkit/StdCtrls.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QStyle>

#include <algorithm>

QFont MakeFont(const QString& family, int pixelSize, bool bold)
{
    QFont f(family);
    // The size is in pixels, not points.
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    return f;
}

TLabel::TLabel(QWidget* parent, const QString& caption) : QLabel(caption, parent)
{
    setAutoFillBackground(false);
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    FitToText();
}

void TLabel::SetBounds(int x, int y, int width, int height)
{
    setGeometry(x, y, width, height);
    FitToText();
}

void TLabel::SetCaption(const QString& caption)
{
    setText(caption);
    FitToText();
}

void TLabel::SetAutoSize(bool autoSize)
{
    autoSize_ = autoSize;
    FitToText();
}

void TLabel::SetWordWrap(bool wrap)
{
    setWordWrap(wrap);
    FitToText();
}

void TLabel::SetAlignment(TAlignment alignment)
{
    const Qt::Alignment h = alignment == taCenter         ? Qt::AlignHCenter
                            : alignment == taRightJustify ? Qt::AlignRight
                                                          : Qt::AlignLeft;
    setAlignment(h | Qt::AlignTop);
}

void TLabel::SetFont(const QFont& font)
{
    setFont(font);
    FitToText();
}

void TLabel::SetFontColor(const QColor& color)
{
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, color);
    setPalette(pal);
}

QColor TLabel::FontColor() const { return palette().color(QPalette::WindowText); }

void TLabel::SetMaxWidth(int width)
{
    maxWidth_ = std::max(width, 0);
    FitToText();
}

void TLabel::FitToText()
{
    // With AutoSize off, the bounds given stay as they are.
    if (!autoSize_)
        return;
    if (wordWrap()) {
        // A wrapping label keeps its width and takes the height its text needs at that width.
        resize(width(), heightForWidth(width()));
        return;
    }
    // As wide as the text, up to the label's place; a text too wide for it
    // is fitted into the place, and the label is as high as the fitted font.
    const QSize natural = QFontMetrics(font()).size(Qt::TextSingleLine, text()).expandedTo(TextExtent(font(), text()));
    if (maxWidth_ > 0 && natural.width() > maxWidth_) {
        // Only the width is limited; the height is whatever the fitted font and text need.
        const TFittedText fit = FitText(font(), text(), QSize(maxWidth_, QWIDGETSIZE_MAX));
        resize(maxWidth_, TextExtent(fit.font, fit.text).height());
        return;
    }
    // An empty caption still keeps the label one line high.
    resize(natural.expandedTo(QSize(1, QFontMetrics(font()).height())));
}

const TFittedText& TLabel::Fitted() const
{
    const QSize place = contentsRect().size();
    // Any change in the inputs invalidates the cached fit. The returned reference stays valid
    // until the next call recomputes it.
    if (!fittedValid_ || fittedFor_ != text() || fittedFont_ != font() || fittedSize_ != place ||
        fittedWrap_ != wordWrap()) {
        fitted_ = FitText(font(), text(), place, wordWrap());
        fittedFor_ = text();
        fittedFont_ = font();
        fittedSize_ = place;
        fittedWrap_ = wordWrap();
        fittedValid_ = true;
    }
    return fitted_;
}

void TLabel::paintEvent(QPaintEvent*)
{
    const TFittedText& fit = Fitted();
    QPainter p(this);
    p.setFont(fit.font);
    const int flags = int(alignment()) | (wordWrap() ? Qt::TextWordWrap : 0);
    // The fitted font and text are drawn, not the label's own, so a shrunken or shortened caption
    // is what shows. A disabled label is drawn greyed by the style.
    style()->drawItemText(&p, contentsRect(), flags, palette(), isEnabled(), fit.text, foregroundRole());
}

void TLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    // A font given from outside (a window's font treatment) resizes too.
    if (event->type() == QEvent::FontChange)
        FitToText();
}

void TLabel::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        leftPressed_ = true;
    if (OnMouseDown)
        FireMouse(OnMouseDown, this, event);
    else
        event->ignore(); // a label without a handler lets the press reach its parent
}

void TLabel::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        // A release outside the label, after pressing inside, fires no click.
        const bool click = leftPressed_ && rect().contains(event->position().toPoint());
        leftPressed_ = false;
        if (click)
            Fire(OnClick, this);
    }
}

namespace {

// Lets an edit echo its own password character instead of the style's dot.
class PasswordCharStyle : public QProxyStyle {
public:
    explicit PasswordCharStyle(QChar c) : c_(c) {}
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        if (hint == SH_LineEdit_PasswordCharacter)
            return c_.unicode();
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }

private:
    QChar c_;
};

} // namespace

TEdit::TEdit(QWidget* parent) : QLineEdit(parent) { setFrame(false); }

void TEdit::SetBounds(int x, int y, int width, int height) { setGeometry(x, y, width, height); }

void TEdit::SetPasswordChar(QChar c)
{
    passwordChar_ = c;
    if (c.isNull()) {
        // A null character returns to plain echo; a style set earlier stays on the edit.
        setEchoMode(Normal);
        return;
    }
    auto* style = new PasswordCharStyle(c);
    // Parenting the style to the edit ties its lifetime to the edit.
    style->setParent(this);
    setStyle(style);
    setEchoMode(Password);
}

void TEdit::focusInEvent(QFocusEvent* event)
{
    // The text is not selected as a whole when the edit gains the focus.
    QLineEdit::focusInEvent(event);
    // Qt's line edit selects all its text when reached by Tab; this clears that selection.
    deselect();
}
