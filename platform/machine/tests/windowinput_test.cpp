// The input events of simctl input as a window message carries them (sim/windowinput.h): the bits
// of wParam and lParam both ways, what decoding refuses, and the key names.
#include <gtest/gtest.h>

#include "sim/windowinput.h"

namespace {

using sim::InputButton;
using sim::InputEvent;
using sim::InputKind;

TEST(WindowInput, EventsTravelInWParamAndLParam)
{
    // wParam holds the kind in bits 0-7, the button in 8-15, the modifiers in 16-23, a flag in bit
    // 24 and the wheel or key value in the upper 32 bits: -240 becomes 0xFFFFFF10. lParam holds x
    // in its lower and y in its upper half, so x = -3 must not spill into y = 70000 (0x11170).
    const struct {
        InputEvent event;
        std::uint64_t wParam;
        std::int64_t lParam;
    } cases[] = {
        {{InputKind::Press, InputButton::Left, 0, false, 10, 20, 0}, 0x0000000000000101ull, 0x000000140000000All},
        {{InputKind::Release, InputButton::Right, sim::kInputShift | sim::kInputControl, true, -3, 70000, 0},
         0x0000000001030202ull,
         0x00011170FFFFFFFDll},
        {{InputKind::Wheel, InputButton::None, sim::kInputAlt, false, 1, 2, -240}, 0xFFFFFF1000040004ull, 0x0000000200000001ll},
        {{InputKind::KeyPress, InputButton::None, 0, false, 0, 0, 0x26}, 0x0000002600000005ull, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sim::inputWParam(c.event), c.wParam);
        EXPECT_EQ(sim::inputLParam(c.event), c.lParam);
        InputEvent back;
        ASSERT_TRUE(sim::decodeInput(c.wParam, c.lParam, back));
        EXPECT_EQ(back, c.event);
    }
}

TEST(WindowInput, BitsNoEventHasAreRefused)
{
    InputEvent e;
    // In turn: kinds 0, 7 and 0xFF, button 3, modifier value 8, then bits 25 and 31, just above
    // the flag and at the top of the lower half.
    for (std::uint64_t w : {0x0ull, 0x7ull, 0xFFull, 0x0301ull, 0x080001ull, 0x02000001ull, 0x80000001ull})
        EXPECT_FALSE(sim::decodeInput(w, 0, e)) << std::hex << w;
    // All three modifiers (7) and the flag together are still accepted.
    EXPECT_TRUE(sim::decodeInput(0x01070201ull, 0, e));
}

TEST(WindowInput, KeyNames)
{
    // Code 0 means the name is unknown. Letter case does not matter, and a name must match whole:
    // Upp and F123 are refused although they begin like Up and F12.
    const struct {
        const char* name;
        std::uint32_t code;
    } cases[] = {{"A", 0x41},     {"z", 0x5A},  {"7", 0x37},   {"Up", 0x26},     {"down", 0x28},   {"Return", 0x0D},
                 {"Enter", 0x0D}, {"F1", 0x70}, {"f12", 0x7B}, {"Escape", 0x1B}, {"PageUp", 0x21}, {"Delete", 0x2E},
                 {"F13", 0},      {"F0", 0},    {"", 0},       {"Upp", 0},       {"F123", 0},      {"!", 0}};
    for (const auto& c : cases) EXPECT_EQ(sim::virtualKeyByName(c.name), c.code) << c.name;
}

}  // namespace
