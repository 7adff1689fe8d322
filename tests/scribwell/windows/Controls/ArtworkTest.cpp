/*
 * Checks drawn artwork by its pixels and its SVG text rather than against stored pictures. The
 * census helper sorts an image's pixels into clear and drawn, and the logo, microphone and symbol
 * tests read its counts. The desktop icon is compared with the logo twice: as text against what
 * VeskLogo::source gives, then as pixels after scaling. The plan tag is a widget, so its test
 * reads the label's text and the size hints instead.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QLabel>

#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/windows/Controls/PlanTag.h"
#include "scribwell/windows/Controls/Symbols.h"
#include "scribwell/windows/Controls/VeskLogo.h"

using namespace scribwell;

namespace {
// Counts pixels by what they are: clear, or drawn (and how many of those
// are not the expected colour).
struct Census {
    // clear and drawn add up to the pixel count; other is a part of drawn.
    int clear = 0, drawn = 0, other = 0;
};
Census census(const QImage& image, const QColor& expected) {
    Census c;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            QColor p = image.pixelColor(x, y);
            if (p.alpha() == 0) {
                ++c.clear;
                continue;
            }
            ++c.drawn;
            // Half-transparent edge pixels count as drawn, but their colour is not compared, as a
            // premultiplied image can round it. With red expected, an opaque black pixel raises
            // both drawn and other, a faint one drawn alone.
            if (p.alpha() == 255 && p.rgb() != expected.rgb()) ++c.other;
        }
    return c;
}
}  // namespace

TEST(VeskLogo, TemplateCropsAndScalesTheMark) {
    QByteArray svg = VeskLogo::source(12, 18, {12});
    EXPECT_TRUE(svg.startsWith("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"18\" height=\"24\" viewBox=\"12 0 18 24\">"));
    EXPECT_EQ(svg.count("<rect"), 1);
    EXPECT_EQ(VeskLogo::source(0, 30, VeskLogo::fullBars()).count("<rect"), 3);
    EXPECT_TRUE(svg.contains("fill-rule=\"evenodd\""));
    EXPECT_TRUE(VeskLogo::source(0.5, 30, {}).contains("viewBox=\"0.5 0 30 24\""));

    QImage a = VeskLogo::image(14);
    QImage b = VeskLogo::image(14);
    EXPECT_EQ(a.height(), 14);
    // The 18 by 24 crop at height 14 is 10.5 wide, which qRound takes up to 11.
    EXPECT_EQ(a.width(), qRound(14.0 * 18 / 24));
    b.fill(Qt::red);  // copies are independent
    EXPECT_NE(a.pixelColor(0, 0), QColor(Qt::red));
    EXPECT_GT(census(a, Qt::black).drawn, 0);
    EXPECT_TRUE(VeskLogo::scaled("not svg", 14).isNull());
    EXPECT_TRUE(VeskLogo::scaled(svg, 0).isNull());
}

// The desktop entry names the program's own icon, which is its mark: the
// same outline and bars, drawn white on a dark tile.
TEST(VeskLogo, TheDesktopEntrysIconIsTheMark) {
    QFile entry(QStringLiteral(DESKTOP_ENTRY));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    // Splitting into lines makes contains match a whole line, so a longer icon name would fail.
    EXPECT_TRUE(entry.readAll().split('\n').contains("Icon=scribwell"));
    QFile icon(QStringLiteral(APP_ICON));
    ASSERT_TRUE(icon.open(QIODevice::ReadOnly));
    const QByteArray svg = icon.readAll();
    EXPECT_EQ(QFileInfo(icon).fileName(), QStringLiteral("scribwell.svg"));
    const QByteArray mark = VeskLogo::source(0, VeskLogo::fullWidth, VeskLogo::fullBars());
    const qsizetype d = mark.indexOf(" d=\"");
    ASSERT_GE(d, 0);
    // The attribute's opening takes four characters, so the search from d + 4 finds its closing
    // quote and the + 1 keeps it. With both quotes in the match, the whole outline must agree, not
    // just its beginning.
    EXPECT_TRUE(svg.contains(mark.mid(d, mark.indexOf('"', d + 4) - d + 1))) << svg.toStdString();
    for (const auto x : VeskLogo::fullBars())
        EXPECT_TRUE(svg.contains("<rect x=\"" + QByteArray::number(x) + "\" y=\"7\" width=\"3\" height=\"10\"/>")) << x;
    const QImage drawn = VeskLogo::scaled(svg, 48);
    ASSERT_FALSE(drawn.isNull());
    EXPECT_EQ(drawn.size(), QSize(48, 48));
    EXPECT_EQ(drawn.pixelColor(8, 24).rgb(), QColor(Qt::white).rgb());  // in the first bar
    EXPECT_EQ(drawn.pixelColor(24, 3).rgb(), QColor("#1c1c1e").rgb());   // the tile above the mark
}

TEST(MicGlyph, IsBlackForTintingOrStrokedInAColour) {
    QImage plain = MicGlyph::image(22);
    EXPECT_EQ(plain.size(), QSize(22, 22));
    Census black = census(plain, Qt::black);
    EXPECT_GT(black.drawn, 20);
    EXPECT_EQ(black.other, 0);

    QColor red(0xd9, 0x2d, 0x20);
    QImage coloured = MicGlyph::image(22, red);
    EXPECT_EQ(coloured.size(), QSize(22, 22));
    Census strokes = census(coloured, red);
    EXPECT_EQ(strokes.drawn, black.drawn);  // only the strokes took the colour
    EXPECT_EQ(strokes.other, 0);
    EXPECT_EQ(coloured.pixelColor(0, 0).alpha(), 0);
}

TEST(Symbols, EveryNamedSymbolDraws) {
    for (const QString& name : Symbols::names()) {
        QImage image = Symbols::image(name, 18);
        ASSERT_FALSE(image.isNull()) << name.toStdString();
        EXPECT_GT(census(image, Qt::black).drawn, 10) << name.toStdString();
    }
    EXPECT_TRUE(Symbols::image("no.such.symbol", 18).isNull());
    QImage tinted = Symbols::tinted(Symbols::image("stop.fill", 18), QColor(0, 0, 255));
    // QColor's comparison takes in the alpha, so the middle must be opaque blue.
    EXPECT_EQ(tinted.pixelColor(9, 9), QColor(0, 0, 255));
    EXPECT_EQ(tinted.pixelColor(0, 0).alpha(), 0);
}

TEST(PlanTag, ShowsBetaInTheInterfaceLanguage) {
    // The scope lasts to the end of the test, so the tag is both built and read in Russian.
    interface_language::Scope russian(InterfaceLanguage::russian);
    std::unique_ptr<QWidget> tag(planTag(AppPlan{}));
    EXPECT_EQ(tag->objectName(), "plan.tag");
    auto* label = tag->findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), "Бета");
    EXPECT_EQ(tag->sizeHint().height(), label->sizeHint().height() + 4);
}
