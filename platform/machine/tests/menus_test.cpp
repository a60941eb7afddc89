// The open popup menus: which item a choice names, and the answer posted to the opener's thread.
#include <gtest/gtest.h>

#include <thread>

#include "sim/machine.h"
#include "sim/menus.h"
#include "sim/messages.h"
#include "sim/text.h"
#include "sim/thread.h"

namespace {

// Each entry is id, flags, text. The checked item can still be chosen, while the separator, the
// greyed item and the submenu cannot.
const std::vector<sim::OpenMenuItem> kItems = {
    {10, 0, u"&Control Panel"},
    {0, sim::kMenuItemSeparator, u""},
    {11, sim::kMenuItemChecked, u"Save && Quit"},
    {12, sim::kMenuItemGrayed, u"Greyed"},
    {13, sim::kMenuItemSubmenu, u"More"},
    {77, 0, u"12"},  // a text that reads as another item's id: the text wins
};

TEST(OpenMenus, AChoiceNamesAnItemByItsTextOrId)
{
    // An item that exists but cannot be chosen gives ERROR_INVALID_PARAMETER, and a choice that
    // matches nothing gives ERROR_NOT_FOUND. "12" shows the order of matching: by id it would hit
    // the greyed item and be refused, but the text of item 77 matches first. "99999999999" does
    // not fit in 32 bits and must not wrap round to some id.
    const struct {
        const char16_t* choice;
        DWORD error;
        UINT command;
    } cases[] = {
        {u"Control Panel", ERROR_SUCCESS, 10},  // the mnemonic's mark is not typed
        {u"&Control Panel", ERROR_SUCCESS, 10},
        {u"control panel", ERROR_SUCCESS, 10},
        {u"10", ERROR_SUCCESS, 10},
        {u"Save & Quit", ERROR_SUCCESS, 11},  // "&&" shows as one "&"
        {u"11", ERROR_SUCCESS, 11},
        {u"12", ERROR_SUCCESS, 77},
        {u"Greyed", ERROR_INVALID_PARAMETER, 0},
        {u"More", ERROR_INVALID_PARAMETER, 0},
        {u"0", ERROR_NOT_FOUND, 0},  // the separator's id names nothing
        {u"", ERROR_NOT_FOUND, 0},
        {u"Exit", ERROR_NOT_FOUND, 0},
        {u"99", ERROR_NOT_FOUND, 0},
        {u"-10", ERROR_NOT_FOUND, 0},
        {u"99999999999", ERROR_NOT_FOUND, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(sim::utf16ToUtf8(c.choice));
        // Starts at a value no item has, so the failing cases prove that the command is reset to 0
        // and not just left alone.
        UINT command = 1234;
        EXPECT_EQ(sim::menuCommandOf(kItems, c.choice, command), c.error);
        EXPECT_EQ(command, c.command);
    }
    // An answer by id is judged by the same rule.
    EXPECT_TRUE(sim::menuAnswerIsChoosable(kItems, 11));
    // In turn the separator's id, the greyed item, the submenu and an id that is not in the list.
    for (UINT command : {0u, 12u, 13u, 99u}) EXPECT_FALSE(sim::menuAnswerIsChoosable(kItems, command)) << command;
}

TEST(OpenMenus, TheLatestMenuIsAnsweredOnItsThreadOnce)
{
    sim::Machine machine;
    sim::OpenMenus& menus = sim::OpenMenus::of(machine);
    sim::OpenMenu chosen;
    UINT command = 0;
    std::string text;
    EXPECT_EQ(menus.answer(u"Control Panel", chosen, command, text), static_cast<DWORD>(ERROR_NOT_FOUND));
    EXPECT_EQ(text, "no popup menu is open");

    // The answer is posted to the thread named in the menu, here the test's own, so that thread
    // gets its queue before the menu opens.
    sim::ensureMessageQueue();
    sim::OpenMenu menu;
    menu.processId = 4;
    menu.threadId = sim::currentThread().id;
    menu.owner = 0x1234;
    menu.items = kItems;
    // The token identifies this opening of the menu, and comes back in the chosen menu and in the
    // posted message's wParam.
    const std::uint64_t token = menus.open(menu);
    ASSERT_EQ(menus.menus().size(), 1u);
    EXPECT_EQ(menus.menus()[0].token, token);

    EXPECT_EQ(menus.answer(u"Exit", chosen, command, text), static_cast<DWORD>(ERROR_NOT_FOUND));
    EXPECT_EQ(text, "the open menu has no item \"Exit\"");
    EXPECT_EQ(menus.answer(u"Greyed", chosen, command, text), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    sim::QueuedMessage m;
    EXPECT_FALSE(sim::getThreadMessage(machine.clock(), 0, 0, 0, true, false, sim::kNever, m));  // a wrong choice posts nothing
    // Wrong choices leave the menu open, so it can still be answered below.
    ASSERT_EQ(menus.menus().size(), 1u);

    // Matching ignores case and takes "&&" as one "&", while the reply text quotes the item's text
    // as it was stored.
    ASSERT_EQ(menus.answer(u"save & quit", chosen, command, text), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(command, 11u);
    EXPECT_EQ(chosen.token, token);
    EXPECT_EQ(text, "chose \"Save && Quit\" (11)");
    ASSERT_TRUE(sim::getThreadMessage(machine.clock(), 0, 0, 0, true, false, sim::kNever, m));
    // The message goes to the thread and not to a window: its window is 0 although the menu's
    // owner is 0x1234.
    EXPECT_EQ(m.message.window, 0u);
    EXPECT_EQ(m.message.message, sim::kPopupAnswerMessage);
    EXPECT_EQ(m.message.wParam, token);
    EXPECT_EQ(m.message.lParam, 11);
    EXPECT_TRUE(menus.menus().empty());  // answered: closed
    EXPECT_EQ(menus.answer(u"10", chosen, command, text), static_cast<DWORD>(ERROR_NOT_FOUND));

    // A menu whose thread has ended is no longer open.
    std::thread gone([&] {
        sim::ensureMessageQueue();
        // A copy of the earlier menu under the new thread's own id, since it is the life of that
        // thread that decides whether the menu counts as open.
        sim::OpenMenu other = menu;
        other.threadId = sim::currentThread().id;
        (void)menus.open(other);
    });
    // The join makes sure the thread has ended before the list is read.
    gone.join();
    EXPECT_TRUE(menus.menus().empty());
    EXPECT_EQ(menus.answer(u"10", chosen, command, text), static_cast<DWORD>(ERROR_NOT_FOUND));
}

}  // namespace
