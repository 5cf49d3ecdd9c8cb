/*
 * Draws a progress gauge as a horizontal bar, a vertical bar or a pie, with optional textures, a
 * percentage text and borders. Most setters store a property and call Repaint, which renders at
 * once into the off-screen canvas_ through PaintNow and then schedules a widget update. paintEvent
 * draws the optional sunken frame and copies canvas_. PaintNow dispatches to PaintBars or
 * PaintPie, overlays the text and blits the result. The cached tiles backTile_ and foreTile_ are
 * rebuilt when colours, textures or transparency flags change, and PaintText reads the fillExtent_
 * that PaintBars leaves behind.
 */
#include "controls/cm_LSVGauges.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// A rectangle the way the paint steps give it: right and bottom exclusive.
struct TRect {
    int Left, Top, Right, Bottom;
};

QRect Q(int left, int top, int right, int bottom)
{
    // Turns exclusive right and bottom edges into a width and height, clamped at zero, so Q(5, 0,
    // 3, 10) yields an empty rectangle that the fill helpers skip.
    return QRect(left, top, std::max(0, right - left), std::max(0, bottom - top));
}

QImage NewBitmap(int w, int h, QColor fill)
{
    // Negative sizes become zero, giving a null image that FillRect, FillPattern and PaintText
    // then leave alone.
    QImage img(std::max(w, 0), std::max(h, 0), QImage::Format_RGB32);
    img.fill(fill);
    return img;
}

void FillRect(QImage& bmp, QRect r, QColor c)
{
    if (bmp.isNull() || r.isEmpty())
        return;
    QPainter p(&bmp);
    p.fillRect(r, c);
}

// Fills r with the bitmap as a pattern brush, tiled from the bitmap's own
// top-left corner at the target's origin.
void FillPattern(QImage& bmp, QRect r, const QImage& pattern)
{
    if (bmp.isNull() || r.isEmpty() || pattern.isNull())
        return;
    QPainter p(&bmp);
    // Anchoring the brush at (0, 0) keeps the tiling aligned to the bitmap rather than to r's
    // corner, so neighbouring fills join seamlessly.
    p.setBrushOrigin(0, 0);
    p.fillRect(r, QBrush(pattern));
}

// Draws src at (x, y), leaving out the pixels of src's bottom-left colour.
void DrawTransparent(QImage& dst, int x, int y, const QImage& src)
{
    if (src.isNull())
        return;
    const QImage s = src.convertToFormat(QImage::Format_RGB32);
    // The key colour is compared on RGB only, because alpha is masked off on both sides; rows and
    // columns that fall outside dst are skipped.
    const QRgb key = s.pixel(0, s.height() - 1);
    for (int sy = 0; sy < s.height(); ++sy) {
        const int dy = y + sy;
        if (dy < 0 || dy >= dst.height())
            continue;
        const auto* in = reinterpret_cast<const QRgb*>(s.constScanLine(sy));
        auto* out = reinterpret_cast<QRgb*>(dst.scanLine(dy));
        for (int sx = 0; sx < s.width(); ++sx) {
            const int dx = x + sx;
            if (dx >= 0 && dx < dst.width() && (in[sx] & 0xFFFFFF) != (key & 0xFFFFFF))
                out[dx] = in[sx];
        }
    }
}

void Blit(QImage& dst, int dx, int dy, const QImage& src, QRect from)
{
    QPainter p(&dst);
    // Source mode replaces the destination pixels outright instead of blending them.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(QPoint(dx, dy), src, from);
}

// Channel-wise complement, e.g. (10, 200, 255) becomes (245, 55, 0); PaintText uses it to
// recognise fill and background pixels after a white glyph mask has been XOR-ed over them.
QRgb Inverted(QColor c) { return qRgb(255 - c.red(), 255 - c.green(), 255 - c.blue()); }

QImage Rgb32(const QImage& img)
{
    // Textures are normalised to 32-bit RGB so the scan-line code can treat every pixel as a QRgb;
    // a null image stays null.
    return img.isNull() ? QImage() : img.convertToFormat(QImage::Format_RGB32);
}

} // namespace

// Replaces the contents with a fresh RGB32 image of the same size; PaintNow fills it afterwards.
void TBltBitmap::MakeLike(const QImage& Bitmap)
{
    *this = TBltBitmap(Bitmap.width(), Bitmap.height(), QImage::Format_RGB32);
}

// ---- TGFont ----

TGFont::TGFont() = default;

void TGFont::Changed()
{
    // OnChange may be empty; a gauge installs a callback that repaints it.
    if (OnChange)
        OnChange();
}

void TGFont::SetFont(const QFont& font)
{
    // Unlike the colour setters, this notifies even when the font is unchanged.
    font_ = font;
    Changed();
}

void TGFont::SetColor(const QColor& color)
{
    if (color == color_)
        return;
    color_ = color;
    Changed();
}

void TGFont::SetColorOnFilled(const QColor& color)
{
    if (color == colorOnFilled_)
        return;
    colorOnFilled_ = color;
    Changed();
}

void TGFont::SetColorOnBackground(const QColor& color)
{
    if (color == colorOnBackground_)
        return;
    colorOnBackground_ = color;
    Changed();
}

void TGFont::SetFixTextColor(bool fix)
{
    if (fix == fixTextColor_)
        return;
    fixTextColor_ = fix;
    Changed();
}

// ---- TLSVGauge: values ----

namespace {

// Assistive technologies see a gauge as a progress bar whose value is its
// progress and whose text is the percentage done.
class GaugeAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit GaugeAccessible(TLSVGauge* gauge) : QAccessibleWidget(gauge, QAccessible::ProgressBar) {}
    TLSVGauge* Gauge() const { return static_cast<TLSVGauge*>(widget()); }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        // Handing out the value interface lets assistive technology read the current, minimum and
        // maximum values.
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return QStringLiteral("%1%").arg(Gauge()->PercentDone());
        return QAccessibleWidget::text(t);
    }
    QVariant currentValue() const override { return Gauge()->Progress(); }
    // Writes from assistive technology are ignored; the value changes only through SetProgress.
    void setCurrentValue(const QVariant&) override {}
    QVariant maximumValue() const override { return Gauge()->MaxValue(); }
    QVariant minimumValue() const override { return Gauge()->MinValue(); }
    QVariant minimumStepSize() const override { return 1; }
};

QAccessibleInterface* GaugeFactory(const QString&, QObject* object)
{
    // Other objects get null here, leaving them to the remaining factories.
    if (auto* gauge = dynamic_cast<TLSVGauge*>(object))
        return new GaugeAccessible(gauge);
    return nullptr;
}

} // namespace

TLSVGauge::TLSVGauge(QWidget* parent) : QWidget(parent)
{
    // The function-local static is initialised only once, so the factory is installed by the first
    // gauge constructed; the comma expression just yields true.
    static const bool installed = (QAccessible::installFactory(GaugeFactory), true);
    (void)installed;
    resize(150, 20);
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Any change to the gauge's font repaints the gauge; SetFont keeps this callback.
    font_.OnChange = [this] { Repaint(); };
}

void TLSVGauge::SetBounds(int x, int y, int width, int height)
{
    setGeometry(x, y, width, height);
    Repaint();
}

int TLSVGauge::PercentDone() const
{
    // An empty range reports 0 instead of dividing by zero.
    if (maxValue_ == minValue_)
        return 0;
    // 64-bit arithmetic keeps the differences from overflowing. With min 0, max 200 and progress
    // 50, this gives 50 * 100 / 200 = 25; the division truncates.
    return int((int64_t(progress_) - minValue_) * 100 / (int64_t(maxValue_) - minValue_));
}

static std::string RangeMessage(int64_t low, int64_t high)
{
    return "Value must be between " + std::to_string(low) + " and " + std::to_string(high);
}

void TLSVGauge::SetMinValue(int value)
{
    // Unless loading_ is set, a minimum above the current maximum throws; otherwise progress is
    // raised to stay inside the range.
    if (value > maxValue_ && !loading_)
        throw EInvalidOperation(RangeMessage(-2147483647, int64_t(maxValue_) - 1));
    minValue_ = value;
    if (progress_ < minValue_)
        progress_ = minValue_;
    Repaint();
}

void TLSVGauge::SetMaxValue(int value)
{
    if (value < minValue_ && !loading_)
        throw EInvalidOperation(RangeMessage(int64_t(minValue_) + 1, 2147483647));
    maxValue_ = value;
    if (progress_ > maxValue_)
        progress_ = maxValue_;
    Repaint();
}

void TLSVGauge::SetProgress(int value)
{
    // Kept so a repaint happens only when the whole percentage changes: in a 0–1000 range, moving
    // from 500 to 504 stays at 50 % and draws nothing.
    const int before = PercentDone();
    value = std::max(minValue_, std::min(value, maxValue_));
    if (value == progress_)
        return;
    progress_ = value;
    // The value-change event is sent only while assistive technology is active, and it is sent
    // even when the percentage is unchanged.
    if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(this, progress_);
        QAccessible::updateAccessibility(&event);
    }
    if (PercentDone() != before)
        Repaint();
}

// Each generated setter ignores an equal value and repaints otherwise.
#define GAUGE_SETTER(Name, Type, field)                                                            \
    void TLSVGauge::Set##Name(Type value)                                                          \
    {                                                                                              \
        if (field == value)                                                                        \
            return;                                                                                \
        field = value;                                                                             \
        Repaint();                                                                                 \
    }

GAUGE_SETTER(Kind, TLSVGaugeKind, kind_)
GAUGE_SETTER(ShowText, bool, showText_)
GAUGE_SETTER(Text, const QString&, text_)
GAUGE_SETTER(HorTextAlignment, TAlignment, horTextAlignment_)
GAUGE_SETTER(VerTextAlignment, TLSVVerAlignment, verTextAlignment_)
GAUGE_SETTER(TextInCenterFore, bool, textInCenterFore_)
GAUGE_SETTER(BorderStyle, TBorderStyle, borderStyle_)
GAUGE_SETTER(BorderColor, const QColor&, borderColor_)
GAUGE_SETTER(ForeColor, const QColor&, foreColor_)
GAUGE_SETTER(Frame3D, bool, frame3D_)
#undef GAUGE_SETTER

void TLSVGauge::SetBackColor(const QColor& color)
{
    if (color == backColor_)
        return;
    backColor_ = color;
    // The back tile carries backColor_ under the texture's transparent pixels, so it has to follow
    // the colour.
    RebuildBackTile();
    Repaint();
}

void TLSVGauge::SetFont(const TGFont& font)
{
    // Copying the font would replace the gauge's repaint callback with the source's, so the
    // callback is saved and put back.
    auto onChange = font_.OnChange;
    font_ = font;
    font_.OnChange = onChange;
    Repaint();
}

void TLSVGauge::SetTextureOnBack(const QImage& texture)
{
    textureOnBack_ = Rgb32(texture);
    if (transparentBack_)
        RebuildBackTile();
    Repaint();
}

void TLSVGauge::SetTextureOnFore(const QImage& texture)
{
    textureOnFore_ = Rgb32(texture);
    if (transparentFore_)
        RebuildForeTile(textureOnFore_);
    Repaint();
}

void TLSVGauge::SetTransparentBack(bool transparent)
{
    if (transparent == transparentBack_)
        return;
    transparentBack_ = transparent;
    if (transparent)
        RebuildBackTile();
    // The fore tile is composed over the back texture or back tile, so it depends on
    // transparentBack_ whichever way the flag changes.
    RebuildForeTile(textureOnFore_);
    Repaint();
}

void TLSVGauge::SetTransparentFore(bool transparent)
{
    if (transparent == transparentFore_)
        return;
    transparentFore_ = transparent;
    if (transparent)
        RebuildForeTile(textureOnFore_);
    Repaint();
}

void TLSVGauge::RebuildBackTile()
{
    if (textureOnBack_.isNull())
        return;
    // The back texture is drawn over its background colour, so pixels of its key colour show
    // backColor_.
    backTile_ = NewBitmap(textureOnBack_.width(), textureOnBack_.height(), backColor_);
    DrawTransparent(backTile_, 0, 0, textureOnBack_);
}

void TLSVGauge::RebuildForeTile(const QImage& from)
{
    if (from.isNull())
        return;
    // The layers are backColor_, then the back pattern, then the fore texture without its key
    // colour, so the background shows through the fore texture's holes.
    QImage tile = NewBitmap(from.width(), from.height(), backColor_);
    if (!textureOnBack_.isNull())
        FillPattern(tile, tile.rect(), transparentBack_ ? backTile_ : textureOnBack_);
    DrawTransparent(tile, 0, 0, from);
    foreTile_ = tile;
}

void TLSVGauge::Repaint()
{
    ++repaintCount_;
    // Rendering at once keeps canvas_ current, and update() then schedules paintEvent to show it.
    PaintNow();
    update();
}

// ---- TLSVGauge: painting ----

const QImage& TLSVGauge::PaintNow()
{
    // The 3D frame takes two pixels on each side, so a 150×20 widget gets a 146×16 canvas.
    const QRect client = frame3D_ ? rect().adjusted(2, 2, -2, -2) : rect();
    const int w = std::max(client.width(), 0), h = std::max(client.height(), 0);
    // The canvas is recreated only when its size changes; otherwise it is drawn over in place.
    if (canvas_.size() != QSize(w, h))
        canvas_ = NewBitmap(w, h, backColor_);
    // Every kind except lgkPie gets the rectangular single border; lgkPie draws an elliptical one
    // in PaintPie instead.
    const bool framed = borderStyle_ == bsSingle && kind_ != lgkPie;
    // When framed, R is inset by one pixel: a 146×16 canvas gives R = (1, 1, 144×14).
    const QRect R = framed ? Q(1, 1, w - 1, h - 1) : Q(0, 0, w, h);
    // work uses canvas coordinates, so the framed size w-1 × h-1 is just large enough to hold R.
    QImage work = framed ? NewBitmap(w - 1, h - 1, Qt::black) : NewBitmap(w, h, Qt::black);

    TBltBitmap gauge;
    gauge.MakeLike(work);
    gauge.fill(Qt::black);
    if (kind_ == lgkHorizontalBar || kind_ == lgkVerticalBar)
        PaintBars(gauge, R);
    else
        PaintPie(gauge, R);
    // Exclusive-or combination; onto the black work bitmap this is a copy.
    for (int y = 0; y < work.height(); ++y) {
        auto* out = reinterpret_cast<QRgb*>(work.scanLine(y));
        const auto* in = reinterpret_cast<const QRgb*>(gauge.constScanLine(y));
        for (int x = 0; x < work.width(); ++x)
            out[x] = 0xFF000000u | ((out[x] ^ in[x]) & 0xFFFFFF);
    }

    // Text comes after the gauge so that PaintText can invert the pixels under its glyphs.
    if (showText_)
        PaintText(work, R);
    if (framed && w > 0 && h > 0) {
        QPainter p(&canvas_);
        p.setPen(borderColor_);
        p.setBrush(Qt::NoBrush);
        p.drawRect(0, 0, w - 1, h - 1);
    }
    // Only the R part of work is copied, to the same position in the canvas, leaving the border
    // line untouched.
    if (!R.isEmpty() && !work.isNull())
        Blit(canvas_, R.left(), R.top(), work, R);
    return canvas_;
}

void TLSVGauge::PaintBackground(QImage& bmp, const QRect& R)
{
    if (textureOnBack_.isNull())
        FillRect(bmp, R, backColor_);
    else
        FillPattern(bmp, R, transparentBack_ ? backTile_ : textureOnBack_);
}

// Builds edgeBitmap_ as long as the fill: the middle is tiled from the texture's interior, and the
// first and last cap pixels of the texture are kept unstretched at the ends. With Edge 3, a
// texture 20 wide and a fill of 50, the 14-pixel middle is tiled, then texture pixels 17–19 go to
// 47–49 and 0–2 go to 0–2.
void TLSVGauge::BuildEdge(bool vertical)
{
    const QImage& tex = textureOnFore_;
    const int e = Edge;
    // The fill is limited to the widget's own length along the bar.
    fillExtent_ = std::min(fillExtent_, vertical ? height() : width());
    const int fe = fillExtent_;
    const int tl = vertical ? tex.height() : tex.width(); // texture length along the bar
    edgeBitmap_ = vertical ? NewBitmap(tex.width(), fe, Qt::black) : NewBitmap(fe, tex.height(), Qt::black);
    int cap;
    if (2 * e < fe) {
        cap = e;
        const int middle = tl - 2 * e;
        if (middle > 0) {
            const QImage mid = vertical ? tex.copy(0, e, tex.width(), middle) : tex.copy(e, 0, middle, tex.height());
            FillPattern(edgeBitmap_, edgeBitmap_.rect(), mid);
        }
    } else {
        // A short fill has no middle. With a fill of 5 and Edge 3, cap = 3 and both ends overlap
        // at pixel 2, where the near end wins.
        cap = fe / 2 + 1;
    }
    // The texture's ends, unstretched: the last cap pixels at the far end,
    // then the first cap pixels at the near end (drawn last, so on top).
    if (vertical) {
        Blit(edgeBitmap_, 0, fe - cap, tex, QRect(0, tl - cap, tex.width(), cap));
        Blit(edgeBitmap_, 0, 0, tex, QRect(0, 0, tex.width(), cap));
    } else {
        Blit(edgeBitmap_, fe - cap, 0, tex, QRect(tl - cap, 0, cap, tex.height()));
        Blit(edgeBitmap_, 0, 0, tex, QRect(0, 0, cap, tex.height()));
    }
}

void TLSVGauge::PaintBars(QImage& bmp, const QRect& R)
{
    const int left = R.left(), top = R.top();
    const int right = left + R.width(), bottom = top + R.height();
    // Wp and Hp are one pixel longer than R's size: an R 144 wide gives Wp = 145.
    const int Wp = right - left + 1, Hp = bottom - top + 1;
    const bool vertical = kind_ == lgkVerticalBar;

    PaintBackground(bmp, R);
    // Strip mode replaces the proportional fill and leaves fillExtent_ as it was.
    if (RunningStrip) {
        PaintRunningStrip(bmp, R);
        return;
    }
    // The product is taken in 64-bit-mantissa arithmetic with 0.01 rounded
    // to that precision, so that 10 px at 30 % give 2, as in the original.
    const int length = vertical ? Hp : Wp;
    const long double share = static_cast<long double>(PercentDone()) * 0.01L;
    // fillExtent_ is kept for PaintText, which centres text in the fill and chooses text colours
    // by it.
    fillExtent_ = std::min(int(std::trunc(static_cast<long double>(length) * share)), length);
    drawnExtent_ = 0;
    // At 0 % or a sub-pixel fill, only the background is drawn and drawnExtent_ stays 0.
    if (fillExtent_ < 1)
        return;

    if (textureOnFore_.isNull()) {
        drawnExtent_ = fillExtent_;
        // Vertical bars grow upward from the bottom, horizontal bars rightward from the left.
        if (vertical)
            FillRect(bmp, Q(left, Hp - fillExtent_, Wp, Hp), foreColor_);
        else
            FillRect(bmp, Q(left, top, fillExtent_, Hp), foreColor_);
        return;
    }

    const QImage* pattern;
    // Horizontal bars with Edge > 0 use the edge bitmap as the pattern; vertical bars draw their
    // edge bitmap further below instead.
    if (!vertical) {
        if (transparentFore_) {
            if (Edge > 0) {
                BuildEdge(false);
                // With transparent fore and edges, foreTile_ is rebuilt from the edge bitmap,
                // replacing the tile built from the whole texture.
                RebuildForeTile(edgeBitmap_);
            }
            pattern = &foreTile_;
        } else if (Edge > 0) {
            BuildEdge(false);
            pattern = &edgeBitmap_;
        } else {
            pattern = &textureOnFore_;
        }
    } else {
        pattern = transparentFore_ ? &foreTile_ : &textureOnFore_;
    }

    drawnExtent_ = fillExtent_;
    // Block mode rounds a partial fill down to whole blocks: block 8 and a fill of 30 out of 100
    // draw 24; a full bar stays full.
    if (ForeAsBlocks) {
        const int block = ForeBlockSize != 0 ? ForeBlockSize
                                             : (vertical ? textureOnFore_.height() : textureOnFore_.width());
        if (block > 0 && fillExtent_ != length)
            drawnExtent_ = block * (fillExtent_ / block);
    }
    if (!vertical) {
        FillPattern(bmp, Q(left, top, drawnExtent_, Hp), *pattern);
    } else if (Edge > 0) {
        // The vertical edge bitmap is placed at x = 0 with its bottom on the bar's bottom.
        BuildEdge(true);
        if (transparentFore_)
            DrawTransparent(bmp, 0, Hp - drawnExtent_, edgeBitmap_);
        else
            Blit(bmp, 0, Hp - drawnExtent_, edgeBitmap_, edgeBitmap_.rect());
    } else {
        FillPattern(bmp, Q(left, Hp - drawnExtent_, Wp, Hp), *pattern);
    }
}

void TLSVGauge::PaintRunningStrip(QImage& bmp, const QRect& R)
{
    if (RuningStep < 1 || textureOnFore_.isNull())
        return;
    const QImage& tex = textureOnFore_;
    const int right = R.left() + R.width(), bottom = R.top() + R.height();
    if (kind_ == lgkHorizontalBar) {
        const int x = R.left() + StripOffset;
        Blit(bmp, x, R.top(), tex, tex.rect());
        // The part of the texture past the far end is repeated at the near end in whole RuningStep
        // steps. With R from 1 to 145, a texture 40 wide, StripOffset 120 and a step of 10: x =
        // 121, the overhang is 16 and becomes 10, so the texture's last 10 columns show at the
        // left.
        const int over = (std::max(0, x + tex.width() - right) / RuningStep) * RuningStep;
        if (over > 0)
            Blit(bmp, R.left(), R.top(), tex, QRect(tex.width() - over, 0, over, tex.height()));
        // Once the wrapped part spans the whole texture, the strip starts over at offset 0.
        if (over >= tex.width())
            StripOffset = 0;
    } else {
        // Vertical strips move upward from the bottom as StripOffset grows.
        const int y = bottom - StripOffset - tex.height();
        Blit(bmp, R.left(), y, tex, tex.rect());
        const int over = (std::max(0, R.top() - y) / RuningStep) * RuningStep;
        if (over > 0)
            Blit(bmp, R.left(), bottom - over, tex, QRect(0, 0, tex.width(), over));
        if (over >= tex.height())
            StripOffset = 0;
    }
}

void TLSVGauge::PaintPie(QImage& bmp, const QRect& R)
{
    const int W = R.width();
    int H = R.height();
    if (kind_ == lgkPie3D)
        H -= Pie3DHeight;
    PaintBackground(bmp, R);
    QPainter p(&bmp);
    p.setRenderHint(QPainter::Antialiasing, false);
    const QRect ellipse = Q(R.left() + 1, R.top() + 1, W - 1, H - 1);
    if (kind_ == lgkPie && borderStyle_ == bsSingle) {
        p.setPen(borderColor_);
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(Q(R.left(), R.top(), R.left() + W, R.top() + H).adjusted(0, 0, -1, -1));
    }
    const int percent = PercentDone();
    // At 0 % only the background, and for lgkPie the border, are drawn.
    if (percent <= 0)
        return;
    // From the top point clockwise; Qt counts angles counter-clockwise from
    // three o'clock in sixteenths of a degree.
    const int start = 90 * 16, span = -percent * 360 * 16 / 100;
    p.setPen(Qt::NoPen);
    if (kind_ == lgkPie3D) {
        p.setBrush(Pie3DColor);
        // The side is Pie3DHeight copies of the slice, each shifted down one more pixel; the top
        // face is drawn over them afterwards.
        for (int i = 0; i < Pie3DHeight; ++i)
            p.drawPie(ellipse.translated(0, i), start, span);
    }
    if (textureOnFore_.isNull())
        p.setBrush(foreColor_);
    else
        p.setBrush(QBrush(transparentFore_ ? foreTile_ : textureOnFore_));
    p.drawPie(ellipse, start, span);
}

// "%d" becomes the percentage, "%%" a single percent sign, and everything else, a trailing lone
// "%" included, is copied as is: "%d%% done" at 42 % gives "42% done".
QString TLSVGauge::FormattedText() const
{
    QString out;
    const QString number = QString::number(PercentDone());
    for (int i = 0; i < text_.size(); ++i) {
        if (text_[i] == u'%' && i + 1 < text_.size()) {
            if (text_[i + 1] == u'd') {
                out += number;
                ++i;
                continue;
            }
            if (text_[i + 1] == u'%') {
                out += u'%';
                ++i;
                continue;
            }
        }
        out += text_[i];
    }
    return out;
}

void TLSVGauge::PaintText(QImage& work, const QRect& R)
{
    if (work.isNull())
        return;
    const QString text = FormattedText();
    const QFont& font = font_.Font();
    const QFontMetrics fm(font);
    const int tw = fm.horizontalAdvance(text), th = fm.height();
    const bool horizontal = kind_ == lgkHorizontalBar, vertical = kind_ == lgkVerticalBar;
    const int right = R.left() + R.width(), bottom = R.top() + R.height();

    // Text centred in the fill is left out while the fill is no longer than the text.
    if (textInCenterFore_ && ((horizontal && fillExtent_ <= tw) || (vertical && fillExtent_ <= th)))
        return;
    int x;
    switch (horTextAlignment_) {
    case taLeftJustify:
        x = R.left() + 1;
        break;
    case taRightJustify:
        x = right - tw - 1;
        break;
    default:
        // Centred either within the filled part or across R: a fill of 80, text 30 wide and R
        // starting at 1 give x = 26.
        x = textInCenterFore_ && horizontal ? (fillExtent_ - tw) / 2 + R.left() : (right - R.left() + 1 - tw) / 2;
    }
    // For Pie3D, the vertical alignment leaves out the extruded side.
    const int bottomLimit = bottom - (kind_ == lgkPie3D ? Pie3DHeight : 0);
    int y;
    switch (verTextAlignment_) {
    case taTop:
        y = R.top() + 1;
        break;
    case taBottom:
        y = bottomLimit - th - 1;
        break;
    default:
        y = textInCenterFore_ && vertical ? bottom - th - (fillExtent_ - th) / 2
                                          : (bottomLimit - R.top() + 1 - th) / 2;
    }

    // With a fixed colour, the text is drawn once in that colour without any inversion.
    if (font_.FixTextColor()) {
        QPainter p(&work);
        p.setFont(font);
        p.setPen(font_.Color());
        p.drawText(QRect(x, y, tw + 1, th), Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip, text);
        return;
    }

    // Two colours: the glyphs invert the bar under them, then the inverted
    // fill and background colours are replaced inside the text box.
    QImage mask = NewBitmap(work.width(), work.height(), Qt::black);
    {
        // Without antialiasing, mask pixels are pure white or black, so the XOR below flips glyph
        // pixels exactly into Inverted colours.
        QFont crisp = font;
        crisp.setStyleStrategy(QFont::NoAntialias);
        QPainter p(&mask);
        p.setFont(crisp);
        p.setPen(Qt::white);
        p.drawText(QRect(x, y, tw + 1, th), Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip, text);
    }
    // XOR with white inverts each glyph pixel, e.g. a fore colour (0, 0, 255) becomes (255, 255,
    // 0), which equals Inverted(foreColor_).
    for (int yy = 0; yy < work.height(); ++yy) {
        auto* out = reinterpret_cast<QRgb*>(work.scanLine(yy));
        const auto* in = reinterpret_cast<const QRgb*>(mask.constScanLine(yy));
        for (int xx = 0; xx < work.width(); ++xx)
            out[xx] = 0xFF000000u | ((out[xx] ^ in[xx]) & 0xFFFFFF);
    }
    // Italic text gets a box one third of the text width wider, to take in slanted glyphs.
    const int boxRight = x + tw + (font.italic() ? tw / 3 : 0);
    const QRgb invFore = Inverted(foreColor_) & 0xFFFFFF, invBack = Inverted(backColor_) & 0xFFFFFF;
    const QRgb invPie = Inverted(Pie3DColor) & 0xFFFFFF;
    const QRgb onFilled = font_.ColorOnFilled().rgb(), onBack = font_.ColorOnBackground().rgb();
    // For bars, the side of the fill decides which replacement may apply; pies and strips test
    // both colours everywhere.
    const bool bars = (horizontal || vertical) && !RunningStrip;
    for (int yy = std::max(y, 0); yy < std::min(y + th, work.height()); ++yy) {
        auto* row = reinterpret_cast<QRgb*>(work.scanLine(yy));
        for (int xx = std::max(x, 0); xx < std::min(boxRight, work.width()); ++xx) {
            const QRgb c = row[xx] & 0xFFFFFF;
            bool filledSide = true, emptySide = true;
            if (bars) {
                filledSide = horizontal ? xx < fillExtent_ : yy >= work.height() - fillExtent_;
                emptySide = !filledSide;
            }
            // Inverted pixels that match none of these colours, such as textured fills, stay
            // inverted.
            if (filledSide && (c == invFore || (kind_ == lgkPie3D && c == invPie)))
                row[xx] = onFilled;
            else if (emptySide && c == invBack)
                row[xx] = onBack;
        }
    }
}

void TLSVGauge::paintEvent(QPaintEvent*)
{
    const QRect client = frame3D_ ? rect().adjusted(2, 2, -2, -2) : rect();
    // The widget may be resized without going through a setter, so the canvas is rebuilt here when
    // its size no longer fits.
    if (canvas_.size() != client.size())
        PaintNow();
    QPainter p(this);
    if (frame3D_) {
        // A sunken two-pixel edge around the client area.
        p.fillRect(rect(), palette().color(QPalette::Light));
        p.fillRect(QRect(0, 0, width() - 1, 1), palette().color(QPalette::Mid));
        p.fillRect(QRect(0, 0, 1, height() - 1), palette().color(QPalette::Mid));
        p.fillRect(QRect(1, 1, width() - 3, 1), palette().color(QPalette::Dark));
        p.fillRect(QRect(1, 1, 1, height() - 3), palette().color(QPalette::Dark));
    }
    p.drawImage(client.topLeft(), canvas_);
}
