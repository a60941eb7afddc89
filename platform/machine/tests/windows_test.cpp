// The window station's end of the session: each window hears WM_ENDSESSION in turn and is waited
// for. A window its own program destroyed before its turn, or whose thread ended before it answered,
// has ended as well and counts as answered; a live window that never answers does not.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "sim/machine.h"
#include "sim/messages.h"
#include "sim/thread.h"
#include "sim/windows.h"

namespace {

// What a program with two windows on one message thread does when its first window hears the end
// of the session (its second answers when its turn comes, and the thread ends).
enum class AtFirst {
    Answer,
    DestroySecondAndAnswer,  // its shut-down closes the other window first
    AnswerAndEnd,            // the program ends once its first window answered
    NeverLook,               // the thread never takes its messages
};

struct Case {
    const char* what;
    AtFirst atFirst;
    unsigned answered;
    unsigned gone;
};

TEST(WindowStation, TheEndOfTheSessionCountsWindowsGoneBeforeTheyAnsweredAsEnded)
{
    const Case cases[] = {
        {"both answer", AtFirst::Answer, 2, 0},
        {"the second destroyed before its turn", AtFirst::DestroySecondAndAnswer, 2, 1},
        {"the thread ends after the first answer", AtFirst::AnswerAndEnd, 2, 1},
        {"a live thread that never answers", AtFirst::NeverLook, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::Machine machine;
        sim::WindowStation& station = machine.windows();
        std::promise<void> made;
        std::promise<void> release;  // the round is over
        std::thread program([&, released = release.get_future()] {
            const DWORD thread = sim::currentThread().id;
            const std::uint64_t first = station.create(1, thread, u"JmFirst", u"first");
            const std::uint64_t second = station.create(1, thread, u"JmSecond", u"second");
            made.set_value();
            if (c.atFirst == AtFirst::NeverLook) {
                released.wait();
                return;
            }
            sim::QueuedMessage m;
            while (sim::getThreadMessage(machine.clock(), 0, 0, 0, true, true, sim::kNever, m)) {
                if (!m.sent || m.message.message != sim::kWmEndSession) continue;
                if (m.message.window == second) {
                    sim::replyMessage(m.replyId, 0);
                    return;
                }
                if (m.message.window != first) continue;
                switch (c.atFirst) {
                case AtFirst::DestroySecondAndAnswer:
                    EXPECT_EQ(station.destroy(second, thread), static_cast<DWORD>(ERROR_SUCCESS));
                    sim::replyMessage(m.replyId, 0);
                    released.wait();  // the thread lives on
                    return;
                case AtFirst::AnswerAndEnd:
                    sim::replyMessage(m.replyId, 0);
                    return;
                default:
                    sim::replyMessage(m.replyId, 0);
                    break;
                }
            }
        });
        made.get_future().wait();
        ASSERT_EQ(station.list().size(), 2u);
        unsigned gone = 99;
        std::size_t listed = 0;
        // The time-out only ends the wait for the window that never answers.
        const UINT timeoutMs = c.atFirst == AtFirst::NeverLook ? 50 : 60000;
        EXPECT_EQ(station.endSession(timeoutMs, &gone, &listed), c.answered);
        EXPECT_EQ(gone, c.gone);
        EXPECT_EQ(listed, 2u);
        release.set_value();
        program.join();
        EXPECT_TRUE(station.list().empty());
    }
}

}  // namespace
