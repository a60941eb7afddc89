// Shared pieces of the mixer tests: a recording parameter memory the test owns, QTest mouse and
// key input aimed at a control, and the held keys (the toolkit's seam, never the offscreen
// keyboard).
#pragma once

#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "parmbank/testing/recording_bank.h"
#include "parmbank/param_table.h"
#include "qtwin/testing.h"
#include "toolkit/controller.h"
#include "toolkit/utilities.h"

namespace mixer::testing {

using parmbank::testing::RecordingParmBank;
using parmbank::testing::WriteRecord;
using qtwin::testing::processEvents;

// The memory of one test, on the stack.
struct Memory {
    Memory() { bank.setHeldByTest(true); }
    // The unit reports a value: the observers hear it, the posted changes arrive.
    void report(int paramId, int channel, int value)
    {
        ASSERT_EQ(bank.unitReports(static_cast<uint16_t>(paramId), static_cast<uint16_t>(channel), value), S_OK);
        processEvents();
    }
    int stored(int paramId, int channel = 0) const { return bank.stored(static_cast<uint16_t>(paramId), static_cast<uint16_t>(channel)); }
    // The writes since the last clear, as (id, channel, value).
    std::vector<std::tuple<int, int, int>> writes() const
    {
        std::vector<std::tuple<int, int, int>> out;
        for (const WriteRecord& w : bank.writes()) out.emplace_back(w.paramId, w.channel, w.value);
        return out;
    }
    bool wrote(int paramId, int channel) const
    {
        const auto w = writes();
        return std::any_of(w.begin(), w.end(), [&](const auto& t) { return std::get<0>(t) == paramId && std::get<1>(t) == channel; });
    }
    RecordingParmBank bank;
};

// A shown top-level widget of its own for a panel built without parent.
template <class W>
void showPanel(W* w)
{
    w->setAttribute(Qt::WA_DontShowOnScreen, true);
    w->show();
    processEvents();
}

inline QPoint centre(const toolkit::AbstractController* c)
{
    return c->rect().center();
}

inline void click(QWidget* w, const toolkit::AbstractController* c, Qt::KeyboardModifiers m = Qt::NoModifier)
{
    QTest::mouseClick(w, Qt::LeftButton, m, centre(c));
    processEvents();
}

inline void doubleClick(QWidget* w, const toolkit::AbstractController* c)
{
    QTest::mouseDClick(w, Qt::LeftButton, Qt::NoModifier, centre(c));
    processEvents();
}

// A drag of a control from its centre by dy pixels, in steps.
inline void drag(QWidget* w, QPoint from, int dy)
{
    QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, from);
    for (int step = 1; step <= 4; ++step) {
        QMouseEvent move(QEvent::MouseMove, QPointF(from + QPoint(0, dy * step / 4)),
                         QPointF(w->mapToGlobal(from + QPoint(0, dy * step / 4))), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w, &move);
    }
    QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, from + QPoint(0, dy));
    processEvents();
}

// Sets what queryKeyboardModifiers reports for the scope.
class HeldKeys {
public:
    explicit HeldKeys(Qt::KeyboardModifiers m) { toolkit::setQueriedKeyboardModifiers(m); }
    ~HeldKeys() { toolkit::setQueriedKeyboardModifiers(Qt::NoModifier); }
};

// The text regions of the pictures of the setup page (394 x 127) and of an effect window (its title
// bar's channel and preset, and the fake editor's texts at editorTexts), as the picture tests of
// the panels and of the windows hold them.
inline qtwin::testing::TextRegions setupPageTexts()
{
    return {{QStringLiteral("title"), QRect(10, 5, 145, 16)},
            {QStringLiteral("optical and coaxial channel counts"), QRect(135, 18, 45, 14)},
            {QStringLiteral("digital I/O mode"), QRect(20, 57, 120, 16)},
            {QStringLiteral("list titles"), QRect(240, 7, 120, 50)},
            {QStringLiteral("channel-strip input"), QRect(218, 20, 140, 18)},
            {QStringLiteral("external-effect mode"), QRect(218, 58, 140, 16)},
            {QStringLiteral("firmware versions"), QRect(270, 84, 110, 36)}};
}
inline qtwin::testing::TextRegions effectWindowTexts(const QRect& editorTexts)
{
    return {{QStringLiteral("channel and preset"), QRect(80, 8, 330, 15)}, {QStringLiteral("the editor's texts"), editorTexts}};
}

constexpr Qt::KeyboardModifiers kAlt = Qt::AltModifier;
constexpr Qt::KeyboardModifiers kShift = Qt::ShiftModifier;
constexpr Qt::KeyboardModifiers kCtrl = Qt::ControlModifier;

}  // namespace mixer::testing
