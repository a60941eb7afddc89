// Panels rendered by the render tool's code, held against the reference pictures beside the tests
// (rewrite them with JM_REWRITE_REFERENCES=1 after looking at the new ones).
#include "fixture.h"
#include "mixer/render.h"
#include "mixer/strips.h"
#include "toolkit/labels.h"

namespace {

using namespace mixer::testing;
using qtwin::testing::TextRegions;

// The rows of texts of an input section (352 pixels wide).
const TextRegions kInputSectionTexts = {
    {QStringLiteral("channel names"), QRect(0, 46, 352, 15)},      {QStringLiteral("strip effect texts"), QRect(0, 140, 352, 14)},
    {QStringLiteral("send level texts"), QRect(0, 217, 352, 12)},  {QStringLiteral("pan texts"), QRect(0, 266, 352, 13)},
    {QStringLiteral("fader value texts"), QRect(0, 433, 352, 20)},
};

// The input strips' names and fader value texts, in order.
QStringList inputStripTexts(QWidget* panel)
{
    // Gives entries such as "MIC 1=0.00". Halves without a name label or with a hidden one are
    // skipped, so the list holds only what the picture shows. Qt calls a widget visible only when
    // its parents are shown too, which is why this must run after the panel has been rendered.
    QStringList out;
    for (InputPairStrip* strip : panel->findChildren<InputPairStrip*>())
        for (int i = 0; i < 2; ++i)
            if (strip->half(i).name && strip->half(i).name->isVisible())
                out << strip->half(i).name->text() + QLatin1Char('=') + strip->half(i).faderText->shownText();
    return out;
}

TEST(Render, PanelsMatchTheirReferences)
{
    struct Case {
        const char* reference;
        QStringList arguments;
        // The areas in which text is drawn, passed to the picture comparison. What the texts say
        // is checked apart from the pixels by checkTexts, which may be null.
        TextRegions texts;
        std::function<void(QWidget*)> checkTexts;  // the texts the picture shows, read from the panel
    };
    const Case cases[] = {
        {"mic-section.png",
         {"--view", "mic"},
         kInputSectionTexts,
         [](QWidget* p) {
             // The whole list is compared, so a missing, extra or misplaced strip fails as well as
             // a wrong text.
             QStringList expected;
             for (int i = 1; i <= 8; ++i) expected << QStringLiteral("MIC %1=0.00").arg(i);
             EXPECT_EQ(inputStripTexts(p), expected);
         }},
        {"adat-section-mode1.png",
         {"--view", "adat", "--set", "200:0=1", "--set", "201:0=1"},
         kInputSectionTexts,
         [](QWidget* p) {
             // Only the first six entries are compared. With fewer than six strips mid() returns a
             // shorter list, and the check fails.
             QStringList expected;
             for (int i = 1; i <= 6; ++i) expected << QStringLiteral("ADAT %1=0.00").arg(i);
             EXPECT_EQ(inputStripTexts(p).mid(0, 6), expected);
         }},
        {"master-section-bus4.png",
         {"--view", "master", "--set", "191:0=4", "--set", "196:0=4", "--set", "175:0=90", "--tab", "4"},
         {{QStringLiteral("bus"), QRect(0, 2, 40, 14)},
          {QStringLiteral("strip names"), QRect(0, 46, 141, 15)},
          {QStringLiteral("reverb name and type"), QRect(50, 170, 91, 26)},
          {QStringLiteral("send level text"), QRect(0, 217, 45, 12)},
          {QStringLiteral("pan texts"), QRect(0, 266, 100, 13)},
          {QStringLiteral("headphone labels"), QRect(95, 336, 46, 82)},
          {QStringLiteral("fader value texts"), QRect(0, 433, 100, 20)}},
         [](QWidget* p) {
             const QList<MasterVoxcell*> masters = p->findChildren<MasterVoxcell*>();
             // Guards the indexing below. Inside a lambda a failed ASSERT leaves only the lambda,
             // so the loop over the cases goes on.
             ASSERT_EQ(masters.size(), 1);
             EXPECT_EQ(masters[0]->faderText->shownText(), QStringLiteral("-3.25"));
             EXPECT_EQ(masters[0]->panText->shownText(), QStringLiteral("C"));
         }},
        {"extfx-section-mode2.png",
         {"--view", "extfx", "--set", "200:0=4", "--set", "202:0=2"},
         {{QStringLiteral("strip names"), QRect(0, 46, 352, 15)},
          {QStringLiteral("FX SEND"), QRect(0, 60, 352, 13)},
          {QStringLiteral("VELORA / ORB-Z"), QRect(0, 107, 352, 16)},
          {QStringLiteral("reverb type"), QRect(265, 137, 42, 18)},
          {QStringLiteral("FX RETURN"), QRect(0, 227, 352, 14)}},
         nullptr},
        {"output-selector-mode3.png",
         {"--view", "output", "--set", "200:0=3", "--set", "192:0=9", "--tab", "9"},
         {{QStringLiteral("tab names"), QRect(0, 10, 71, 300)}},
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reference);
        mixer::RenderOptions options;
        QString error;
        // An ASSERT in this loop ends the test, and the cases after it do not run; a picture that
        // differs is only recorded and lets them continue.
        ASSERT_TRUE(mixer::parseRenderArguments(c.arguments, &options, &error)) << error.toStdString();
        // A new memory for each case, so that values set for one panel do not carry over to the
        // next. It is declared before panel and so outlives it, which the panel needs because it
        // works on this bank.
        Memory m;
        auto panel = mixer::buildPanel(options, &m.bank, &error);
        ASSERT_NE(panel, nullptr) << error.toStdString();
        EXPECT_TRUE(qtwin::testing::compareWithReference(mixer::renderPanel(panel.get()), QString::fromLatin1(c.reference), c.texts));
        // Comes after the rendering, since the text checks depend on which widgets are visible.
        if (c.checkTexts) c.checkTexts(panel.get());
    }
}

TEST(Render, ArgumentsAreChecked)
{
    // Each list breaks one rule: an unknown view or option, a number out of range, an option
    // without its value, a setting without a channel, or no view at all. Some have a valid
    // counterpart below, such as channel 32 here and 24 there, or tab 11 here and 10 there.
    const QStringList bad[] = {
        {"--view", "mixers"},
        {"--view", "mixer", "--model", "3"},
        {"--view", "mixer", "--dio", "5"},
        {"--view", "mixer", "--ext-fx", "-1"},
        {"--view", "mixer", "--inputs", "0"},
        {"--view", "effect", "--kind", "2"},
        {"--view", "effect", "--channel", "32"},
        {"--view"},
        {"--view", "mic", "--set", "200=1"},
        {"--view", "mic", "--set", "70000:0=1"},
        {"--view", "mic", "--tab", "11"},
        {"--view", "mic", "--zoom", "2"},
        {"--set", "200:0=1"},
    };
    for (const QStringList& arguments : bad) {
        // Both are new for each list, so a message left by an earlier list cannot stand in for a
        // missing one.
        mixer::RenderOptions options;
        QString error;
        EXPECT_FALSE(mixer::parseRenderArguments(arguments, &options, &error)) << arguments.join(' ').toStdString();
        EXPECT_FALSE(error.isEmpty());
    }
    mixer::RenderOptions options;
    QString error;
    // A setting reads as parameter, colon, channel, equals sign, value: 1:3=-5 is parameter 1 on
    // channel 3 with the value -5. The value may be negative.
    ASSERT_TRUE(mixer::parseRenderArguments({"--view", "input", "--set", "1:3=-5", "--tab", "10", "--out", "x.png"}, &options, &error));
    EXPECT_EQ(options.view, QStringLiteral("input"));
    ASSERT_EQ(options.settings.size(), 1);
    EXPECT_EQ(options.settings[0].paramId, 1);
    EXPECT_EQ(options.settings[0].channel, 3);
    EXPECT_EQ(options.settings[0].value, -5);
    EXPECT_EQ(options.tab, 10);
    EXPECT_EQ(options.out, QStringLiteral("x.png"));
    // The windows' options; the flags take no value.
    mixer::RenderOptions window;
    // Each flag is followed directly by another option. A flag that took the next argument for
    // itself would swallow --model or --kind, and the checks below would notice.
    ASSERT_TRUE(mixer::parseRenderArguments({"--view", "mixer", "--masked", "--model", "1", "--dio", "4", "--ext-fx", "2", "--inputs", "2",
                                             "--simhost", "--kind", "5", "--channel", "24"},
                                            &window, &error))
        << error.toStdString();
    EXPECT_TRUE(window.masked);
    EXPECT_TRUE(window.simhost);
    EXPECT_EQ(window.model, 1);
    EXPECT_EQ(window.dio, 4);
    EXPECT_EQ(window.extFx, 2);
    EXPECT_EQ(window.inputs, 2);
    EXPECT_EQ(window.kind, 5);
    EXPECT_EQ(window.channel, 24);
    // A window is not a panel.
    Memory m;
    // Parsing accepts the mixer view, and only buildPanel turns it down. Its caller therefore has
    // to test for null even after the arguments have passed, and finds the reason in error.
    EXPECT_EQ(mixer::buildPanel(window, &m.bank, &error), nullptr);
    EXPECT_FALSE(error.isEmpty());
}

}  // namespace
