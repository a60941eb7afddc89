/*
 * Turns one gesture request into a list of input events and delivers them, one at a time, to the
 * main window of a named program in the simulated machine. The request is expanded first, then the
 * target window is looked up by its class and its process's image name. The name of the window the
 * events are meant for goes into the registry before the first event is sent. Each answer decides
 * whether the next event follows or the request ends with an error code and a text for the user.
 */
#include "simhost/input.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "sim/machine.h"
#include "sim/text.h"
#include "sim/windows.h"
#include "simhost/regctl.h"

namespace simhost {
namespace {

// Passed along with every single event, so it bounds the wait for one answer and not for the whole
// gesture.
constexpr UINT kAnswerMs = 20000;
constexpr std::int32_t kDragStep = 4;  // pixels a drag moves between two events at most

// A name as simctl takes it: case-insensitive, with or without ".exe".
std::string plainImage(std::string s)
{
    // The step through unsigned char is needed because tolower is undefined for negative values,
    // which a plain char can hold for non-ASCII bytes.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The name must be longer than the suffix, so a bare ".exe" stays as it is instead of becoming
    // empty.
    if (s.size() > 4 && s.compare(s.size() - 4, 4, ".exe") == 0) s.resize(s.size() - 4);
    return s;
}

}  // namespace

bool sameImage(const std::u16string& image, const std::string& wanted)
{
    return plainImage(sim::utf16ToUtf8(image)) == plainImage(wanted);
}

// An unknown gesture matches no case and gives an empty list, which inputControl reports as an
// invalid parameter.
std::vector<sim::InputEvent> inputEvents(const InputRequest& r)
{
    using sim::InputKind;
    std::vector<sim::InputEvent> out;
    const auto add = [&](InputKind kind, sim::InputButton button, std::int32_t x, std::int32_t y, std::int32_t value = 0) {
        out.push_back({kind, button, r.modifiers, false, x, y, value});
    };
    switch (r.gesture) {
    case InputGesture::Click:
    case InputGesture::DoubleClick:
        for (int i = r.gesture == InputGesture::Click ? 1 : 2; i > 0; --i) {
            add(InputKind::Press, r.button, r.x, r.y);
            add(InputKind::Release, r.button, r.x, r.y);
        }
        break;
    case InputGesture::Drag: {
        add(InputKind::Press, r.button, r.x, r.y);
        const std::int32_t dx = r.x2 - r.x, dy = r.y2 - r.y;
        // Rounds up the longer axis over the step size, with at least one move even for a drag
        // that goes nowhere. For dx = 10 and dy = -3 this is (10 + 3) / 4 = 3 steps, with moves at
        // x + 3, + 6, + 10 and y - 1, - 2, - 3.
        const std::int32_t steps = std::max<std::int32_t>(1, (std::max(std::abs(dx), std::abs(dy)) + kDragStep - 1) / kDragStep);
        // Each point is computed from the start, so rounding does not add up and the last move
        // lands exactly on x2, y2. The product is 64-bit because distance times step count can
        // exceed 32 bits.
        for (std::int32_t i = 1; i <= steps; ++i)
            add(InputKind::Move, r.button, r.x + static_cast<std::int32_t>(std::int64_t(dx) * i / steps),
                r.y + static_cast<std::int32_t>(std::int64_t(dy) * i / steps));
        add(InputKind::Release, r.button, r.x2, r.y2);
        break;
    }
    case InputGesture::Wheel:
        add(InputKind::Move, sim::InputButton::None, r.x, r.y);
        add(InputKind::Wheel, sim::InputButton::None, r.x, r.y, r.value);
        break;
    case InputGesture::Key:
        add(InputKind::KeyPress, sim::InputButton::None, r.x, r.y, r.value);
        add(InputKind::KeyRelease, sim::InputButton::None, r.x, r.y, r.value);
        break;
    }
    // Only the last event carries the mark: in a double click that is the second release, not the
    // first.
    if (!out.empty()) out.back().gestureEnd = true;
    return out;
}

DWORD inputControl(sim::Machine& machine, const InputRequest& r, std::string& text)
{
    const std::vector<sim::InputEvent> events = inputEvents(r);
    if (events.empty()) {
        text = "unknown gesture";
        return ERROR_INVALID_PARAMETER;
    }
    // The program's main window: its Qt window's native side (class "QWidget"), a shown one first.
    std::uint64_t target = 0;
    bool shown = false;
    for (const sim::WindowInfo& w : machine.windows().list()) {
        // Once a window is held, only a visible one may replace it, and only while the held one is
        // hidden. So the first visible match wins, or else the first hidden one.
        if (plainImage(sim::utf16ToUtf8(w.className)) != "qwidget" || (target && (shown || !w.visible))) continue;
        sim::Ref<sim::Process> p = machine.findProcess(w.processId);
        if (!p || !sameImage(p->imageName(), r.process)) continue;
        target = w.handle;
        shown = w.visible;
    }
    if (!target) {
        text = "no Qt window of " + r.process;
        return ERROR_NOT_FOUND;
    }
    // The window the events are for, named where the program's message thread reads it.
    std::string named;
    // An empty window name is written too, which replaces the name left by an earlier request.
    if (const DWORD e = registryControl(machine.registry(), "set", "HKCU\\" + sim::utf16ToUtf8(sim::kPictureFolderKey),
                                        sim::utf16ToUtf8(sim::kInputWindowValue), "sz:" + r.window, named);
        e != ERROR_SUCCESS) {
        text = "cannot name the window in the registry: " + named;
        return e;
    }
    const std::string which = r.window.empty() ? r.process + "'s main window" : "\"" + r.window + "\" of " + r.process;
    // The first event that is not delivered ends the request, and the later ones are not sent.
    for (const sim::InputEvent& e : events) {
        std::vector<LONG_PTR> answers;
        const unsigned answered =
            machine.windows().sendToEach({target}, sim::kWmInput, sim::inputWParam(e), kAnswerMs, &answers, nullptr, sim::inputLParam(e));
        const LONG_PTR answer = answers.empty() ? 0 : answers[0];
        if (answer == sim::kInputDelivered) continue;
        if (answer == sim::kInputNoWindow) {
            text = "no shown window " + which;
            return ERROR_NOT_FOUND;
        }
        if (answer == sim::kInputOutside) {
            text = "(" + std::to_string(e.x) + ", " + std::to_string(e.y) + ") lies outside " + which;
            return ERROR_INVALID_PARAMETER;
        }
        if (answer == sim::kInputRefused) {
            text = which + " refused the event (an unknown key?)";
            return ERROR_INVALID_PARAMETER;
        }
        // An answer that matches none of the known codes means the event was not taken; no answer
        // at all counts as a timeout.
        text = answered ? which + " did not take the event" : which + " did not answer in time";
        return answered ? ERROR_NOT_SUPPORTED : ERROR_TIMEOUT;
    }
    text = std::to_string(events.size()) + " events delivered to " + which;
    return ERROR_SUCCESS;
}

}  // namespace simhost
