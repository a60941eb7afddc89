// The driver-selection prompt against the stand-in host's localizer and alert, with the
// resources in the test program's table as the modules carry them; their 8-bit forms byte for byte.
#include <gtest/gtest.h>

#include <windows.h>

#include <jmdasio/jmdasio.h>

#include <string>

#include "htext/driversetup.h"
#include "jmwin32/resources.h"
#include "vst3host/host.h"
#include "vst3host/integration.h"

namespace {

using Quellmark::CDriverSetupDialog;

// The UTF-16 form of jmdasio::kDriverName. SetUp compares that constant with the same text, so a
// changed driver name fails there first and not in every expected sentence.
const char16_t* const kDriver = u"Jemora Quellmark FW ASIO";

struct Prompt : ::testing::Test {
    // Declared before context, so it outlives the context that is given its address.
    vst3host::Integration integration;
    vst3host::HostContext context;
    // The test program itself is the module, as its resource table holds the prompt's tables.
    void* module = GetModuleHandleW(nullptr);
    void SetUp() override
    {
        context.setIntegration(&integration);
        ASSERT_STREQ(jmdasio::kDriverName, "Jemora Quellmark FW ASIO");
    }
    // Builds a new dialog for each call, so nothing carries over between calls but what the
    // localizer and the alert record. A test names a table only when it wants another than the one
    // used without a name.
    CDriverSetupDialog dialog(const char* table = nullptr) { return CDriverSetupDialog(module, &context, table); }
};

TEST_F(Prompt, TheQuestionInEachLanguageWithTheDriverName)
{
    // Each language gives its own word order around the driver name and its own button texts, so a
    // row checks the lookup and the replacement together.
    struct Case {
        const char* language;
        const char* question;
        const char* yes;
        const char* no;
        const char* error;
    } cases[] = {
        {"us", "Do you want to select Jemora Quellmark FW ASIO as MASTER ASIO driver?", "Yes", "No",
         "Jemora Quellmark FW ASIO driver could not be selected."},
        {"de", "Möchten Sie Jemora Quellmark FW ASIO als MASTER-ASIO-Treiber auswählen?", "Ja", "Nein",
         "Der Jemora Quellmark FW ASIO Treiber konnte nicht ausgewählt werden."},
        {"fr", "Voulez-vous sélectionner Jemora Quellmark FW ASIO en tant que pilote MASTER ASIO ?", "Oui", "Non",
         "Impossible de sélectionner le pilote Jemora Quellmark FW ASIO."},
        {"es", "¿Seleccionar Jemora Quellmark FW ASIO como controlador ASIO principal?", "Sí", "No",
         "No se ha podido seleccionar el controlador Jemora Quellmark FW ASIO."},
        {"it", "Selezionare Jemora Quellmark FW ASIO come driver MASTER ASIO?", "Sì", "No",
         "Impossibile selezionare il driver Jemora Quellmark FW ASIO."},
        {"jp", "マスターASIOドライバにJemora Quellmark FW ASIOを選択しますか？", "はい", "いいえ",
         "Jemora Quellmark FW ASIO ドライバを選択できませんでした。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        integration.localizer().setLanguage(c.language);
        // Without this the list would still hold the alerts of the languages before, and the count
        // of two below would fail from the second row on.
        integration.alert().clear();
        bool first = false, doNotAsk = false;
        ASSERT_TRUE(dialog().askSelectMasterDriver(kDriver, &first, &doNotAsk));
        EXPECT_TRUE(first);
        EXPECT_FALSE(doNotAsk);
        ASSERT_TRUE(dialog().showSelectError(kDriver));
        const auto& shown = integration.alert().shown();
        // The question comes first and the error second, in the order of the two calls; only the
        // question has two buttons and the box.
        ASSERT_EQ(shown.size(), 2u);
        EXPECT_TRUE(shown[0].question);
        EXPECT_EQ(shown[0].text, c.question);
        EXPECT_EQ(shown[0].first, c.yes);
        EXPECT_EQ(shown[0].second, c.no);
        EXPECT_TRUE(shown[0].box);
        EXPECT_FALSE(shown[1].question);
        EXPECT_EQ(shown[1].text, c.error);
    }
    // The titles follow the order of the calls too: the question's, then the error's.
    EXPECT_EQ(integration.localizer().titles().front(), "Jemora Quellmark ASIO Driver Setup");
    EXPECT_EQ(integration.localizer().titles()[1], "Jemora Quellmark ASIO Driver Error");
}

TEST_F(Prompt, ALanguageWithoutTheKeyPutsNothing)
{
    integration.localizer().setLanguage("nl");
    // first starts as true, the opposite of its start in the other failing cases, so that a call
    // which cleared it on failure would be noticed.
    bool first = true, doNotAsk = false;
    EXPECT_FALSE(dialog().askSelectMasterDriver(kDriver, &first, &doNotAsk));
    EXPECT_FALSE(dialog().showSelectError(kDriver));
    EXPECT_TRUE(integration.alert().shown().empty());
    EXPECT_TRUE(first) << "untouched";
}

TEST_F(Prompt, TheAnswerAndTheBoxReachTheCaller)
{
    // All four pairs of button and tick, since the two answers must reach the caller independently
    // of each other.
    struct Case {
        vst3host::Alert::Answer answer;
        bool tick;
        bool first;
    } cases[] = {{vst3host::Alert::Answer::First, false, true},
                 {vst3host::Alert::Answer::First, true, true},
                 {vst3host::Alert::Answer::Second, false, false},
                 {vst3host::Alert::Answer::Second, true, false}};
    for (const Case& c : cases) {
        integration.alert().setAnswer(c.answer);
        integration.alert().setDoNotAsk(c.tick);
        // Starts as the opposite of the expected answer, so a call that left it alone would fail
        // in every row.
        bool first = !c.first, doNotAsk = false;
        // The result is true for the second button too: it tells that the question was put, not
        // what was answered. Callers have to read first for that.
        ASSERT_TRUE(dialog().askSelectMasterDriver(kDriver, &first, &doNotAsk));
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(doNotAsk, c.tick);
    }
}

TEST_F(Prompt, MissingPiecesEndWithFalseAndNothingShown)
{
    bool first = false, doNotAsk = false;
    // Each call here lacks exactly one thing, so a missing check cannot hide behind another. The
    // single look at the alert at the end covers them all.
    EXPECT_FALSE(CDriverSetupDialog(nullptr, &context).askSelectMasterDriver(kDriver, &first, &doNotAsk)) << "no module";
    EXPECT_FALSE(CDriverSetupDialog(module, nullptr).askSelectMasterDriver(kDriver, &first, &doNotAsk)) << "no provider";
    EXPECT_FALSE(dialog().askSelectMasterDriver(nullptr, &first, &doNotAsk));
    EXPECT_FALSE(dialog().askSelectMasterDriver(kDriver, nullptr, &doNotAsk));
    EXPECT_FALSE(dialog().askSelectMasterDriver(kDriver, &first, nullptr));
    EXPECT_FALSE(dialog("NO_SUCH_TABLE.XML").askSelectMasterDriver(kDriver, &first, &doNotAsk));
    // This resource does exist, as the byte test below shows, but it is a skin and not a table of
    // translations; finding a resource is not enough.
    EXPECT_FALSE(dialog("SETUPASIO_Zu-E.XML").askSelectMasterDriver(kDriver, &first, &doNotAsk)) << "no translation table";
    EXPECT_FALSE(dialog().showSelectError(nullptr));
    EXPECT_FALSE(CDriverSetupDialog(module, nullptr).showSelectError(kDriver));
    EXPECT_TRUE(integration.alert().shown().empty());
}

TEST_F(Prompt, TheNarrowTableReadsThroughItsCodePage)
{
    integration.localizer().setLanguage("de");
    bool first = false, doNotAsk = false;
    ASSERT_TRUE(dialog(Quellmark::kAlertTableNarrow).askSelectMasterDriver(kDriver, &first, &doNotAsk));
    // The same text as in the "de" row of the language test. In Windows-1252 the ö is the single
    // byte F6, so the match holds only if the table is converted from its code page.
    EXPECT_EQ(integration.alert().shown().back().text, "Möchten Sie Jemora Quellmark FW ASIO als MASTER-ASIO-Treiber auswählen?");
}

// A translated text is never a format: only its first "%s" is replaced.
TEST(PromptFill, TheDriverNameIsATextReplacement)
{
    // In the second row only the first "%s" gives way; the second one, "%n" and "%d" stay as plain
    // text. A text without "%s" comes back unchanged.
    struct Case {
        const char* translated;
        const char* filled;
    } cases[] = {
        {"Select %s?", "Select Jemora Quellmark FW ASIO?"},
        {"%s %s %n %d", "Jemora Quellmark FW ASIO %s %n %d"},
        {"no name", "no name"},
        {"マスター%s", "マスターJemora Quellmark FW ASIO"},
    };
    for (const Case& c : cases) EXPECT_STREQ(CDriverSetupDialog::fill(c.translated, kDriver).text8(), c.filled) << c.translated;
}

// The bytes of a raw-data resource, or an empty string when there is none. With japanese set it
// asks for the Japanese entry by language; otherwise it leaves the choice of language to
// FindResourceW.
std::string resource(const char16_t* name, bool japanese = true)
{
    HMODULE m = GetModuleHandleW(nullptr);
    HRSRC r =
        japanese ? FindResourceExW(m, RT_RCDATA, name, MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT)) : FindResourceW(m, name, RT_RCDATA);
    if (!r) return {};
    // The length has to come from SizeofResource, as resource data does not end with a zero. The
    // string is a copy; the loaded data belongs to the module and needs no release.
    return std::string(static_cast<const char*>(LockResource(LoadResource(m, r))), SizeofResource(m, r));
}

TEST(PromptResources, EightBitFormsByteForByte)
{
    // Some literals are split after a hex escape because the next letter is itself a hex digit:
    // the c of "chten" or the A of "ASIO" would otherwise be read into the escape.
    // "s\xE9lectionner" needs no split, as l is no hex digit. The last row expects Shift-JIS bytes
    // in a table whose header says windows-1252.
    struct Case {
        const char16_t* name;
        const char* head;      // the text's start
        std::string contains;  // bytes of the code page
    } cases[] = {
        {u"SETUPASIO_Zu-E.XML", "<skin>", "title=\"Do you want to select Jemora Quellmark FW ASIO Driver as MASTER ASIO driver?\""},
        {u"SETUPASIO_Zu-G.XML", "<?xml version=\"1.0\" encoding=\"Windows-1252\"?>",
         "M\xF6"
         "chten Sie"},
        {u"SETUPASIO_Zu-F.XML", "<?xml version=\"1.0\" encoding=\"Windows-1252\"?>",
         "s\xE9lectionner Jemora Quellmark FW ASIO Driver en tant que pilote MASTER ASIO\xA0?"},
        {u"SETUPASIO_Zu-ES.XML", "<?xml version=\"1.0\" encoding=\"Windows-1252\"?>", "\xBFSeleccionar"},
        {u"SETUPASIO_Zu-IT.XML", "<?xml version=\"1.0\" encoding=\"Windows-1252\"?>", "Selezionare Jemora"},
        // マスター and 今後: Shift-JIS.
        {u"SETUPASIO_Zu-J.XML", "<?xml version=\"1.0\" encoding=\"shift_jis\"?>",
         "\x83\x7D\x83\x58\x83\x5E\x81\x5B"
         "ASIO"},
        {u"SETUPASIO_Zu-J.XML", "<?xml", "title=\"\x8D\xA1\x8C\xE3"},
        {u"EXTENSION_Zu-ALERT-U.XML", "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
         "<de>M\xC3\xB6"
         "chten Sie %s"},
        {u"EXTENSION_Zu-ALERT.XML", "<?xml version=\"1.0\" encoding=\"windows-1252\"?>",
         "<de>M\xF6"
         "chten Sie %s"},
        {u"EXTENSION_Zu-ALERT.XML", "<?xml",
         "<jp>\x83\x7D\x83\x58\x83\x5E\x81\x5B"
         "ASIO"},
    };
    for (const Case& c : cases) {
        const std::string bytes = resource(c.name);
        // Narrows the name unit by unit, which keeps it readable because the resource names are
        // plain ASCII.
        SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
        // Stops at a missing resource, where the two checks below would only report the same lack
        // again.
        ASSERT_FALSE(bytes.empty());
        // rfind with position 0 can match at the very start only, so this is a test for the
        // prefix, byte order mark included.
        EXPECT_EQ(bytes.rfind(c.head, 0), 0u);
        EXPECT_NE(bytes.find(c.contains), std::string::npos);
    }
    // Stored in Japanese: found in any language too, and in no other.
    EXPECT_FALSE(resource(u"SETUPASIO_Zu-G.XML", false).empty());
    // A lookup that names a language the resource is not stored in gets null, so code that asks by
    // language must ask for Japanese, as resource() does by default.
    EXPECT_EQ(FindResourceExW(GetModuleHandleW(nullptr), RT_RCDATA, u"SETUPASIO_Zu-G.XML", MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT)),
              nullptr);
}

}  // namespace
