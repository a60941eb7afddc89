// The popup menus open on the screen and their answers from outside the program.
#include "sim/menus.h"

#include <algorithm>
#include <memory>

#include "sim/messages.h"
#include "sim/text.h"

namespace sim {

namespace {
// The name under which the machine's hardware table keeps its one OpenMenus object.
constexpr const char* kKey = "menus";

// The text as a person reads it: a lone "&" (the mnemonic's mark) dropped, "&&" one "&"; case folded.
std::u16string shown(std::u16string_view text)
{
    std::u16string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'&') {
            // Steps over the second "&" as well, so it is not taken for a mnemonic's mark. Case
            // aside, "R&D && Co" comes out as "RD & Co".
            if (i + 1 < text.size() && text[i + 1] == u'&') out += u'&', ++i;
            continue;
        }
        out += foldCase(text[i]);
    }
    return out;
}

bool choosable(const OpenMenuItem& item)
{
    return !(item.state & (kMenuItemSeparator | kMenuItemGrayed | kMenuItemSubmenu));
}

// A decimal id of up to nine digits; false for anything else.
bool decimal(std::u16string_view s, UINT& out)
{
    // Nine digits make at most 999999999, which fits a 32-bit UINT, so the sum below cannot
    // overflow.
    if (s.empty() || s.size() > 9) return false;
    UINT v = 0;
    for (char16_t c : s) {
        if (c < u'0' || c > u'9') return false;
        v = v * 10 + static_cast<UINT>(c - u'0');
    }
    out = v;
    return true;
}
}  // namespace

// Finds the item by its text first and by its number only if no text matches, so an item labelled
// "12" wins over one whose id is 12. Separators never match. The first match decides: if it is
// greyed or a submenu the result is ERROR_INVALID_PARAMETER, and command stays 0 on either error.
DWORD menuCommandOf(const std::vector<OpenMenuItem>& items, std::u16string_view choice, UINT& command)
{
    command = 0;
    const OpenMenuItem* found = nullptr;
    const std::u16string wanted = foldCase(choice);  // as shown or as written
    if (!wanted.empty())
        for (const OpenMenuItem& item : items)
            if (!(item.state & kMenuItemSeparator) && (shown(item.text) == wanted || foldCase(item.text) == wanted)) {
                found = &item;
                break;
            }
    UINT id = 0;
    if (!found && decimal(choice, id))
        for (const OpenMenuItem& item : items)
            if (!(item.state & kMenuItemSeparator) && item.id == id) {
                found = &item;
                break;
            }
    if (!found) return ERROR_NOT_FOUND;
    if (!choosable(*found)) return ERROR_INVALID_PARAMETER;
    command = found->id;
    return ERROR_SUCCESS;
}

// Zero is refused even if an item carries it. Otherwise one choosable item with the id is enough,
// though others may share it.
bool menuAnswerIsChoosable(const std::vector<OpenMenuItem>& items, UINT command)
{
    return command != 0 && std::any_of(items.begin(), items.end(), [&](const OpenMenuItem& i) { return i.id == command && choosable(i); });
}

// Made on first use and owned by the machine. It is looked up again after attaching, because with
// two racing callers the object kept may be the other one's.
OpenMenus& OpenMenus::of(Machine& machine)
{
    if (auto* menus = dynamic_cast<OpenMenus*>(machine.hardware(kKey))) return *menus;
    (void)machine.attachHardware(kKey, std::make_unique<OpenMenus>());  // one of two racing first uses wins
    return *dynamic_cast<OpenMenus*>(machine.hardware(kKey));
}

std::uint64_t OpenMenus::open(OpenMenu menu)
{
    std::lock_guard<std::mutex> g(m_);
    // The token names this menu from now on, both for close and in the posted answer.
    menu.token = next_++;
    open_.push_back(std::move(menu));
    return open_.back().token;
}

// A token no longer in the list is ignored, as happens when answer has already removed the menu.
void OpenMenus::close(std::uint64_t token)
{
    std::lock_guard<std::mutex> g(m_);
    open_.erase(std::remove_if(open_.begin(), open_.end(), [&](const OpenMenu& m) { return m.token == token; }), open_.end());
}

std::vector<OpenMenu> OpenMenus::menus()
{
    std::lock_guard<std::mutex> g(m_);
    // A menu whose thread has no message queue could never receive an answer, so it is dropped
    // before the list is copied.
    open_.erase(std::remove_if(open_.begin(), open_.end(), [](const OpenMenu& m) { return !threadHasQueue(m.threadId); }), open_.end());
    return open_;
}

// Answers the menu opened last, the innermost one. The choice is posted to the thread that shows
// it, and the menu leaves the list at once. A wrong choice leaves it open for another try; text
// describes the outcome either way.
DWORD OpenMenus::answer(std::u16string_view choice, OpenMenu& chosen, UINT& command, std::string& text)
{
    std::lock_guard<std::mutex> g(m_);
    open_.erase(std::remove_if(open_.begin(), open_.end(), [](const OpenMenu& m) { return !threadHasQueue(m.threadId); }), open_.end());
    if (open_.empty()) {
        text = "no popup menu is open";
        return ERROR_NOT_FOUND;
    }
    const OpenMenu& menu = open_.back();
    const DWORD e = menuCommandOf(menu.items, choice, command);
    if (e == ERROR_NOT_FOUND) {
        text = "the open menu has no item \"" + utf16ToUtf8(choice) + "\"";
        return e;
    }
    if (e != ERROR_SUCCESS) {
        text = "the item \"" + utf16ToUtf8(choice) + "\" cannot be chosen (a separator, greyed or a submenu)";
        return e;
    }
    ThreadMessage m;
    m.message = kPopupAnswerMessage;
    // Carries the token so the receiver can tell which of its menus the answer is for.
    m.wParam = static_cast<ULONG_PTR>(menu.token);
    m.lParam = static_cast<LONG_PTR>(command);
    // The thread can end between the sweep above and this post. The menu is then removed and
    // reported like one that was never open.
    if (postThreadMessage(menu.threadId, m) != ERROR_SUCCESS) {
        open_.pop_back();
        text = "no popup menu is open";
        return ERROR_NOT_FOUND;
    }
    // menu refers to the last element of open_, so it has to be copied before pop_back destroys
    // it.
    chosen = menu;
    open_.pop_back();  // answered: a second answer finds it closed
    // Ids may repeat, so the text is taken from a choosable item with this id and not from a
    // greyed one.
    for (const OpenMenuItem& item : chosen.items)
        if (item.id == command && choosable(item)) {
            text = "chose \"" + utf16ToUtf8(item.text) + "\" (" + std::to_string(command) + ")";
            break;
        }
    return ERROR_SUCCESS;
}

}  // namespace sim
