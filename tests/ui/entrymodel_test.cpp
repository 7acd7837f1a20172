/*
 * Tests for ui::EntryModel: rows keep their bytes exactly, out-of-range indices are rejected, bulk
 * appends raise one rowsInserted, rows viewing a shared byte block outlive its reader, swaps raise
 * dataChanged per row, and rows display on one line. Each test gets a fresh model watched by
 * testing_support::CheckedModel, and Rows() reads every row back as strings for whole-model
 * comparisons.
 */
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "support/checked_model.h"
#include "support/controls.h"
#include "support/rows.h"
#include "ui/entrymodel.h"

namespace {

class EntryModelTest : public ::testing::Test
{
protected:
    ui::EntryModel model;
    // Declared after model, so it is built after the model and destroyed before it.
    testing_support::CheckedModel checked{&model};

    std::vector<std::string> Rows() const { return testing_support::Strings(model.Rows()); }
};

TEST_F(EntryModelTest, KeepsEveryRowsBytesExactly)
{
    // Bytes that no decoder would give back unchanged.
    const std::string odd = "\xFF\xFE\x80\x81" "a\r\n\x94\x39";
    EXPECT_EQ(model.AppendRow(), 0);
    EXPECT_TRUE(model.SetRowText(0, odd));
    EXPECT_EQ(model.RowText(0), odd);
    // Reads past either end give an empty string, and a write past the end fails without adding a
    // row.
    EXPECT_EQ(model.RowText(1), "");
    EXPECT_EQ(model.RowText(-1), "");
    EXPECT_FALSE(model.SetRowText(1, "x"));
}

TEST_F(EntryModelTest, AppendsManyRowsInOneInsert)
{
    testing_support::AppendRows(model, {"a", "b"});
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    testing_support::AppendRows(model, {"c", "d", "e"});
    ASSERT_EQ(inserted.count(), 1);
    // The signal's arguments are parent, first and last, so the three new rows are 2 through 4,
    // after the two already there.
    EXPECT_EQ(inserted.at(0).at(1).toInt(), 2);
    EXPECT_EQ(inserted.at(0).at(2).toInt(), 4);
    EXPECT_EQ(Rows(), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
}

// Rows of a folder file are views into its bytes; the model keeps the bytes
// alive and gives a row its own copy when it is set, even from itself.
TEST_F(EntryModelTest, RowsReadFromAFileOutliveTheReader)
{
    {
        auto bytes = std::make_shared<std::string>("alphabetagamma");
        const std::string_view all(*bytes);
        model.AppendRows(bytes, {all.substr(0, 5), all.substr(5, 4), all.substr(9)});
    }
    EXPECT_EQ(Rows(), (std::vector<std::string>{"alpha", "beta", "gamma"}));
    // The new text is a view into the row's own current bytes, so the row must copy it before
    // releasing them.
    EXPECT_TRUE(model.SetRowText(0, model.RowText(0).substr(1)));
    EXPECT_TRUE(model.SetRowText(1, model.RowText(0)));
    // Setting a row to its own text must leave it unchanged.
    EXPECT_TRUE(model.SetRowText(0, model.RowText(0)));
    EXPECT_TRUE(model.SetRowText(2, ""));
    EXPECT_EQ(Rows(), (std::vector<std::string>{"lpha", "lpha", ""}));
    EXPECT_TRUE(model.DeleteRow(0));
    EXPECT_EQ(Rows(), (std::vector<std::string>{"lpha", ""}));
}

// A row swapped keeps its bytes, a view into a file's block or its own copy:
// setting or deleting it afterwards frees what it owned, and nothing else.
TEST_F(EntryModelTest, SwapsRowsWithTheirBytes)
{
    testing_support::AppendRows(model, {"from the file", "second"});
    EXPECT_TRUE(model.SetRowText(1, "set later"));
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    EXPECT_TRUE(model.SwapRows(0, 1));
    EXPECT_EQ(Rows(), (std::vector<std::string>{"set later", "from the file"}));
    // One dataChanged for each swapped row, the lower index first.
    ASSERT_EQ(changed.count(), 2);
    EXPECT_EQ(changed.at(0).at(0).toModelIndex().row(), 0);
    EXPECT_EQ(changed.at(1).at(0).toModelIndex().row(), 1);

    EXPECT_FALSE(model.SwapRows(1, 2));
    EXPECT_FALSE(model.SwapRows(-1, 0));
    EXPECT_TRUE(model.SwapRows(1, 1));
    // Row 0 takes its own copy of row 1's text, so deleting row 1 afterwards leaves row 0 intact.
    EXPECT_TRUE(model.SetRowText(0, model.RowText(1)));
    EXPECT_TRUE(model.DeleteRow(1));
    EXPECT_EQ(Rows(), (std::vector<std::string>{"from the file"}));
}

TEST_F(EntryModelTest, DeletesAndClears)
{
    testing_support::AppendRows(model, {"a", "b", "c"});
    EXPECT_TRUE(model.DeleteRow(1));
    // After the first delete only rows 0 and 1 remain.
    EXPECT_FALSE(model.DeleteRow(2));
    EXPECT_FALSE(model.DeleteRow(-1));
    EXPECT_EQ(Rows(), (std::vector<std::string>{"a", "c"}));
    model.ClearRows();
    EXPECT_EQ(model.rowCount(), 0);
}

TEST_F(EntryModelTest, ShowsAMultiLineEntryOnOneLine)
{
    testing_support::AppendRows(model, {"one\r\ntwo\nthree\rfour", "\xB3\xA3\x80"});
    // CR LF, lone LF and lone CR each show as a single space.
    EXPECT_EQ(model.data(model.index(0, 0)).toString(), QStringLiteral("one two three four"));
    EXPECT_EQ(model.data(model.index(1, 0)).toString(), QStringLiteral("常€"));
    EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("内容"));
    EXPECT_FALSE(model.flags(model.index(0, 0)) & Qt::ItemIsEditable);
}

}  // namespace
