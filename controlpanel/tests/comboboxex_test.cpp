// The combo box with marked items: the keyboard of the closed box and of its popup, and the marks.
#include <QApplication>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "comboboxex.h"
#include "qtwin/testing.h"

namespace {

using jmdcpl::QComboBoxEx;

// Drives a shown four-item combo box with simulated keys and checks the selection, the change
// signals and the marks. Every test starts from a fresh box with item 0 current, so the indexes 0
// to 3 refer to the list filled in the set-up. A mark is the number 1 in the item's Qt::UserRole
// data, and the box's font is bold while the current item carries one.
struct ComboBoxEx : ::testing::Test {
    QComboBoxEx combo;
    void SetUp() override
    {
        combo.addItems({QStringLiteral("Internal"), QStringLiteral("Word Clock"), QStringLiteral("S/PDIF"), QStringLiteral("ADAT")});
        combo.setCurrentIndex(0);
        combo.show();
        qtwin::testing::processEvents();
    }
};

TEST_F(ComboBoxEx, PageKeysSelectTheFirstAndTheLastItem)
{
    // Attached after the set-up has chosen item 0, so the count holds the key presses alone.
    QSignalSpy changes(&combo, &QComboBox::currentIndexChanged);
    QTest::keyClick(&combo, Qt::Key_PageDown);
    EXPECT_EQ(combo.currentIndex(), 3);
    EXPECT_EQ(changes.count(), 1);
    QTest::keyClick(&combo, Qt::Key_PageDown);
    EXPECT_EQ(changes.count(), 1) << "already the last";
    QTest::keyClick(&combo, Qt::Key_PageUp);
    EXPECT_EQ(combo.currentIndex(), 0);
    EXPECT_EQ(changes.count(), 2);
}

TEST_F(ComboBoxEx, AMarkedCurrentItemMakesTheBoxBold)
{
    combo.setCurrentIndex(2);
    EXPECT_FALSE(combo.font().bold());
    EXPECT_TRUE(combo.SetItemMarked(2, true));
    EXPECT_TRUE(combo.font().bold());
    EXPECT_EQ(combo.itemData(2, Qt::UserRole).toInt(), 1);
    combo.setCurrentIndex(1);
    EXPECT_FALSE(combo.font().bold()) << "the current item is not marked";
    combo.setCurrentIndex(2);
    EXPECT_TRUE(combo.font().bold());
    EXPECT_TRUE(combo.SetItemMarked(2, false));
    EXPECT_FALSE(combo.font().bold());
    EXPECT_EQ(combo.itemData(2, Qt::UserRole).toInt(), 0);

    EXPECT_FALSE(combo.SetItemMarked(4, true)) << "the index equals the item count";
    EXPECT_FALSE(combo.SetItemMarked(-1, true));
    EXPECT_EQ(combo.count(), 4);
    // Item 2 was unmarked above, so a 1 found here could come just from the two refused calls.
    for (int i = 0; i < 4; ++i) EXPECT_NE(combo.itemData(i, Qt::UserRole).toInt(), 1);
}

TEST_F(ComboBoxEx, AltUpInTheOpenPopupClosesItAndSelectsTheHighlightedRow)
{
    QTest::keyClick(&combo, Qt::Key_Up, Qt::AltModifier);  // opens the popup
    qtwin::testing::processEvents();
    QAbstractItemView* view = combo.view();
    ASSERT_TRUE(view->isVisible());
    // Highlights row 2 without selecting it: the box keeps item 0 until Alt+Up, so the spy counts
    // one change.
    view->setCurrentIndex(combo.model()->index(2, 0));
    QSignalSpy changes(&combo, &QComboBox::currentIndexChanged);
    QTest::keyClick(view, Qt::Key_Up, Qt::AltModifier);
    qtwin::testing::processEvents();
    EXPECT_FALSE(view->isVisible());
    EXPECT_EQ(combo.currentIndex(), 2);
    EXPECT_EQ(changes.count(), 1);
}

TEST_F(ComboBoxEx, ControlUpAndDownInThePopupGoToTheEnds)
{
    combo.showPopup();
    qtwin::testing::processEvents();
    QAbstractItemView* view = combo.view();
    // Row 1 is neither end, so both jumps are visible.
    view->setCurrentIndex(combo.model()->index(1, 0));
    QTest::keyClick(view, Qt::Key_Down, Qt::ControlModifier);
    EXPECT_EQ(view->currentIndex().row(), 3);
    QTest::keyClick(view, Qt::Key_Up, Qt::ControlModifier);
    EXPECT_EQ(view->currentIndex().row(), 0);
    combo.hidePopup();
}

}  // namespace
