/*
 * Factory helpers that create a control under the given parent, set its look and place it in
 * pixels. The file also holds a rounding helper and the fixed palette of the skinned pages.
 */
#include "ui/uControls.h"

#include "controls/cm_LSVGauges.h"
#include "core/uFormat.h"
#include "toolkit/Image.h"
#include "toolkit/StdCtrls.h"

TImage* NewImage(QWidget* parent, int x, int y, int w, int h)
{
    auto* im = new TImage(parent);
    im->SetBounds(x, y, w, h);
    return im;
}

TLabel* NewLabel(QWidget* parent, int x, int y, const QString& caption, int pixelSize, bool bold,
                 const QColor& colour)
{
    auto* lb = new TLabel(parent, caption);
    lb->SetFont(MakeFont(QStringLiteral("Arial"), pixelSize, bold));
    lb->SetFontColor(colour);
    // The label is only moved, not resized, because it fits its own size to the caption and the
    // font set above.
    lb->move(x, y);
    return lb;
}

TLSVGauge* NewPercentGauge(QWidget* parent, int x, int y, int w)
{
    auto* gauge = new TLSVGauge(parent);
    gauge->SetLoading(true);
    gauge->SetBounds(x, y, w, 20);
    gauge->SetKind(lgkHorizontalBar);
    gauge->SetBorderStyle(bsNone);
    gauge->SetFrame3D(false);
    gauge->SetForeColor(QColor(0, 0, 128));
    gauge->SetText(QStringLiteral("%d%%"));
    gauge->SetShowText(true);
    gauge->SetHorTextAlignment(taCenter);
    gauge->SetVerTextAlignment(taCentered);
    TGFont font;
    font.SetFont(MakeFont(QStringLiteral("Tahoma"), 11, true));
    font.SetColor(Qt::black);
    font.SetFixTextColor(true);
    gauge->SetFont(font);
    gauge->SetTransparentBack(false);
    gauge->SetTransparentFore(false);
    gauge->SetLoading(false);
    return gauge;
}

// value / 2.0L is exact for any int. For example, 5 gives 2.5, which rounds to 2, and 7 gives 3.5,
// which rounds to 4.
int HalfRounded(int value) { return int(RoundHalfEven(value / 2.0L)); }

QPalette SkinPalette()
{
    // Every role is set, so that nothing is taken from the desktop's palette.
    struct Role {
        QPalette::ColorRole role;
        QColor colour;
    };
    const Role roles[] = {
        {QPalette::WindowText, QColor(0, 0, 0)},        {QPalette::Button, QColor(240, 240, 240)},
        {QPalette::Light, QColor(255, 255, 255)},       {QPalette::Midlight, QColor(227, 227, 227)},
        {QPalette::Dark, QColor(160, 160, 160)},        {QPalette::Mid, QColor(200, 200, 200)},
        {QPalette::Text, QColor(0, 0, 0)},              {QPalette::BrightText, QColor(255, 255, 255)},
        {QPalette::ButtonText, QColor(0, 0, 0)},        {QPalette::Base, QColor(255, 255, 255)},
        {QPalette::Window, QColor(255, 255, 255)},      {QPalette::Shadow, QColor(105, 105, 105)},
        {QPalette::Highlight, QColor(0, 120, 215)},     {QPalette::HighlightedText, QColor(255, 255, 255)},
        {QPalette::Link, QColor(54, 106, 179)},         {QPalette::LinkVisited, QColor(120, 60, 160)},
        {QPalette::AlternateBase, QColor(245, 245, 245)}, {QPalette::ToolTipBase, QColor(255, 255, 225)},
        {QPalette::ToolTipText, QColor(0, 0, 0)},       {QPalette::PlaceholderText, QColor(109, 109, 109)},
    };
    QPalette pal;
    // setColor without a group sets the colour for every group: active, inactive and disabled
    // alike.
    for (const Role& r : roles)
        pal.setColor(r.role, r.colour);
    // This runs after the loop, so the grey for disabled text replaces the black the loop gave
    // that group.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        pal.setColor(QPalette::Disabled, role, QColor(120, 120, 120));
    return pal;
}
