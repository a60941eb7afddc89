// Popup menus: items with their states and columns, layout by the alignment flags, and the answers
// of the menu script (command, cancel, posted WM_COMMAND).
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "jmwin32/testing.h"
#include "sim/machine.h"

namespace {

namespace testing = jmwin32::testing;

// Filled by ownerProc, which has no access to the fixture. SetUp clears it after creating the
// owner.
std::vector<UINT> gOwnerSeen;

LRESULT CALLBACK ownerProc(HWND h, UINT m, WPARAM w, LPARAM l)
{
    // Only messages that reach the procedure are logged. A posted WM_COMMAND that a test peeks
    // without dispatching does not appear here.
    if (m == WM_INITMENUPOPUP || m == WM_COMMAND) gOwnerSeen.push_back(m);
    return DefWindowProcW(h, m, w, l);
}

struct Menus : ::testing::Test {
    sim::Machine machine;
    sim::ProcessScope scope{machine.createProcess(u"menus_test.exe")};
    HWND owner = nullptr;
    std::vector<testing::Popup> shown;

    void SetUp() override
    {
        WNDCLASSW c{};
        c.lpfnWndProc = ownerProc;
        c.lpszClassName = u"JmMenuOwner";
        RegisterClassW(&c);
        owner = CreateWindowExW(0, u"JmMenuOwner", u"", WS_POPUP | WS_VISIBLE, 100, 100, 200, 100, nullptr, nullptr, nullptr, nullptr);
        gOwnerSeen.clear();
    }
    void TearDown() override
    {
        // The script captures the fixture by pointer, so it must be gone before the fixture is.
        testing::setMenuScript({});
        DestroyWindow(owner);
    }
    // A script that records each popup and answers command.
    void answer(UINT command)
    {
        // A later call replaces the script but leaves shown as it is, so a test that tracks
        // several menus clears shown itself.
        testing::setMenuScript([this, command](const testing::Popup& p) {
            shown.push_back(p);
            return command;
        });
    }
    // Items inserted by position as the plug-ins' menu does: id 20000 + i, a column every rows items.
    HMENU build(const std::vector<std::u16string>& texts, int rows, int checked = -1, int grayed = -1)
    {
        HMENU m = CreatePopupMenu();
        for (int i = 0; i < static_cast<int>(texts.size()); ++i) {
            MENUITEMINFOW mi{};
            mi.cbSize = sizeof mi;
            mi.fMask = MIIM_ID | MIIM_STATE | MIIM_FTYPE;
            mi.wID = 20000 + static_cast<UINT>(i);
            // The defaults of -1 match no index, so no item is checked or greyed unless asked for.
            mi.fState = (i == checked ? MFS_CHECKED : 0) | (i == grayed ? MFS_GRAYED : 0);
            // A break starts a new column at its item: with rows = 4, items 4 and 8. With rows = 0
            // everything stays in one column, and testing rows first also avoids a division by
            // zero.
            mi.fType = MFT_STRING | (rows && i > 0 && i % rows == 0 ? MFT_MENUBREAK : 0);
            // A copy, because dwTypeData takes a writable pointer. It stays alive until the
            // insertion below has returned.
            std::u16string text = texts[static_cast<std::size_t>(i)];
            // Without MIIM_STRING the item goes in with no text at all, which is not the same
            // request as an empty string.
            if (!text.empty()) {
                mi.fMask |= MIIM_STRING;
                mi.dwTypeData = text.data();
            }
            EXPECT_TRUE(InsertMenuItemW(m, static_cast<UINT>(i), TRUE, &mi));
        }
        return m;
    }
};

TEST_F(Menus, ColumnsStatesAndTextsReachTheScript)
{
    std::vector<std::u16string> texts = {u"A && B", u"", u"Two", u"Three", u"Four", u"5", u"6", u"7", u"8", u"nine"};
    HMENU m = build(texts, 4, 2, 3);
    EXPECT_EQ(GetMenuItemCount(m), 10);
    answer(20005);
    EXPECT_EQ(TrackPopupMenu(m, TPM_RETURNCMD | TPM_LEFTALIGN, 300, 200, 0, owner, nullptr), 20005);
    ASSERT_EQ(shown.size(), 1u);
    const testing::Popup& p = shown[0];
    EXPECT_EQ(p.columns, 3);
    // Ten items with a break every four give items 0 to 3, 4 to 7, and 8 and 9.
    std::vector<int> perColumn(3);
    for (const auto& item : p.items) ++perColumn[static_cast<std::size_t>(item.column)];
    EXPECT_EQ(perColumn, (std::vector<int>{4, 4, 2}));
    EXPECT_EQ(p.items[0].text, u"A && B");
    EXPECT_EQ(p.items[1].text, u"") << "inserted without a text";
    EXPECT_TRUE(p.items[2].checked);
    EXPECT_FALSE(p.items[2].grayed);
    EXPECT_TRUE(p.items[3].grayed);
    EXPECT_EQ(p.items[9].id, 20009u);
    // Layout: 20-pixel rows, columns side by side, the left edge at the point.
    EXPECT_EQ(p.rect.left, 300);
    EXPECT_EQ(p.rect.top, 200);
    // The tallest column has four rows: 200 + 4 * 20 = 280.
    EXPECT_EQ(p.rect.bottom, 280);
    EXPECT_EQ(p.items[4].rect.left, p.items[0].rect.right);
    EXPECT_EQ(p.items[4].rect.top, 200);
    EXPECT_EQ(p.items[9].rect.right, p.rect.right);
    // The width is 40 pixels plus 8 for each character. "A && B" counts as six, both ampersands
    // included, which makes 88.
    EXPECT_EQ(p.items[0].rect.right - p.items[0].rect.left, 40 + 8 * 6) << "the longest text of the column";
    // With TPM_RETURNCMD the choice comes back as the result only, so the owner sees no
    // WM_COMMAND.
    EXPECT_EQ(gOwnerSeen, (std::vector<UINT>{WM_INITMENUPOPUP}));
    EXPECT_TRUE(DestroyMenu(m));
    EXPECT_FALSE(IsMenu(m));
}

TEST_F(Menus, AlignmentsCommandsAndCancels)
{
    HMENU m = build({u"one", u"two", u"three"}, 0, -1, 1);
    // The menu is 40 + 8 * 5 = 80 wide and 3 * 20 = 60 high. Centred on x = 500 its left edge is
    // 460; bottom-aligned at y = 300 its top is 240. At (1900, 1070) it would leave the screen, so
    // it moves back to (1840, 1020).
    struct Case {
        UINT flags;
        int x, y;
        UINT choose;
        BOOL result;
        LONG left, top;
    } cases[] = {
        {TPM_RETURNCMD | TPM_CENTERALIGN, 500, 300, 20000, 20000, 500 - (40 + 8 * 5) / 2, 300},
        {TPM_RETURNCMD | TPM_RIGHTALIGN | TPM_BOTTOMALIGN, 500, 300, 20002, 20002, 500 - 80, 300 - 60},
        {TPM_RETURNCMD | TPM_VCENTERALIGN, 10, 300, 0, 0, 10, 270},
        {TPM_RETURNCMD, 1900, 1070, 20001, 0, 1920 - 80, 1080 - 60},  // greyed: no command; kept on the screen
        {TPM_RETURNCMD, -50, -50, 4242, 0, 0, 0},                     // not in the menu
    };
    for (const Case& c : cases) {
        shown.clear();
        answer(c.choose);
        EXPECT_EQ(TrackPopupMenuEx(m, c.flags, c.x, c.y, owner, nullptr), c.result);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].rect.left, c.left) << c.flags;
        EXPECT_EQ(shown[0].rect.top, c.top) << c.flags;
        // The script sees the requested point unchanged, even where the rectangle was moved to fit
        // the screen.
        EXPECT_EQ(shown[0].point.x, c.x);
    }

    // Without TPM_RETURNCMD the command is posted to the owner.
    gOwnerSeen.clear();
    answer(20002);
    // Without TPM_RETURNCMD the result is TRUE instead of the id, and TPM_NONOTIFY does not hold
    // back the posted command.
    EXPECT_EQ(TrackPopupMenu(m, TPM_NONOTIFY, 0, 0, 0, owner, nullptr), TRUE);
    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, owner, WM_COMMAND, WM_COMMAND, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 20002u);
    // An answer of 0 means cancelled: the call returns FALSE and nothing is queued for the owner.
    answer(0);
    EXPECT_EQ(TrackPopupMenu(m, 0, 0, 0, 0, owner, nullptr), FALSE);
    EXPECT_FALSE(PeekMessageW(&msg, owner, WM_COMMAND, WM_COMMAND, PM_REMOVE));
    testing::setMenuScript({});
    EXPECT_EQ(TrackPopupMenu(m, TPM_RETURNCMD, 0, 0, 0, owner, nullptr), 0) << "no script: cancelled";
    DestroyMenu(m);
}

TEST_F(Menus, AppendedItemsAndBadHandles)
{
    HMENU m = CreatePopupMenu();
    EXPECT_TRUE(AppendMenuW(m, MF_STRING | MF_CHECKED, 7, u"Seven"));
    EXPECT_TRUE(AppendMenuW(m, MF_SEPARATOR, 0, nullptr));
    EXPECT_TRUE(AppendMenuA(m, MF_STRING | MF_MENUBARBREAK | MF_GRAYED, 8, "Eight"));
    answer(0);
    // The call is needed even though its result is 0, since tracking is what hands the items and
    // their layout to the script.
    EXPECT_EQ(TrackPopupMenu(m, TPM_RETURNCMD, 0, 0, 0, owner, nullptr), 0);
    ASSERT_EQ(shown.size(), 1u);
    ASSERT_EQ(shown[0].items.size(), 3u);
    EXPECT_TRUE(shown[0].items[0].checked);
    EXPECT_TRUE(shown[0].items[1].separator);
    // A separator takes 9 pixels, not the 20 of a text row.
    EXPECT_EQ(shown[0].items[1].rect.bottom - shown[0].items[1].rect.top, 9);
    EXPECT_EQ(shown[0].items[2].text, u"Eight");
    // MF_MENUBARBREAK starts a new column just as MFT_MENUBREAK does in build().
    EXPECT_EQ(shown[0].items[2].column, 1);
    EXPECT_TRUE(shown[0].items[2].grayed);
    DestroyMenu(m);

    // Each call reports the destroyed handle in its own way: FALSE, a count of -1, or command 0.
    HMENU gone = m;
    EXPECT_FALSE(DestroyMenu(gone));
    EXPECT_FALSE(AppendMenuW(gone, MF_STRING, 1, u"x"));
    EXPECT_EQ(GetMenuItemCount(gone), -1);
    EXPECT_EQ(TrackPopupMenu(gone, TPM_RETURNCMD, 0, 0, 0, owner, nullptr), 0);
    HMENU fresh = CreatePopupMenu();
    EXPECT_EQ(TrackPopupMenu(fresh, TPM_RETURNCMD, 0, 0, 0, nullptr, nullptr), 0) << "no owner";
    // cbSize is left at 0, and the insertion is refused because of it.
    MENUITEMINFOW wrongSize{};
    EXPECT_FALSE(InsertMenuItemW(fresh, 0, TRUE, &wrongSize));
    EXPECT_FALSE(InsertMenuItemW(fresh, 0, TRUE, nullptr));
    DestroyMenu(fresh);
}

}  // namespace
