// The windows the render tool draws, built in process on the ParmBank server and the offline
// system, held against their reference pictures (rewrite them with JM_REWRITE_REFERENCES=1 after
// looking at the new ones).
#include "fixture.h"
#include "window_render.h"

namespace {

using namespace mixer::testing;

TEST(WindowRender, WindowsMatchTheirReferences)
{
    struct Case {
        const char* reference;
        QStringList arguments;
    };
    const Case cases[] = {
        {"window-setup.png", {"--view", "setup"}},
        {"window-effect-strip.png", {"--view", "effect", "--kind", "1", "--channel", "2", "--set", "3:2=1", "--set", "3:3=1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reference);
        mixer::RenderOptions options;
        QString error;
        ASSERT_TRUE(mixer::parseRenderArguments(c.arguments, &options, &error)) << error.toStdString();
        OfflineHost host;
        auto window = buildWindow(options, host, &error);
        ASSERT_NE(window, nullptr) << error.toStdString();
        EXPECT_TRUE(qtwin::testing::compareWithReference(renderWindow(window.get()), QString::fromLatin1(c.reference)));
    }
}

}  // namespace
