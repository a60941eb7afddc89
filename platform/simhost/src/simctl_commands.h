// simctl's commands that act on the machine's units and programs (each in a file of its own):
//   param UNIT ADDRESS [CHANNEL] [ELEMENT] [--set VALUE] [--json] | param UNIT --dump [--json]
//   select UNIT INPUT
//   input PROCESS [--window TITLE] click|dblclick|drag|wheel|key X Y [X2 Y2 | DELTA | KEY]
//         [--button left|right] [--mods ctrl,shift,alt]
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "jmbase/base.h"
#include "sim/protocol.h"

namespace simctl {

inline constexpr const char* kCommandsUsage =
    "  param UNIT ADDRESS [CHANNEL] [ELEMENT] [--set VALUE] [--json]\n"
    "                       the value the unit's own parameter memory holds at that address (parameter\n"
    "                       id, channel, array element; 0 when not given), with its name; --set VALUE\n"
    "                       changes it on the unit, which reports it to the computer as a change of its own\n"
    "  param UNIT --dump [--json]\n"
    "                       every address of the unit's parameter memory with its value\n"
    "  select UNIT INPUT    the unit's select key pressed for input INPUT (1 to 20): the unit reports it\n"
    "                       to the host extension on its host-extension port\n"
    "  input PROCESS [--window TITLE] click|dblclick|drag|wheel|key X Y [X2 Y2 | DELTA | KEY]\n"
    "        [--button left|right] [--mods ctrl,shift,alt]\n"
    "                       mouse, wheel or key events to the widget under (X, Y) of the program's main\n"
    "                       window (or its shown top-level window TITLE), in that window's pixels: a drag\n"
    "                       to (X2, Y2), a wheel turn of DELTA (120 a notch, positive away from you), a key\n"
    "                       by name (A-Z, 0-9, F1-F12, Up, Down, Left, Right, Return, Escape, Tab, Space,\n"
    "                       Backspace, Delete, Home, End, PageUp, PageDown)\n";

// One request on a control connection; the reply's payload after its status (simctl.cpp).
bool control(const std::string& path, sim::wire::Writer& w, sim::wire::Op op, DWORD& status, std::vector<std::uint8_t>& reply);

// The commands; args[0] is the command's name. Exit status: 0 done, 1 refused or failed, 2 usage.
int paramCommand(const std::string& path, const std::vector<std::string>& args);
int selectCommand(const std::string& path, const std::vector<std::string>& args);
int inputCommand(const std::string& path, const std::vector<std::string>& args);

// A usage error: what was wrong (when given) on one line, then the usage; exit status 2.
int usageError(const std::string& what);
// An argument that is there but wrong (a number that does not parse, a value out of range): one
// line naming it; exit status 2.
int badArgument(const std::string& what);

// A whole decimal (or 0x hexadecimal) number within [min, max].
bool parseNumber(const std::string& text, long long min, long long max, long long& out);

// The daemon's report of a request: printed (on standard error when it failed); the exit status.
int report(const std::string& path, sim::wire::Writer& w, sim::wire::Op op);

}  // namespace simctl
