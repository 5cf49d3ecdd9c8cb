/*
 * Fits a string into a fixed pixel rectangle. TextExtent measures the text, and TextFits compares
 * that measure with the place. FitText tries the given font first, then shrinks it a pixel at a
 * time down to FitFloorPixelSize, then cuts the text with an ellipsis in the last font tried.
 * DrawFittedText runs FitText on the painter's font and device and draws the result. Each measure
 * is taken for the paint device when one is given, else for the screen.
 */
#include "toolkit/TextFit.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QPaintDevice>
#include <QPainter>
#include <QStringList>

#include <algorithm>

namespace {

const QChar kEllipsis(0x2026);

QFontMetrics Metrics(const QFont& font, const QPaintDevice* device)
{
    return device ? QFontMetrics(font, device) : QFontMetrics(font);
}

// A font set in points is converted with the device's vertical DPI, so 9 pt at 96 DPI gives 9 * 96
// / 72 = 12 px. The result is never below 1.
int PixelSizeOf(const QFont& font, const QPaintDevice* device)
{
    if (font.pixelSize() > 0)
        return font.pixelSize();
    if (device)
        return std::max(1, qRound(font.pointSizeF() * device->logicalDpiY() / 72.0));
    return std::max(1, QFontInfo(font).pixelSize());
}

// One line cut with "…" until it fits the width (the ellipsis alone when
// nothing else does).
QString ElideLine(const QFont& font, const QString& text, const QSize& place, const QPaintDevice* device)
{
    const QFontMetrics fm = Metrics(font, device);
    // A string elided to a given width can still fail TextFits, which also counts ink overhang. So
    // the width is lowered one pixel at a time until the cut fits.
    for (int width = place.width(); width > 0; --width) {
        const QString cut = fm.elidedText(text, Qt::ElideRight, width);
        if (TextFits(font, cut, place, false, device))
            return cut;
    }
    return QString(kEllipsis);
}

} // namespace

int FitFloorPixelSize(const QFont& font, const QPaintDevice* device)
{
    const int size = PixelSizeOf(font, device);
    // The +3 rounds the three quarters up. 13 px gives 42 / 4 = 10; 10 px gives 8, which is raised
    // to 9; 8 px gives 9, and the min keeps 8.
    return std::min(size, std::max(9, (size * 3 + 3) / 4));
}

QSize TextExtent(const QFont& font, const QString& text, int wrapWidth, const QPaintDevice* device)
{
    const QFontMetrics fm = Metrics(font, device);
    if (wrapWidth > 0 || text.contains(QLatin1Char('\n'))) {
        const int flags = Qt::AlignLeft | Qt::AlignTop | (wrapWidth > 0 ? Qt::TextWordWrap : 0);
        const QRect r = fm.boundingRect(QRect(0, 0, wrapWidth > 0 ? wrapWidth : 1 << 20, 1 << 20), flags, text);
        return QSize(r.width(), r.height());
    }
    // A glyph may reach past its advance (an italic's overhang, a wide
    // letter at the end); the line needs room for both.
    const QRect ink = fm.boundingRect(text);
    // For example, an advance of 50 with ink from -2 to 51 gives max(50, 52) minus -2, which is
    // 54.
    const int width = std::max(fm.horizontalAdvance(text), ink.right() + 1) - std::min(0, ink.left());
    return QSize(text.isEmpty() ? 0 : width, fm.height());
}

bool TextFits(const QFont& font, const QString& text, const QSize& place, bool wordWrap, const QPaintDevice* device)
{
    // The wrap width is kept above 0, since TextExtent wraps only for a positive width.
    const QSize extent = TextExtent(font, text, wordWrap ? std::max(1, place.width()) : 0, device);
    return extent.width() <= place.width() && extent.height() <= place.height();
}

TFittedText FitText(const QFont& font, const QString& text, const QSize& place, bool wordWrap,
                    const QPaintDevice* device)
{
    if (TextFits(font, text, place, wordWrap, device))
        return {font, text};
    QFont smaller = font;
    const int floor = FitFloorPixelSize(font, device);
    // When the font is already at the floor, this loop does not run and the cuts below use the
    // font as given. Otherwise, if nothing fits, they use the floor size.
    for (int size = PixelSizeOf(font, device) - 1; size >= floor; --size) {
        smaller.setPixelSize(size);
        if (TextFits(smaller, text, place, wordWrap, device))
            return {smaller, text};
    }
    if (wordWrap) {
        // Whole words first, as many as the lines hold.
        const QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        for (qsizetype n = words.size() - 1; n >= 1; --n) {
            const QString cut = QStringList(words.mid(0, n)).join(QLatin1Char(' ')) + kEllipsis;
            if (TextFits(smaller, cut, place, true, device))
                return {smaller, cut};
        }
    }
    return {smaller, ElideLine(smaller, text, place, device)};
}

TFittedText DrawFittedText(QPainter& painter, const QRect& place, int flags, const QString& text)
{
    const TFittedText fit =
        FitText(painter.font(), text, place.size(), (flags & Qt::TextWordWrap) != 0, painter.device());
    painter.save();
    painter.setFont(fit.font);
    painter.drawText(place, flags, fit.text);
    painter.restore();
    return fit;
}
