// The bed of the tests on the GDI+ layer: the demo plug-in's effect behind the test host, a test
// editor whose panel each test builds, synthetic input through the Win32 stand-in's test support
// and the window's composed picture. The machine's clock is the GUI test main's manual clock.
#pragma once

#include <QImage>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "jframework/demo/demo.h"
#include "jframework/gui_win.h"
#include "jframework/testing/testing_gui.h"
#include "jframework/testing/testing_host.h"
#include "jmgdiplus/testing.h"
#include "jmwin32/testing.h"
#include "qtwin/testing.h"

namespace jframework::testing {

using namespace JFRAMEWORK_NAMESPACE;
using namespace JFRAMEWORK_NAMESPACE::testing;
namespace input = jmwin32::testing;

class WinBed : public ::testing::Test {
protected:
    void SetUp() override
    {
        input::resetInput();
        // A first press within the double-click time of tick 0 would count as a double click.
        qtwin::testing::advanceGui(std::chrono::seconds(1));
        host.effect = plugin.effect();
        editor = new TestGuiEditor(&host);
    }
    void TearDown() override
    {
        host.close();
        delete editor;
        input::setMenuScript({});
        input::resetInput();
    }
    void open(std::function<void(TestGuiEditor&)> build, int x = 0, int y = 0)
    {
        editor->build = std::move(build);
        ASSERT_TRUE(host.open(editor, x, y));
        host.edits.clear();
    }
    // The window's client point p on the screen (the window's origin added).
    void moveTo(const JPoint& p)
    {
        RECT r{};
        GetWindowRect(host.window(), &r);
        input::moveMouse(r.left + p.x, r.top + p.y);
        host.pump();
    }
    void clickAt(const JPoint& p)
    {
        moveTo(p);
        input::click();
        host.pump();
    }
    // Idle ticks: the clock moves on and the timer's messages are delivered.
    void tick(int ticks = 1)
    {
        for (int i = 0; i < ticks; ++i) {
            qtwin::testing::advanceGui(std::chrono::milliseconds(TestEditorHost::kIdleInterval));
            host.pump();
        }
    }
    QImage picture()
    {
        host.pump();
        return jmgdiplus::testing::composeWindow(host.window()).convertToFormat(QImage::Format_ARGB32);
    }
    std::vector<std::pair<int32, float>> edits()
    {
        auto e = host.edits;
        host.edits.clear();
        return e;
    }

    demo::DemoPlugin plugin;
    TestEditorHost host;
    TestGuiEditor* editor = nullptr;
};

}  // namespace jframework::testing
