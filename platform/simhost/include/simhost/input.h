// simctl's input command: a click, double click, drag, wheel turn or key press on a Qt program's
// window, as the mouse and keyboard would give it. Each event is one window message
// (sim::kWmInput, sim/windowinput.h) sent to the program's main window, whose GUI thread delivers it
// as a Qt event and answers once it has; the window it is for (its title; empty: the main window)
// is named in the machine's registry first, as simctl screenshot names its folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "jmbase/base.h"
#include "sim/windowinput.h"

namespace sim {
class Machine;
}

namespace simhost {

enum class InputGesture : std::uint32_t { Click = 1, DoubleClick = 2, Drag = 3, Wheel = 4, Key = 5 };

struct InputRequest {
    std::string process;  // image name, as simctl status lists it
    std::string window;   // a shown top-level window's title; empty: the main window
    InputGesture gesture = InputGesture::Click;
    std::int32_t x = 0;  // in the window's pixels
    std::int32_t y = 0;
    std::int32_t x2 = 0;  // Drag: where it ends
    std::int32_t y2 = 0;
    std::int32_t value = 0;  // Wheel: the delta (120 a notch); Key: the virtual-key code
    sim::InputButton button = sim::InputButton::Left;
    std::uint8_t modifiers = 0;  // sim::InputModifier bits
};

// A process's image name is the name simctl was given: case-insensitive, with or without ".exe".
bool sameImage(const std::u16string& image, const std::string& wanted);

// The events of a gesture, in order: a click is a press and a release; a double click two of
// them; a drag a press, moves in steps of at most 4 pixels and a release at the end; a wheel turn
// a move to the point and the turn; a key a press and a release.
std::vector<sim::InputEvent> inputEvents(const InputRequest& request);

// Win32 status; text says what happened: no window of the process ERROR_NOT_FOUND, no shown window
// of that title ERROR_NOT_FOUND, a point outside the window ERROR_INVALID_PARAMETER, no answer within
// 20 s ERROR_TIMEOUT.
DWORD inputControl(sim::Machine& machine, const InputRequest& request, std::string& text);

}  // namespace simhost
