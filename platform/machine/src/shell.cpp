// The machine's shell: the notification area and registered messages.
#include "sim/shell.h"

#include <algorithm>
#include <memory>

#include "sim/messages.h"

namespace sim {

namespace {
// Keeps a machine's notification icons and registered message numbers, and turns a click on an
// icon into a message for the thread that owns its window. The ShellState hangs on the machine as
// hardware under this key, so of() makes it at the first use and finds it afterwards. Icons and
// numbers share one mutex, which is let go before a window is looked up or a message posted.
// restart() empties the icon list but leaves the numbers, so a name keeps its number.
constexpr const char* kKey = "shell";

// Folds a to z alone, so names that differ in the case of other letters stay apart.
std::u16string upper(std::u16string_view s)
{
    std::u16string out(s);
    for (auto& c : out) c = c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
    return out;
}
}  // namespace

ShellState& ShellState::of(Machine& machine)
{
    if (auto* shell = dynamic_cast<ShellState*>(machine.hardware(kKey))) return *shell;
    (void)machine.attachHardware(kKey, std::make_unique<ShellState>());  // one of two racing first uses wins
    return *dynamic_cast<ShellState*>(machine.hardware(kKey));
}

// Window and id form the key together: the same id on two windows makes two icons. A field whose
// flag is missing keeps its value, or its default on an add.
DWORD ShellState::notifyIcon(DWORD message, UINT flags, const NotifyIcon& icon)
{
    std::lock_guard<std::mutex> g(m_);
    // A planned failure is used up only by its own message, and it leaves the icon list untouched.
    if (failCount_ > 0 && message == failMessage_) {
        --failCount_;
        return failError_;
    }
    auto it = std::find_if(icons_.begin(), icons_.end(), [&](const NotifyIcon& i) { return i.window == icon.window && i.id == icon.id; });
    auto take = [&](NotifyIcon& to) {
        if (flags & kNifMessage) to.callbackMessage = icon.callbackMessage;
        if (flags & kNifIcon) to.icon = icon.icon;
        if (flags & kNifTip) to.tip = icon.tip;
    };
    switch (message) {
    case kNimAdd: {
        if (it != icons_.end()) return ERROR_ALREADY_EXISTS;
        NotifyIcon added;
        added.window = icon.window;
        added.id = icon.id;
        added.processId = icon.processId;
        take(added);
        icons_.push_back(std::move(added));
        return ERROR_SUCCESS;
    }
    case kNimModify:
        if (it == icons_.end()) return ERROR_NOT_FOUND;
        take(*it);
        return ERROR_SUCCESS;
    case kNimDelete:
        if (it == icons_.end()) return ERROR_NOT_FOUND;
        icons_.erase(it);
        return ERROR_SUCCESS;
    default:
        return ERROR_INVALID_PARAMETER;
    }
}

std::vector<NotifyIcon> ShellState::icons() const
{
    std::lock_guard<std::mutex> g(m_);
    return icons_;
}

void ShellState::failNextRequests(DWORD message, unsigned count, DWORD error)
{
    std::lock_guard<std::mutex> g(m_);
    failMessage_ = message;
    failCount_ = count;
    failError_ = error;
}

DWORD ShellState::click(Machine& machine, std::uint64_t window, UINT id, UINT mouseMessage)
{
    NotifyIcon icon;
    {
        std::lock_guard<std::mutex> g(m_);
        auto it = std::find_if(icons_.begin(), icons_.end(), [&](const NotifyIcon& i) { return i.window == window && i.id == id; });
        if (it == icons_.end()) return ERROR_NOT_FOUND;
        // A copy, since another thread may change or erase the icon once the lock is gone.
        icon = *it;
    }
    ThreadMessage m;
    m.window = window;
    m.message = icon.callbackMessage;
    m.wParam = id;
    m.lParam = static_cast<LONG_PTR>(mouseMessage);
    WindowInfo info;
    if (!machine.windows().info(window, info)) return ERROR_INVALID_WINDOW_HANDLE;
    return postThreadMessage(info.threadId, m);
}

UINT ShellState::registerMessage(std::u16string_view name)
{
    std::lock_guard<std::mutex> g(m_);
    auto [it, added] = messages_.emplace(upper(name), 0);
    // The size already counts the new entry: the first name gets 0xC000, the third 0xC002. A known
    // name keeps its number.
    if (added) it->second = static_cast<UINT>(0xC000 + messages_.size() - 1);
    return it->second;
}

unsigned ShellState::restart(Machine& machine)
{
    {
        std::lock_guard<std::mutex> g(m_);
        icons_.clear();
    }
    // registerMessage takes the same mutex, which is not recursive, so the block above has to end
    // first.
    const UINT created = registerMessage(u"TaskbarCreated");
    unsigned told = 0;
    for (const WindowInfo& w : machine.windows().list()) {
        if (w.parent != 0) continue;
        ThreadMessage m;
        m.window = w.handle;
        m.message = created;
        if (postThreadMessage(w.threadId, m) == ERROR_SUCCESS) ++told;
    }
    return told;
}

}  // namespace sim
