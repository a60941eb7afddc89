// The windows the render tool draws, built in process on the ParmBank server and the offline
// system, held against their reference pictures (rewrite them with JM_REWRITE_REFERENCES=1 after
// looking at the new ones).
#include "fixture.h"
#include "rhodsp.h"
#include "window_render.h"

namespace {

using namespace mixer::testing;

TEST(WindowRender, WindowsMatchTheirReferences)
{
    struct Case {
        const char* reference;
        QStringList arguments;
    };
#if MIXER_HT470R
    const Case cases[] = {
        {"window-ht470r.png", {"--view", "mixer", "--model", "1"}},
        {"window-ht470r-setup.png", {"--view", "setup", "--model", "1"}},
    };
#else
    const Case cases[] = {
        {"window-ht470ds-mode0-out12.png", {"--view", "mixer", "--tab", "0", "--inputs", "3"}},
        {"window-ht470ds-mode4-extfx2.png", {"--view", "mixer", "--dio", "4", "--ext-fx", "2", "--tab", "10"}},
        {"window-ht470ds-masked.png", {"--view", "mixer", "--masked"}},
        {"window-setup.png", {"--view", "setup"}},
        {"window-effect-strip.png", {"--view", "effect", "--kind", "1", "--channel", "2", "--set", "3:2=1", "--set", "3:3=1"}},
    };
#endif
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

// The mixer window of the other model is not this build's.
TEST(WindowRender, TheOtherModelsWindowIsRefused)
{
    mixer::RenderOptions options;
    QString error;
    ASSERT_TRUE(mixer::parseRenderArguments({"--view", "mixer", "--model", MIXER_HT470R ? "2" : "1"}, &options, &error));
    OfflineHost host;
    EXPECT_EQ(buildWindow(options, host, &error), nullptr);
    EXPECT_FALSE(error.isEmpty());
}

}  // namespace
