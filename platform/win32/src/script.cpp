// The script player of synthetic input (testing.h: playScript).
#include <windows.h>

#include <deque>
#include <memory>
#include <sstream>
#include <vector>

#include "jmwin32/testing.h"

namespace jmwin32::testing {

namespace {

// Plays a text script of synthetic mouse, keyboard and menu input against one window, one command
// per line. playScript hands the lines in order to Player::step, which parses a line, injects its
// input and then dispatches the thread's waiting messages, so the window has reacted before the
// next line is read. Time moves through the caller's advance function, on tick lines and on the
// steps of a drag. Menu answers wait in a queue shared with a callback, so a menu line has to
// stand before the line that opens its popup. The first line that fails to parse ends the run.
bool buttonNamed(const std::string& name, Button* out)
{
    // A missing name counts as left, so a bare "down" or "up" works.
    if (name.empty() || name == "left") *out = Button::Left;
    else if (name == "right") *out = Button::Right;
    else if (name == "middle") *out = Button::Middle;
    else return false;
    return true;
}

bool keyNamed(const std::string& name, BYTE* out)
{
    static const std::pair<const char*, BYTE> kKeys[] = {
        {"return", VK_RETURN}, {"escape", VK_ESCAPE}, {"tab", VK_TAB},      {"space", VK_SPACE},   {"back", VK_BACK},
        {"delete", VK_DELETE}, {"left", VK_LEFT},     {"right", VK_RIGHT},  {"up", VK_UP},         {"down", VK_DOWN},
        {"home", VK_HOME},     {"end", VK_END},       {"pageup", VK_PRIOR}, {"pagedown", VK_NEXT},
    };
    for (const auto& [n, vk] : kKeys)
        if (name == n) {
            *out = vk;
            return true;
        }
    // The key codes of letters and digits equal the ASCII codes of 'A' to 'Z' and '0' to '9': "q"
    // gives 'Q', "7" stays '7', and a capital "Q" is refused.
    if (name.size() == 1 && ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= '0' && name[0] <= '9'))) {
        *out = static_cast<BYTE>(name[0] >= 'a' ? name[0] - 'a' + 'A' : name[0]);
        return true;
    }
    return false;
}

class Player {
public:
    Player(HWND window, const std::function<void(int)>& advance, UINT firstMenuCommand)
        : window_(window), advance_(advance), firstMenuCommand_(firstMenuCommand)
    {}
    // Runs on every return from playScript, a failed line included, so the menu callback does not
    // outlive the script.
    ~Player() { setMenuScript({}); }

    bool step(const std::string& line)
    {
        std::istringstream in(line);
        std::string verb;
        in >> verb;
        if (verb.empty() || verb[0] == '#') return true;
        if (verb == "move") {
            int x = 0, y = 0;
            if (!(in >> x >> y)) return false;
            moveTo(x, y);
        } else if (verb == "down" || verb == "up") {
            std::string name;
            in >> name;
            Button b;
            if (!buttonNamed(name, &b)) return false;
            if (verb == "down") mouseDown(b);
            else mouseUp(b);
        } else if (verb == "click" || verb == "doubleclick") {
            int x = 0, y = 0;
            if (!(in >> x >> y)) return false;
            moveTo(x, y);
            if (verb == "click") click();
            else doubleClick();
        } else if (verb == "drag") {
            int x1 = 0, y1 = 0, x2 = 0, y2 = 0, steps = 0;
            // Steps is the divisor in the loop below, so it must be at least 1.
            if (!(in >> x1 >> y1 >> x2 >> y2 >> steps) || steps < 1 || steps > 10000) return false;
            moveTo(x1, y1);
            mouseDown();
            for (int i = 1; i <= steps; ++i) {
                // Multiplying before dividing makes the last step land exactly on the end point:
                // from 10 to 20 in 4 steps x goes 12, 15, 17, 20.
                moveTo(x1 + (x2 - x1) * i / steps, y1 + (y2 - y1) * i / steps);
                tick(1);
            }
            mouseUp();
        } else if (verb == "wheel") {
            int n = 0;
            if (!(in >> n)) return false;
            wheel(n * WHEEL_DELTA);
        } else if (verb == "key") {
            std::string name;
            BYTE vk = 0;
            if (!(in >> name) || !keyNamed(name, &vk)) return false;
            pressKey(vk);
        } else if (verb == "type") {
            std::string text;
            std::getline(in >> std::ws, text);
            typeText(std::u16string(text.begin(), text.end()));
        } else if (verb == "menu") {
            int n = 0;
            if (!(in >> n)) return false;
            answers_->push_back(n);
            auto answers = answers_;
            const UINT first = firstMenuCommand_;
            // The callback keeps its own reference to the queue. With a first command of 100 the
            // answer 2 returns 102; a negative answer or an empty queue returns 0.
            setMenuScript([answers, first](const Popup&) -> UINT {
                if (answers->empty()) return 0;
                const int n = answers->front();
                answers->pop_front();
                return n < 0 ? 0 : first + static_cast<UINT>(n);
            });
        } else if (verb == "tick") {
            int n = 0;
            if (!(in >> n) || n < 0 || n > 100000) return false;
            tick(n);
        } else {
            return false;
        }
        pump();
        return true;
    }

private:
    void moveTo(int x, int y)
    {
        // Read again on each move, because script coordinates are relative to the window and its
        // handlers may have moved it.
        RECT r{};
        GetWindowRect(window_, &r);
        moveMouse(r.left + x, r.top + y);
        pump();
    }
    void tick(int n)
    {
        // The clock advances one tick at a time with a pump after each, so timers falling due on
        // the way are handled in order rather than all at the end.
        for (int i = 0; i < n; ++i) {
            if (advance_) advance_(kTickMs);
            pump();
        }
    }

    // The thread's waiting messages (the timers' too, once the clock has passed them).
    static void pump()
    {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }

    HWND window_;
    const std::function<void(int)>& advance_;
    UINT firstMenuCommand_;
    std::shared_ptr<std::deque<int>> answers_ = std::make_shared<std::deque<int>>();
};

}  // namespace

bool playScript(HWND window, std::string_view script, const std::function<void(int)>& advance, std::string* error, UINT firstMenuCommand)
{
    Player player(window, advance, firstMenuCommand);
    std::istringstream lines{std::string(script)};
    std::string line;
    while (std::getline(lines, line)) {
        if (!player.step(line)) {
            // Lines before the failing one have already taken effect and are not undone.
            if (error) *error = line;
            return false;
        }
    }
    return true;
}

}  // namespace jmwin32::testing
