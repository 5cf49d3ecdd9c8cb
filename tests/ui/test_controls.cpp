// The toolkit's grid, label, edit and page control.

#include "toolkit/ComCtrls.h"
#include "toolkit/Grids.h"
#include "toolkit/StdCtrls.h"

#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QPainter>
#include <QStyle>

#include <gtest/gtest.h>

namespace {

// A drive-list-like grid: one 326-pixel column of 61-pixel rows in 326 x 301.
std::unique_ptr<TStringGrid> DriveGrid(int rows)
{
    // The grid has no parent, so the returned pointer is its only owner.
    auto g = std::make_unique<TStringGrid>(nullptr);
    // A height of 301 holds four whole 61-pixel rows (244 pixels) but not five (305), which is
    // where the scroll bar is expected to appear.
    g->SetBounds(0, 0, 326, 301);
    g->SetColCount(1);
    g->SetDefaultColWidth(326);
    g->SetDefaultRowHeight(61);
    // With no grid lines, row r starts at exactly r * 61; the paint test below relies on this (row
    // 4 at 244).
    g->SetGridLineWidth(0);
    g->SetRowCount(rows);
    return g;
}

} // namespace

TEST(StringGrid, ScrollBarOnlyWhenTheRowsDoNotFit)
{
    struct Case {
        int rows;
        bool bar;
    };
    // 1 and 4 rows fit in 301 pixels (at most 244 pixels); 5 rows (305) and 9 rows (549) do not.
    for (const Case c : {Case{1, false}, Case{4, false}, Case{5, true}, Case{9, true}}) {
        auto g = DriveGrid(c.rows);
        g->show();
        EXPECT_EQ(g->HasVerticalScrollBar(), c.bar) << c.rows << " rows of 61 in 301";
    }
}

TEST(StringGrid, CellsAndPointsMapBothWays)
{
    TStringGrid g(nullptr);
    // The four column widths add up to 199 + 101 + 101 + 100 = 501, the grid's width, so every
    // column is in view.
    g.SetBounds(0, 0, 501, 279);
    g.SetColCount(4);
    const int widths[] = {199, 101, 101, 100};
    for (int c = 0; c < 4; ++c)
        g.SetColWidth(c, widths[c]);
    g.SetDefaultRowHeight(32);
    g.SetGridLineWidth(0);
    g.SetRowCount(3);
    g.show();
    // Column 2 starts after 199 + 101 = 300 pixels and row 1 after one 32-pixel row, which gives
    // (300, 32, 101, 32).
    EXPECT_EQ(g.CellRect(2, 1), QRect(300, 32, 101, 32));
    struct Case {
        QPoint at;
        bool hit;
        int col, row;
    };
    // (198, 31) is the last pixel of cell (0, 0) and (199, 32) the first of cell (1, 1); three
    // rows of 32 end at y = 95, so y = 96 misses; x = -1 lies left of the grid.
    const Case cases[] = {
        {{0, 0}, true, 0, 0},       {{198, 31}, true, 0, 0},  {{199, 32}, true, 1, 1},
        {{450, 95}, true, 3, 2},    {{450, 96}, false, -1, -1}, // below the last row
        {{-1, 5}, false, -1, -1},
    };
    for (const Case& c : cases) {
        // Both are preset to 7 so that a miss is seen to write -1 rather than leave the values
        // alone.
        int col = 7, row = 7;
        EXPECT_EQ(g.MouseToCell(c.at.x(), c.at.y(), col, row), c.hit) << c.at.x() << "," << c.at.y();
        EXPECT_EQ(col, c.col);
        EXPECT_EQ(row, c.row);
    }
    // Rows run from 0 to 2, so row 3 has no rectangle.
    EXPECT_TRUE(g.CellRect(0, 3).isEmpty()) << "no such row";
}

TEST(StringGrid, CellsKeepTextAndObjectAndDrawThroughTheHandler)
{
    auto g = DriveGrid(6);
    g->SetCell(0, 5, "sdb1");
    g->SetObject(0, 5, 42);
    EXPECT_EQ(g->Cell(0, 5), "sdb1");
    EXPECT_EQ(g->Object(0, 5), 42);
    // Shrinking to 3 rows drops row 5, so growing back to 6 recreates it with object 0.
    g->SetRowCount(3);
    g->SetRowCount(6);
    EXPECT_EQ(g->Object(0, 5), 0) << "rows removed and added again come back empty";

    std::vector<std::pair<int, QRect>> drawn;
    // The handler records each row it is asked for and paints odd rows red and even rows blue,
    // which the pixel checks below read back.
    g->OnDrawCell = [&](QObject*, int, int row, const QRect& r, TGridDrawState, QPainter& p) {
        drawn.push_back({row, r});
        p.fillRect(r, row % 2 ? Qt::red : Qt::blue);
    };
    g->show();
    // Grabbing renders the widget, which runs the paint and so the handler.
    g->grab(); // paints
    ASSERT_GE(drawn.size(), 5u);
    EXPECT_EQ(drawn[0], std::make_pair(0, QRect(0, 0, 326, 61)));
    // This assumes the cells are drawn in row order: the fifth cell drawn is row 4, whose top is 4
    // * 61 = 244.
    EXPECT_EQ(drawn[4].second.top(), 244);
    // y = 70 lies in row 1 (61 to 121), an odd row, so it is red.
    EXPECT_EQ(g->Canvas().pixel(5, 70), QColor(Qt::red).rgb());

    // Drawing on the canvas outside a paint shows without redrawing cells.
    drawn.clear();
    // DrawOnCanvas paints straight onto the grid's canvas; OnDrawCell is not called, so nothing is
    // recorded.
    g->DrawOnCanvas([](QPainter& p) { p.fillRect(QRect(10, 23, 13, 13), Qt::green); });
    EXPECT_TRUE(drawn.empty());
    EXPECT_EQ(g->Canvas().pixel(12, 25), QColor(Qt::green).rgb());
    g->grab();
    EXPECT_EQ(g->Canvas().pixel(12, 25), QColor(Qt::green).rgb()) << "kept until the grid is invalidated";
    g->Invalidate();
    g->grab();
    // After Invalidate the cells are drawn again, and (12, 25) lies in row 0, an even row, so the
    // handler's blue replaces the green.
    EXPECT_EQ(g->Canvas().pixel(12, 25), QColor(Qt::blue).rgb());
}

TEST(Label, AutoSizeFollowsTheTextAndWordWrapKeepsTheWidth)
{
    TLabel label(nullptr, "Last scan:");
    label.SetFont(MakeFont("DejaVu Sans", 13, true));
    const QFontMetrics fm(label.font());
    // A label that sizes itself takes exactly the single-line size of its caption in its font, and
    // follows each new caption.
    EXPECT_EQ(label.size(), fm.size(Qt::TextSingleLine, "Last scan:"));
    label.SetCaption("Fragmented files found, total:");
    EXPECT_EQ(label.size(), fm.size(Qt::TextSingleLine, "Fragmented files found, total:"));

    TLabel wrapped(nullptr);
    wrapped.SetWordWrap(true);
    // With word wrap on, the bounds fix the width at 120; only the height is expected to grow to
    // hold the wrapped lines.
    wrapped.SetBounds(0, 0, 120, 10);
    wrapped.SetCaption("Click Scan Now to automatically check your drives for fragmented files");
    EXPECT_EQ(wrapped.width(), 120);
    // The 6-pixel slack allows for three lines measured in the font of the first label.
    EXPECT_GE(wrapped.height(), 3 * fm.height() - 6) << "several lines";
}

// A text that does not fit its place is drawn smaller, down to the floor,
// and then cut with an ellipsis; one that fits is left alone.
TEST(TextFit, ShrinksToTheFloorThenCutsWithAnEllipsis)
{
    const QFont font = MakeFont("DejaVu Sans", 13);
    const QString date = "keskiviikkona, syyskuuta 30, 2026 20.58.58";
    const int full = QFontMetrics(font).horizontalAdvance(date);
    const int height = QFontMetrics(font).height();
    // The floor for fonts of 13 and 28 is 10 and 21.
    EXPECT_EQ(FitFloorPixelSize(font), 10);
    EXPECT_EQ(FitFloorPixelSize(MakeFont("DejaVu Sans", 28)), 21);
    EXPECT_EQ(FitFloorPixelSize(MakeFont("DejaVu Sans", 8)), 8) << "a small font is not made larger";
    struct Case {
        const char* what;
        QSize place;
        bool smaller, cut;
    } cases[] = {
        {"fits", {full, height}, false, false},
        {"a little too narrow", {full * 9 / 10, 40}, true, false},
        {"too low for the descenders", {full + 20, height - 2}, true, false},
        {"far too narrow", {full / 3, 40}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TFittedText fit = FitText(font, date, c.place);
        const QFontMetrics fm(fit.font);
        EXPECT_LE(fm.horizontalAdvance(fit.text), c.place.width());
        EXPECT_LE(fm.height(), c.place.height());
        // A pixel size below the starting 13 shows that the font was made smaller.
        EXPECT_EQ(QFontInfo(fit.font).pixelSize() < 13, c.smaller);
        // The fitted font never goes below the floor of 10 found above.
        EXPECT_GE(QFontInfo(fit.font).pixelSize(), 10);
        EXPECT_EQ(fit.text != date, c.cut) << fit.text.toStdString();
        if (c.cut) {
            EXPECT_TRUE(fit.text.endsWith(QChar(0x2026)));
            // chopped(1) drops the ellipsis; what is left must be the start of the original text.
            EXPECT_TRUE(date.startsWith(fit.text.chopped(1))) << "the start of the text is kept";
        }
    }
    // Wrapped text is cut after a whole word when its lines run out.
    const QString hint = "Click to begin the defragmentation of every ticked drive now:";
    // The last argument turns on wrapping: 155 pixels wide and two lines high.
    const TFittedText wrapped = FitText(font, hint, QSize(155, 2 * height), true);
    EXPECT_TRUE(wrapped.text.endsWith(QChar(0x2026)));
    // The kept part is followed by a space in the original, so the cut falls after a whole word.
    EXPECT_TRUE(hint.startsWith(wrapped.text.chopped(1) + " ")) << wrapped.text.toStdString();
    // The wrapped text is measured in a box 1000 pixels high, so its real height shows, and that
    // height must fit in the two lines.
    EXPECT_LE(QFontMetrics(wrapped.font)
                  .boundingRect(QRect(0, 0, 155, 1000), Qt::TextWordWrap, wrapped.text)
                  .height(),
              2 * height);
}

// A label draws its caption fitted to its place: the caption itself stays.
TEST(Label, DrawsItsCaptionFittedIntoItsPlace)
{
    TLabel fixed(nullptr, "High");
    fixed.SetFont(MakeFont("DejaVu Sans", 28));
    // The label keeps its fixed bounds of 155 x 28 rather than sizing itself; the caption must
    // then fit into them.
    fixed.SetAutoSize(false);
    fixed.SetBounds(0, 0, 155, 28);
    EXPECT_EQ(fixed.text(), "High");
    // The fitted font's line height must fit in the 28-pixel height.
    EXPECT_LE(QFontMetrics(fixed.FittedFont()).height(), 28) << "the descender of the g is not cut";
    EXPECT_EQ(fixed.FittedText(), "High");

    TLabel grown(nullptr, "Mittwoch, 30. September 2026 20:58:58");
    grown.SetFont(MakeFont("DejaVu Sans", 13));
    // The self-sizing label grows with its caption but stops at 190 pixels; from there the caption
    // is fitted instead.
    grown.SetMaxWidth(190);
    EXPECT_LE(grown.width(), 190) << "a self-sizing label stops at its place";
    EXPECT_LE(QFontMetrics(grown.FittedFont()).horizontalAdvance(grown.FittedText()), grown.width());
    EXPECT_LE(QFontMetrics(grown.FittedFont()).height(), grown.height());
    grown.SetCaption("Undefined");
    // Once the caption fits, the fitted font is the label's own font.
    EXPECT_EQ(grown.FittedFont(), grown.font()) << "a short text is drawn at the label's font";
    EXPECT_LT(grown.width(), 190);

    // Too long for the place even at the floor: cut, at the floor's size.
    fixed.SetCaption("Medium rare and well done");
    EXPECT_EQ(fixed.text(), "Medium rare and well done");
    EXPECT_TRUE(fixed.FittedText().endsWith(QChar(0x2026))) << fixed.FittedText().toStdString();
    // 21 is the floor for a 28 font checked above; at that size the caption still does not fit, so
    // it is also cut.
    EXPECT_EQ(QFontInfo(fixed.FittedFont()).pixelSize(), 21);
}

TEST(Edit, PasswordEchoesStars)
{
    TEdit edit(nullptr);
    edit.SetPasswordChar(u'*');
    edit.SetText("secret");
    EXPECT_EQ(edit.echoMode(), QLineEdit::Password);
    // The widget's style reports '*' as the password character for this edit.
    EXPECT_EQ(edit.style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, &edit), int(u'*'));
    EXPECT_EQ(edit.Text(), "secret");
    // The edit is expected to have no frame.
    EXPECT_FALSE(edit.hasFrame());
}

TEST(PageControl, OneSheetAtATimeSwitchedByCode)
{
    TPageControl pages(nullptr);
    // Each sheet is given the page control as parent and is counted as one of its pages; the first
    // one created is the active page.
    auto* a = new TTabSheet(&pages, "Summary");
    auto* b = new TTabSheet(&pages, "ScanProg");
    pages.show();
    EXPECT_EQ(pages.PageCount(), 2);
    EXPECT_EQ(pages.ActivePage(), a);
    pages.SetActivePageIndex(1);
    EXPECT_EQ(pages.ActivePage(), b);
    EXPECT_TRUE(b->isVisible());
    EXPECT_FALSE(a->isVisible());
    // With two pages, index 5 does not exist, so the active page stays at index 1.
    pages.SetActivePageIndex(5);
    EXPECT_EQ(pages.ActivePageIndex(), 1) << "an index out of range is ignored";
    EXPECT_EQ(b->Caption(), "ScanProg");
}
