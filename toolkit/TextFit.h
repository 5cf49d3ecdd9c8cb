#pragma once
// Fitting a text into a fixed place: the labels and the owner-drawn grid
// cells of the windows have places fixed in pixels, while the text (a date
// in the user's language, a drive's name) and the fonts (screen scaling,
// the fonts installed) vary. A text that does not fit is drawn in a smaller
// font, a pixel at a time down to a floor, and what still does not fit is
// cut with "…". No glyph is clipped and nothing is drawn outside the place.

#include <QFont>
#include <QRect>
#include <QString>

class QPainter;
class QPaintDevice;

struct TFittedText {
    QFont font;
    QString text;
};

// The smallest pixel size a text in this font is shrunk to: three quarters
// of its size, but no less than 9 pixels (a font already smaller stays).
// Measures are taken for `device` (a grid's canvas), or for the screen
// when it is null.
int FitFloorPixelSize(const QFont& font, const QPaintDevice* device = nullptr);

// The room a text takes in a font: one line's advance and glyph extent, or
// the wrapped lines within `wrapWidth` when it is above 0.
QSize TextExtent(const QFont& font, const QString& text, int wrapWidth = 0, const QPaintDevice* device = nullptr);

// Whether the text fits `place` in the font, whole glyphs, descenders
// included; with `wordWrap` the text may wrap at word boundaries.
bool TextFits(const QFont& font, const QString& text, const QSize& place, bool wordWrap = false,
              const QPaintDevice* device = nullptr);

// The font and text to draw `text` with in `place`: the font as given when
// the text fits, else shrunk down to the floor, then the text cut with "…"
// (at a word with `wordWrap`, inside a word only when one alone is too long).
TFittedText FitText(const QFont& font, const QString& text, const QSize& place, bool wordWrap = false,
                    const QPaintDevice* device = nullptr);

// Draws `text` fitted into `place` with the painter's font and pen;
// `flags` are the alignment (and Qt::TextWordWrap) of QPainter::drawText.
// Returns what was drawn.
TFittedText DrawFittedText(QPainter& painter, const QRect& place, int flags, const QString& text);
