// Every character an entry may hold is drawn with a glyph of its own, not
// with the box of a character that no face has.
#include <QDir>
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/controls.h"
#include "ui/codec.h"
#include "ui/entrylist.h"

namespace {

// Where a cell of the entry list has ink: the pixels that differ from its
// background, which its last column shows, past the text. Whether the row
// is current or not, the same glyph gives the same mask.
std::vector<bool> Ink(const QImage& cell)
{
    std::vector<bool> ink;
    for (int y = 0; y < cell.height(); ++y) {
        const QRgb background = cell.pixel(cell.width() - 1, y);
        for (int x = 0; x < cell.width(); ++x)
            ink.push_back(cell.pixel(x, y) != background);
    }
    return ink;
}

int Count(const std::vector<bool>& mask)
{
    return static_cast<int>(std::count(mask.begin(), mask.end(), true));
}

int Differing(const std::vector<bool>& a, const std::vector<bool>& b)
{
    int differing = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        differing += a[i] != b[i];
    return differing;
}

// Pixels of a warm yellow, which the text colour (a blue violet) never
// gives, even blended with white at a glyph's edge: an emoji face or hand
// drawn in colour.
int Yellow(const QImage& image)
{
    int yellow = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c(image.pixel(x, y));
            yellow += c.red() > 180 && c.green() > 130 && c.blue() < 100;
        }
    }
    return yellow;
}

struct Sample
{
    const char* what;
    QString characters;
    bool colour;  // drawn in colour, as emoji are
};

// The entry list as the user sees it, with each character in a row of its
// own, and one more row with a private-use character that no face has: the
// box that a character shows without a face for it.
TEST(Fonts, TheEntryListDrawsHangulRareHanAndEmojiWithGlyphs)
{
    const std::vector<Sample> samples{
        {"Hangul", QStringLiteral("한국어"), false},
        {"emoji", QStringLiteral("😀👍🙂"), true},
        {"Han of extension A", QStringLiteral("㐀㑇㒹"), false},
        {"Han of extension B", QStringLiteral("𠀀𠮷𪚥"), false},
    };
    std::vector<std::string> rows{ui::EncodeText(QString::fromUcs4(U"\U000FFFFD", 1))};
    for (const Sample& s : samples) {
        for (const char32_t c : s.characters.toUcs4())
            rows.push_back(ui::EncodeText(QString::fromUcs4(&c, 1)));
    }
    ui::EntryList list;
    testing_support::AppendRows(list, rows);
    list.resize(300, 500);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    const QImage shot = list.grab().toImage().convertToFormat(QImage::Format_RGB32);
    // The start of a row, inside the grid lines, wide enough for one glyph.
    const auto cell = [&](int row) {
        const QRect r = list.visualRect(list.model()->index(row, 0)).adjusted(1, 1, 0, -1);
        return shot.copy(QRect(r.topLeft(), QSize(48, r.height())).translated(list.viewport()->pos()));
    };
    const std::vector<bool> box = Ink(cell(0));
    ASSERT_GT(Count(box), 20) << "no box drawn for a character without a face";

    int row = 1;
    for (const Sample& s : samples) {
        SCOPED_TRACE(s.what);
        for (const char32_t c : s.characters.toUcs4()) {
            SCOPED_TRACE("U+" + QString::number(c, 16).toUpper().toStdString());
            ASSERT_EQ(ui::DecodeText(list.RowText(row)), QString::fromUcs4(&c, 1));
            const QImage drawn = cell(row++);
            const std::vector<bool> ink = Ink(drawn);
            EXPECT_GT(Count(ink), 20);
            // A box would give the very same pixels.
            EXPECT_GT(Differing(ink, box), Count(box) / 3);
            // Some faces have plain outlines of a few emoji.
            if (s.colour) {
                EXPECT_GT(Yellow(drawn), 20);
            }
        }
    }
    if (HasFailure()) {
        const QString saved = QDir::temp().filePath(QStringLiteral("tovrimo-fonts-test.png"));
        shot.save(saved);
        ADD_FAILURE() << "the entry list as drawn is in " << saved.toStdString();
    }
}

}  // namespace
