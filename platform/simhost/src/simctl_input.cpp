// simctl input: mouse, wheel and key events for a Qt program's windows (simhost/input.h).
#include <cstdio>

#include "sim/text.h"
#include "sim/windowinput.h"
#include "simctl_commands.h"
#include "simhost/input.h"

namespace simctl {

// Sorts the arguments into options, which may stand anywhere after the command, and plain words,
// whose number and meaning depend on the gesture. Everything is checked before the request is
// built, so a mistake returns 2 without the daemon being asked.
int inputCommand(const std::string& path, const std::vector<std::string>& args)
{
    const auto usage = [] { return usageError("input takes PROCESS [--window TITLE] GESTURE X Y [X2 Y2 | DELTA | KEY] [options]"); };
    const auto wrong = [](const std::string& what) { return badArgument(what); };
    simhost::InputRequest in;
    std::vector<std::string> words;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--window" || a == "--button" || a == "--mods") {
            if (i + 1 >= args.size()) return usage();
            const std::string& v = args[++i];
            if (a == "--window") {
                in.window = v;
            } else if (a == "--button") {
                if (v == "left") in.button = sim::InputButton::Left;
                else if (v == "right") in.button = sim::InputButton::Right;
                else return wrong("--button is left or right, not \"" + v + "\"");
            } else {
                // Walks the comma-separated list. For "ctrl,shift" at goes 0, 5, 11 and stops past
                // the size of 10. The <= also looks at the empty piece after a trailing comma, or
                // in an empty list, and refuses it.
                for (std::size_t at = 0; at <= v.size();) {
                    const std::size_t comma = std::min(v.find(',', at), v.size());
                    const std::string m = v.substr(at, comma - at);
                    if (m == "ctrl") in.modifiers |= sim::kInputControl;
                    else if (m == "shift") in.modifiers |= sim::kInputShift;
                    else if (m == "alt") in.modifiers |= sim::kInputAlt;
                    else return wrong("--mods takes ctrl, shift and alt, not \"" + m + "\"");
                    at = comma + 1;
                }
            }
        } else if (a.rfind("--", 0) == 0) {
            return usage();
        } else {
            // A negative coordinate or wheel turn such as -120 lands here, as it has one dash and
            // not two.
            words.push_back(a);
        }
    }
    // PROCESS, the gesture, X and Y are needed by every gesture, and this makes words[0] and
    // words[1] exist.
    if (words.size() < 4) return usage();
    in.process = words[0];
    const std::string& gesture = words[1];
    // Words after X and Y: 0 for a click or double click, 1 for wheel and key, 2 for drag.
    std::size_t extra = 0;
    if (gesture == "click") in.gesture = simhost::InputGesture::Click;
    else if (gesture == "dblclick") in.gesture = simhost::InputGesture::DoubleClick;
    else if (gesture == "drag") in.gesture = simhost::InputGesture::Drag, extra = 2;
    else if (gesture == "wheel") in.gesture = simhost::InputGesture::Wheel, extra = 1;
    else if (gesture == "key") in.gesture = simhost::InputGesture::Key, extra = 1;
    else return wrong("the gesture is click, dblclick, drag, wheel or key, not \"" + gesture + "\"");
    // Exact count: 4, 5 or 6 words, so the indexing below stays in range and leftover words are
    // refused.
    if (words.size() != 4 + extra) return usage();
    // Zeroed, so X2 and Y2 go out as 0 for gestures other than drag.
    long long v[4] = {};
    constexpr long long kLimit = 100000;  // pixels either way
    // Reads two numbers, or four for a drag. The limit also keeps them well within the 32 bits
    // they are cast to.
    for (std::size_t i = 0; i < 2 + (extra == 2 ? 2 : 0); ++i)
        if (!parseNumber(words[2 + i], -kLimit, kLimit, v[i])) return wrong("\"" + words[2 + i] + "\" is no coordinate");
    in.x = static_cast<std::int32_t>(v[0]);
    in.y = static_cast<std::int32_t>(v[1]);
    in.x2 = static_cast<std::int32_t>(v[2]);
    in.y2 = static_cast<std::int32_t>(v[3]);
    if (in.gesture == simhost::InputGesture::Wheel) {
        long long delta = 0;
        // At most 100 notches either way, which is 12000.
        if (!parseNumber(words[4], -120 * 100, 120 * 100, delta))
            return wrong("the wheel's DELTA is a number (120 a notch), not \"" + words[4] + "\"");
        in.value = static_cast<std::int32_t>(delta);
    } else if (in.gesture == simhost::InputGesture::Key) {
        // A zero code means the name is unknown, so it cannot stand for a key.
        in.value = static_cast<std::int32_t>(sim::virtualKeyByName(words[4]));
        if (!in.value) return wrong("unknown key \"" + words[4] + "\"");
    }
    sim::wire::Writer w(sim::wire::Op::ControlInput, 1);
    w.text(sim::utf8ToUtf16(in.process));
    w.text(sim::utf8ToUtf16(in.window));
    w.u32(static_cast<std::uint32_t>(in.gesture));
    // value is the wheel's delta or the key's code, depending on the gesture sent just before; for
    // the others it stays as InputRequest set it.
    for (std::int32_t n : {in.x, in.y, in.x2, in.y2, in.value}) w.i32(n);
    w.u32(static_cast<std::uint32_t>(in.button));
    w.u32(in.modifiers);
    return report(path, w, sim::wire::Op::ControlInput);
}

}  // namespace simctl
