// Popup menus: items, layout and tracking, answered by the menu script of jmwin32/testing.h or, on a
// simhost machine without a script, from outside the program (simctl menu) while the menu stays open.
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include "common.h"
#include "jmwin32/testing.h"

using namespace sim;
using namespace sim::win32;

namespace {

struct Item {
    UINT id = 0;
    UINT type = MFT_STRING;  // MFT_SEPARATOR, MFT_MENUBREAK, MFT_MENUBARBREAK
    UINT state = 0;          // MFS_CHECKED, MFS_GRAYED
    std::u16string text;
    HMENU submenu = nullptr;
    ULONG_PTR data = 0;
};

struct Menu {
    std::vector<Item> items;
};

std::mutex gMenusMutex;
std::map<HMENU, std::unique_ptr<Menu>> gMenus;
jmwin32::testing::MenuScript gScript;

constexpr LONG kRowHeight = 20;
constexpr LONG kSeparatorHeight = 9;
constexpr LONG kCharWidth = 8;
constexpr LONG kColumnExtra = 40;

Menu* menuOf(HMENU h)
{
    auto it = gMenus.find(h);
    return it == gMenus.end() ? nullptr : it->second.get();
}

BOOL insert(HMENU h, UINT at, bool byPosition, Item item)
{
    std::lock_guard<std::mutex> g(gMenusMutex);
    Menu* m = menuOf(h);
    if (!m) return fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);  // ERROR_INVALID_MENU_HANDLE on Windows
    std::size_t index = m->items.size();
    if (byPosition) {
        index = std::min<std::size_t>(at, m->items.size());
    } else {
        const auto it = std::find_if(m->items.begin(), m->items.end(), [&](const Item& i) { return i.id == at; });
        if (it == m->items.end() && at != static_cast<UINT>(-1)) return fail<BOOL>(ERROR_NOT_FOUND, FALSE);
        index = static_cast<std::size_t>(it - m->items.begin());
    }
    m->items.insert(m->items.begin() + static_cast<std::ptrdiff_t>(index), std::move(item));
    return TRUE;
}

template <class Info, class Char>
BOOL insertItem(HMENU h, UINT at, BOOL byPosition, const Info* mi)
{
    if (!mi || mi->cbSize != sizeof(Info)) return fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    Item item;
    if (mi->fMask & (MIIM_FTYPE | MIIM_TYPE)) item.type = mi->fType;
    if (mi->fMask & MIIM_STATE) item.state = mi->fState;
    if (mi->fMask & MIIM_ID) item.id = mi->wID;
    if (mi->fMask & MIIM_SUBMENU) item.submenu = mi->hSubMenu;
    if (mi->fMask & MIIM_DATA) item.data = mi->dwItemData;
    const bool text = (mi->fMask & MIIM_STRING) || ((mi->fMask & MIIM_TYPE) && !(mi->fType & MFT_SEPARATOR));
    if (text && mi->dwTypeData) {
        if constexpr (sizeof(Char) == 1) item.text = widen(mi->dwTypeData);
        else item.text = mi->dwTypeData;
    }
    return insert(h, at, byPosition != FALSE, std::move(item));
}

// The popup laid out at (x, y) by the alignment flags, kept on the screen.
jmwin32::testing::Popup layOut(HMENU h, const Menu& m, UINT flags, int x, int y, HWND owner)
{
    jmwin32::testing::Popup p;
    p.menu = h;
    p.owner = owner;
    p.flags = flags;
    p.point = POINT{x, y};
    // Columns: each break starts one; a column is as wide as its longest text.
    std::vector<LONG> widths, heights;
    int column = -1;
    for (std::size_t i = 0; i < m.items.size(); ++i) {
        const Item& it = m.items[i];
        if (column < 0 || (i > 0 && (it.type & (MFT_MENUBREAK | MFT_MENUBARBREAK)))) {
            ++column;
            widths.push_back(kColumnExtra);
            heights.push_back(0);
        }
        jmwin32::testing::PopupItem out;
        out.id = it.id;
        out.text = it.text;
        out.separator = (it.type & MFT_SEPARATOR) != 0;
        out.checked = (it.state & MFS_CHECKED) != 0;
        out.grayed = (it.state & (MF_GRAYED | MF_DISABLED)) != 0;
        out.column = column;
        out.submenu = it.submenu;
        const LONG rowHeight = out.separator ? kSeparatorHeight : kRowHeight;
        out.rect = RECT{0, heights[column], 0, heights[column] + rowHeight};  // x filled in below
        heights[column] += rowHeight;
        widths[column] = std::max<LONG>(widths[column], kColumnExtra + kCharWidth * static_cast<LONG>(it.text.size()));
        p.items.push_back(std::move(out));
    }
    p.columns = column + 1;
    LONG width = 0, height = 0;
    std::vector<LONG> left;
    for (std::size_t c = 0; c < widths.size(); ++c) {
        left.push_back(width);
        width += widths[c];
        height = std::max(height, heights[c]);
    }
    LONG x0 = x, y0 = y;
    if (flags & TPM_CENTERALIGN) x0 = x - width / 2;
    else if (flags & TPM_RIGHTALIGN) x0 = x - width;
    if (flags & TPM_VCENTERALIGN) y0 = y - height / 2;
    else if (flags & TPM_BOTTOMALIGN) y0 = y - height;
    x0 = std::clamp<LONG>(x0, 0, std::max<LONG>(0, kScreenWidth - width));
    y0 = std::clamp<LONG>(y0, 0, std::max<LONG>(0, kScreenHeight - height));
    p.rect = RECT{x0, y0, x0 + width, y0 + height};
    for (auto& item : p.items) {
        const LONG l = x0 + left[static_cast<std::size_t>(item.column)];
        item.rect = RECT{l, y0 + item.rect.top, l + widths[static_cast<std::size_t>(item.column)], y0 + item.rect.bottom};
    }
    return p;
}

// The popup's items as the machine keeps an open menu's.
std::vector<OpenMenuItem> openItems(const jmwin32::testing::Popup& popup)
{
    std::vector<OpenMenuItem> items;
    for (const auto& item : popup.items) {
        OpenMenuItem out;
        out.id = item.id;
        out.text = item.text;
        out.state = (item.separator ? kMenuItemSeparator : 0) | (item.checked ? kMenuItemChecked : 0) |
                    (item.grayed ? kMenuItemGrayed : 0) | (item.submenu ? kMenuItemSubmenu : 0);
        items.push_back(std::move(out));
    }
    return items;
}

// The menu open on the machine's screen until its answer comes (0: cancelled). Meanwhile the thread's
// other messages are handled, as in the real menu's modal loop; the owner's end or WM_QUIT cancels
// (WM_QUIT is posted again for the program's own loop).
UINT answerFromOutside(const jmwin32::testing::Popup& popup, const std::vector<OpenMenuItem>& items)
{
    std::uint64_t token = 0;
    if (systemCalls().openPopupMenu(reinterpret_cast<std::uintptr_t>(popup.owner), popup.flags, items, token) != ERROR_SUCCESS) return 0;
    UINT answer = 0;
    for (;;) {
        MSG msg{};
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) {
            PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        if (got < 0) break;
        if (msg.hwnd == nullptr && msg.message == kPopupAnswerMessage) {
            if (msg.wParam != token) continue;  // the answer of a menu already closed
            answer = static_cast<UINT>(msg.lParam);
            break;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
        if (!IsWindow(popup.owner)) break;
    }
    (void)systemCalls().closePopupMenu(token);  // gone with the thread's end otherwise
    return answer;
}

UINT track(HMENU h, UINT flags, int x, int y, HWND owner)
{
    if (!IsWindow(owner)) return fail<UINT>(ERROR_INVALID_WINDOW_HANDLE, 0);
    if (!IsMenu(h)) return fail<UINT>(ERROR_INVALID_HANDLE, 0);
    if (!(flags & TPM_NONOTIFY)) SendMessageW(owner, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(h), 0);
    jmwin32::testing::Popup popup;
    jmwin32::testing::MenuScript script;
    {
        std::lock_guard<std::mutex> g(gMenusMutex);
        const Menu* m = menuOf(h);
        if (!m) return fail<UINT>(ERROR_INVALID_HANDLE, 0);  // destroyed by the owner's WM_INITMENUPOPUP
        popup = layOut(h, *m, flags, x, y, owner);
        script = gScript;
    }
    const std::vector<OpenMenuItem> items = openItems(popup);
    UINT answer = 0;
    if (script) answer = script(popup);
    // A menu without items shows nothing and closes at once, as the real call does: on the daemon
    // it would otherwise wait for an answer nobody can give.
    else if (machineMode() == MachineMode::Simhost && !items.empty()) answer = answerFromOutside(popup, items);
    // The script's answer and the outside one are judged alike: an item that can be chosen, or cancel.
    return menuAnswerIsChoosable(items, answer) ? answer : 0;
}

BOOL trackAndAnswer(HMENU h, UINT flags, int x, int y, HWND owner)
{
    const UINT command = track(h, flags, x, y, owner);
    if (flags & TPM_RETURNCMD) return static_cast<BOOL>(command);
    if (!command) return FALSE;
    PostMessageW(owner, WM_COMMAND, command, 0);
    return TRUE;
}

}  // namespace

extern "C" {

HMENU CreatePopupMenu()
{
    auto m = std::make_unique<Menu>();
    HMENU h = reinterpret_cast<HMENU>(m.get());
    std::lock_guard<std::mutex> g(gMenusMutex);
    gMenus[h] = std::move(m);
    return h;
}

BOOL DestroyMenu(HMENU h)
{
    std::vector<HMENU> submenus;
    {
        std::lock_guard<std::mutex> g(gMenusMutex);
        Menu* m = menuOf(h);
        if (!m) return fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
        for (const Item& i : m->items)
            if (i.submenu) submenus.push_back(i.submenu);
        gMenus.erase(h);
    }
    for (HMENU s : submenus) (void)DestroyMenu(s);  // a submenu already gone needs nothing more
    return TRUE;
}

BOOL IsMenu(HMENU h)
{
    std::lock_guard<std::mutex> g(gMenusMutex);
    return menuOf(h) ? TRUE : FALSE;
}

int GetMenuItemCount(HMENU h)
{
    std::lock_guard<std::mutex> g(gMenusMutex);
    const Menu* m = menuOf(h);
    return m ? static_cast<int>(m->items.size()) : fail<int>(ERROR_INVALID_HANDLE, -1);
}

BOOL AppendMenuW(HMENU h, UINT flags, UINT_PTR id, LPCWSTR text)
{
    std::lock_guard<std::mutex> g(gMenusMutex);
    Menu* m = menuOf(h);
    if (!m) return fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    Item item;
    item.type = flags & (MF_SEPARATOR | MF_MENUBREAK | MF_MENUBARBREAK);
    item.state = flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED);
    if (flags & MF_POPUP) item.submenu = reinterpret_cast<HMENU>(id);
    else item.id = static_cast<UINT>(id);
    if (!(flags & MF_SEPARATOR) && text) item.text = text;
    m->items.push_back(std::move(item));
    return TRUE;
}

BOOL AppendMenuA(HMENU h, UINT flags, UINT_PTR id, LPCSTR text)
{
    const std::u16string wide = text && !(flags & MF_SEPARATOR) ? widen(text) : std::u16string();
    return AppendMenuW(h, flags, id, text && !(flags & MF_SEPARATOR) ? wide.c_str() : nullptr);
}

BOOL InsertMenuItemW(HMENU h, UINT item, BOOL byPosition, LPCMENUITEMINFOW mi)
{
    return insertItem<MENUITEMINFOW, WCHAR>(h, item, byPosition, mi);
}

BOOL InsertMenuItemA(HMENU h, UINT item, BOOL byPosition, LPCMENUITEMINFOA mi)
{
    return insertItem<MENUITEMINFOA, char>(h, item, byPosition, mi);
}

BOOL TrackPopupMenu(HMENU h, UINT flags, int x, int y, int, HWND owner, const RECT*)
{
    return trackAndAnswer(h, flags, x, y, owner);
}

BOOL TrackPopupMenuEx(HMENU h, UINT flags, int x, int y, HWND owner, LPTPMPARAMS)
{
    return trackAndAnswer(h, flags, x, y, owner);
}

}  // extern "C"

namespace jmwin32::testing {

void setMenuScript(MenuScript script)
{
    std::lock_guard<std::mutex> g(gMenusMutex);
    gScript = std::move(script);
}

}  // namespace jmwin32::testing
