// The host's localizer, alert, template loader and projects with their files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vst3host/host.h"
#include "vst3host/integration.h"

namespace {

using namespace vst3host;
using Quellmark::FUnknown;
using Quellmark::FVariant;
using Quellmark::IAttributes;
using Quellmark::kResultOk;

// The table starts with a UTF-8 byte order mark, so the loader must accept one before the XML
// declaration. The literals break after \xB6 because a hex escape takes in every hex digit that
// follows, and the "ff" of "ffnen" would become part of it.
const char* const kTable =
    "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<Translation><LanguageTable><language key=\"us\"/><language key=\"de\"/></LanguageTable>\n"
    "<StringTable><String Key=\"Open %s?\"><de>%s \xC3\xB6"
    "ffnen?</de><fr>Ouvrir %s ?</fr></String>\n"
    "<String Key=\"Only French\"><fr>Seulement</fr></String></StringTable></Translation>\n";

TEST(Localizer, TranslatesIntoTheHostsLanguageOrNothing)
{
    Localizer l;
    std::string error;
    ASSERT_TRUE(l.loadTable(kTable, &error)) << error;
    // "us" gives the key itself back, but only for a key the table has. "Only French" has no "de"
    // entry and yields null rather than falling back to another language. "Yes" and "No" are not
    // in kTable, yet they translate, so the loaded table is not the only source.
    struct Case {
        const char* language;
        const char* text;
        const char* translation;  // null: none
    } cases[] = {
        {"de", "Open %s?",
         "%s \xC3\xB6"
         "ffnen?"},
        {"fr", "Open %s?", "Ouvrir %s ?"},
        {"us", "Open %s?", "Open %s?"},
        {"it", "Open %s?", nullptr},
        {"de", "Only French", nullptr},
        {"us", "Not in the table", nullptr},
        {"de", "Yes", "Ja"},
        {"jp", "No", "\xE3\x81\x84\xE3\x81\x84\xE3\x81\x88"},
    };
    for (const Case& c : cases) {
        // The table is loaded once and the language changes afterwards, so a lookup must follow
        // the language set last.
        l.setLanguage(c.language);
        const char* t = l.translate(c.text);
        if (!c.translation) {
            EXPECT_EQ(t, nullptr) << c.language << " " << c.text;
        } else {
            EXPECT_STREQ(t, c.translation) << c.language << " " << c.text;
        }
    }
    EXPECT_EQ(l.translate(nullptr), nullptr);
}

TEST(Localizer, ACodePageDeclaredIsReadThroughTheMachines)
{
    Localizer l;
    // Here the language is set before the table is loaded, the reverse of the test above; both
    // orders have to work.
    l.setLanguage("de");
    ASSERT_TRUE(
        l.loadTable("<?xml version=\"1.0\" encoding=\"windows-1252\"?><Translation><StringTable>"
                    "<String Key=\"Open\"><de>\xD6"
                    "ffnen</de></String></StringTable></Translation>"));
    // The single byte D6 is Ö in windows-1252 and must come out as its UTF-8 form, C3 96, because
    // translate hands out UTF-8 whatever encoding the table declared.
    EXPECT_STREQ(l.translate("Open"),
                 "\xC3\x96"
                 "ffnen");
}

TEST(Localizer, DamagedTablesAreRefusedWithAReason)
{
    // In order: no text at all, a wrong root element, elements left open inside the table, and a
    // root that is never closed.
    for (const char* bad :
         {"", "<Other/>", "<Translation><StringTable><String Key=\"a\"><de>x</String>", "<?xml version=\"1.0\"?><Translation>"}) {
        Localizer l;
        std::string error;
        EXPECT_FALSE(l.loadTable(bad, &error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
    Localizer l;
    // Loading from a module's resources returns a result code and takes no error string, so the
    // reason is fetched through lastError, which must name the resource.
    EXPECT_NE(l.loadStringTable(nullptr, "NO_SUCH.XML", "t"), kResultOk);
    EXPECT_NE(l.lastError().find("NO_SUCH.XML"), std::string::npos);
}

TEST(Alert, AnswersAsToldAndRecords)
{
    Integration integration;
    auto* alert = static_cast<Quellmark::IHostAlert*>(nullptr);
    ASSERT_EQ(integration.getObject(Quellmark::IHostAlert::iid, reinterpret_cast<void**>(&alert)), kResultOk);
    bool box = false;
    EXPECT_EQ(alert->ask("Q?", "Yes", "No", 0, &box), 1);
    EXPECT_FALSE(box);
    // The answers are set on the integration's own Alert while the questions go through the
    // interface pointer, so getObject must hand out that same object. Answer::Second makes ask
    // return 2, where the default gave 1 for the first button.
    integration.alert().setAnswer(Alert::Answer::Second);
    integration.alert().setDoNotAsk(true);
    EXPECT_EQ(alert->ask("Q2?", "Yes", "No", 0, &box), 2);
    EXPECT_TRUE(box);
    EXPECT_EQ(alert->show("Done.", nullptr, nullptr, 0), kResultOk);
    EXPECT_NE(alert->show(nullptr, nullptr, nullptr, 0), kResultOk);
    const auto& shown = integration.alert().shown();
    // Two questions and one message make three records; the show call with a null text is refused
    // and leaves none.
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].text, "Q?");
    EXPECT_EQ(shown[1].first, "Yes");
    EXPECT_TRUE(shown[1].box);
    EXPECT_FALSE(shown[2].question);
    alert->release();
}

// The test keeps this object on the stack, so the reference count is a constant and release must
// not delete it.
struct Closed : Quellmark::ICloseWindowNotification {
    int count = 0;
    Quellmark::tresult queryInterface(const Quellmark::TUID, void**) override { return Quellmark::kNoInterface; }
    Quellmark::uint32 addRef() override { return 1; }
    Quellmark::uint32 release() override { return 1; }
    void windowClosed(Quellmark::IHostWindow*) override { ++count; }
};

TEST(TemplateLoader, RecordsTemplatesAndWindows)
{
    Integration integration;
    Quellmark::IHostTemplateLoader* loader = nullptr;
    ASSERT_EQ(integration.getObject(Quellmark::IHostTemplateLoader::iid, reinterpret_cast<void**>(&loader)), kResultOk);
    // 0x1000 is a made-up module handle. Recording the templates succeeds with it, so
    // loadTemplates has to give its answer without a real module behind the handle.
    EXPECT_EQ(loader->loadTemplates(reinterpret_cast<void*>(0x1000), "SETUPASIO_Zu-G.XML"), kResultOk);
    // A module without that resource: the skin is recorded as asked for and refused.
    EXPECT_EQ(loader->loadSkin(reinterpret_cast<void*>(0x1000), "HT.SRF"), Quellmark::kResultFalse);
    Quellmark::IHostWindow* window = nullptr;
    ASSERT_EQ(loader->createWindow("Jemora Extension", nullptr, &window), kResultOk);
    Closed closed;
    EXPECT_EQ(window->setCloseNotification(&closed), kResultOk);
    EXPECT_EQ(window->setTitle("HT470DS"), kResultOk);
    EXPECT_EQ(window->open(), kResultOk);
    EXPECT_EQ(window->close(), kResultOk);
    // One open followed by one close must notify exactly once.
    EXPECT_EQ(closed.count, 1);
    const auto& loaded = integration.templates().loadedResources();
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[0].resource, "SETUPASIO_Zu-G.XML");
    EXPECT_TRUE(loaded[1].skin);
    // The record is read while the test still holds its window reference; both interface
    // references are released only after the last check.
    const auto& w = *integration.templates().windows().at(0);
    EXPECT_EQ(w.templateName, "Jemora Extension");
    EXPECT_EQ(w.title, "HT470DS");
    EXPECT_EQ(w.opens, 1);
    EXPECT_EQ(w.closes, 1);
    window->release();
    loader->release();
}

// Records project events as words in the order they arrive, so a test can compare the whole
// sequence at once. It implements two interfaces, registered separately: the manager takes the
// project events, a single project takes the storage events.
struct Notified : Quellmark::IProjectNotification2, Quellmark::IProjectStorageNotification {
    std::vector<std::string> seen;
    Quellmark::tresult queryInterface(const Quellmark::TUID, void**) override { return Quellmark::kNoInterface; }
    Quellmark::uint32 addRef() override { return 1; }
    Quellmark::uint32 release() override { return 1; }
    void onProjectCreated(FUnknown*) override { seen.push_back("created"); }
    void onProjectActivated(FUnknown* project) override
    {
        void* obj = nullptr;
        // The project arrives as a plain FUnknown, so its first-activation flag is reached through
        // queryInterface, and the reference gained there is given back below.
        if (project && project->queryInterface(Quellmark::IHostProject::iid, &obj) == kResultOk) {
            auto* p = static_cast<Quellmark::IHostProject*>(obj);
            seen.push_back(p->isFirstActivation() ? "first" : "again");
            p->release();
        } else {
            seen.push_back("activated without a project");
        }
    }
    void onProjectLoaded(FUnknown*) override { seen.push_back("loaded"); }
    void onProjectDeactivated(FUnknown*) override { seen.push_back("deactivated"); }
    void onProjectClosed(FUnknown*) override { seen.push_back("closed"); }
    Quellmark::tresult onProjectRenamed(FUnknown*) override { return kResultOk; }
    void onProjectStore(FUnknown*) override { seen.push_back("storing"); }
    void onProjectRead(FUnknown*) override { seen.push_back("read"); }
};

TEST(Projects, ActivationStorageAndTheFileBothWays)
{
    Integration integration;
    Quellmark::IHostProjectManager* manager = nullptr;
    ASSERT_EQ(integration.getObject(Quellmark::IHostProjectManager::iid, reinterpret_cast<void**>(&manager)), kResultOk);
    Notified n;
    ASSERT_EQ(manager->addNotification(&n), kResultOk);
    ProjectManager& pm = integration.projects();
    Project* p = pm.create("one");
    // Creating a project does not make it current; only activate does.
    EXPECT_EQ(manager->getCurrentProject(), nullptr);
    pm.activate(p);
    EXPECT_EQ(manager->getCurrentProject(), p);
    ASSERT_EQ(p->addStorageNotification(&n), kResultOk);
    // Deactivating and activating again produces the second activation, which must be recorded as
    // "again" instead of "first".
    pm.deactivate();
    pm.activate(p);

    // The attributes: an integer, a text and a list with the three kinds.
    IAttributes* list = newAttributes();
    ASSERT_EQ(list->set("NUMS", FVariant(Quellmark::int64(-2))), kResultOk);
    ASSERT_EQ(list->set("Name0", FVariant("HT 470")), kResultOk);
    ASSERT_EQ(list->setBinaryData("BLOCK", "\x01\x00\xFF", 3, true), kResultOk);
    ASSERT_EQ(list->set("EMPTY", FVariant("")), kResultOk);
    ASSERT_EQ(p->setAttribute("HWST", FVariant(list, false), 1), kResultOk);
    // The test drops its own reference here, yet the list is still written below, so the project
    // must hold one of its own.
    list->release();
    ASSERT_EQ(p->setAttribute("count", FVariant(Quellmark::int64(7)), 0), kResultOk);
    // Names and texts are written as hex bytes, so "HWST" becomes 48575354 and the space in "HT
    // 470" becomes 20. Integers stay decimal, an empty text is a lone "-", and "o" opens a list
    // that "end" closes. Entries keep the order in which they were set, not a sorted one.
    const std::string golden =
        "vst3host-project 1\n"
        "o 48575354\n"
        "  i 4e554d53 -2\n"
        "  s 4e616d6530 485420343730\n"
        "  b 424c4f434b 0100ff\n"
        "  s 454d505459 -\n"
        "end\n"
        "i 636f756e74 7\n";
    EXPECT_EQ(pm.write(p), golden);
    const std::string path = ::testing::TempDir() + "/vst3host_project_test.prj";
    ASSERT_TRUE(pm.save(p, path));
    Project* again = pm.open(path);
    ASSERT_NE(again, nullptr);
    // Writing the reopened project must give the same text byte for byte, which proves that
    // reading loses neither values nor order.
    EXPECT_EQ(pm.write(again), golden);
    FVariant v;
    ASSERT_EQ(again->getAttribute("HWST", v), kResultOk);
    void* obj = nullptr;
    ASSERT_EQ(v.getObject()->queryInterface(Quellmark::IAttributes::iid, &obj), kResultOk);
    auto* read = static_cast<IAttributes*>(obj);
    // The buffer is one byte larger than the three-byte block, so the size passed is a capacity
    // and need not match exactly.
    unsigned char block[4] = {};
    ASSERT_EQ(read->getBinaryData("BLOCK", block, 4), kResultOk);
    EXPECT_EQ(block[2], 0xFF);
    read->release();
    pm.loaded(p);
    // The second "created", "first", "loaded" come from open. It brings no "read", because n
    // listens for storage events on p alone; the "read" and last "loaded" come from pm.loaded(p).
    // Opening the second project reports no "deactivated" for the first.
    EXPECT_EQ(n.seen, (std::vector<std::string>{"created", "first", "deactivated", "again", "storing", "created", "first", "loaded", "read",
                                                "loaded"}));
    n.seen.clear();
    pm.close(again);  // current: told closed, not deactivated
    EXPECT_EQ(manager->getCurrentProject(), nullptr);
    pm.close(p);
    EXPECT_EQ(n.seen, (std::vector<std::string>{"closed", "closed"}));
    manager->release();
}

TEST(Projects, ADamagedFileIsRefusedWithItsLine)
{
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"", "line 0: not a project file"},
        {"vst3host-project 2\n", "line 1: not a project file"},
        {"vst3host-project 1\ni 41 x\n", "line 2: a damaged value"},
        {"vst3host-project 1\ns 4 41\n", "line 2: a damaged record"},
        {"vst3host-project 1\nb 41 00\n", "line 2: a block outside a list"},
        {"vst3host-project 1\no 41\n  i 42 1\n", "line 3: a list without its end"},
        {"vst3host-project 1\nend\n", "line 2: end without a list"},
        {"vst3host-project 1\no 41\no 42\n", "line 3: a damaged record"},
        {"vst3host-project 1\ni 41 99999999999999999999\n", "line 2: a damaged value"},
    };
    ProjectManager pm;
    for (const Case& c : cases) {
        Project* p = pm.create("x");
        std::string error;
        EXPECT_FALSE(pm.read(p, c.text, &error)) << c.text;
        // rfind with position 0 tests for a prefix, so the message may go on after the expected
        // words.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        // A failed read must leave nothing behind, even where a list had already taken in an entry
        // before the fault was found.
        EXPECT_TRUE(p->attributes().empty());
    }
    std::string error;
    EXPECT_EQ(pm.open(::testing::TempDir() + "/no/such.prj", &error), nullptr);
    EXPECT_NE(error.find("cannot be read"), std::string::npos);
}

}  // namespace

namespace {

TEST(HostSetup, PortsBusesAndTheirConfigurations)
{
    vst3host::HostSetup setup;
    std::string error;
    // Fields are separated by tabs because names contain spaces. Comments and blank lines are
    // skipped, and a bus line lists its ports after its name.
    ASSERT_TRUE(
        setup.load("# a comment\n\nport\tin\tA In 1\nport\tin\tA In 2\nport\tout\tA Out 1\n"
                   "bus\tin\tA In 1/2\tA In 1\tA In 2\nbus\tout\tA Out\tA Out 1\n",
                   &error))
        << error;
    ASSERT_EQ(setup.portCount(), 3);
    Quellmark::FUnknown* bus = setup.bus(true, "A In 1/2");
    ASSERT_NE(bus, nullptr);
    // A bus is found by direction and name together, so the input bus is unknown among the
    // outputs.
    EXPECT_EQ(setup.bus(false, "A In 1/2"), nullptr);
    void* obj = nullptr;
    ASSERT_EQ(bus->queryInterface(Quellmark::IHostChannelConfig::iid, &obj), Quellmark::kResultOk);
    auto* config = static_cast<Quellmark::IHostChannelConfig*>(obj);
    // 3 has its two lowest bits set, one speaker for each of the bus's two ports.
    EXPECT_EQ(config->getArrangement(), 3u);
    ASSERT_EQ(config->getPortCount(), 2);
    EXPECT_STREQ(config->getPort(1)->getName(), "A In 2");
    EXPECT_EQ(config->connect(1, setup.port(true, "A In 1")), Quellmark::kResultOk);
    // Channel indexes run from 0 to 1 here, so 2 is refused and the connections stay as they were.
    // The call before it shows that one port may serve both channels.
    EXPECT_EQ(config->connect(2, setup.port(true, "A In 1")), Quellmark::kInvalidArgument);
    EXPECT_EQ(setup.busPorts(true, "A In 1/2"), (std::vector<std::string>{"A In 1", "A In 1"}));
    // No port leaves the speaker unconnected.
    EXPECT_EQ(config->connect(0, nullptr), Quellmark::kResultOk);
    EXPECT_EQ(config->getPort(0), nullptr);
    // An unconnected channel keeps its place as an empty name, so the positions of the others do
    // not shift.
    EXPECT_EQ(setup.busPorts(true, "A In 1/2"), (std::vector<std::string>{"", "A In 1"}));
    config->release();
    Quellmark::IHostAudioPorts* ports = setup.portsInterface();
    ASSERT_EQ(ports->getPortCount(), 3);
    // Ports are numbered in file order across both directions, which makes the output, third in
    // the text, index 2; index 3 is past the end and gives null.
    Quellmark::IHostAudioPort* out = ports->getPort(2);
    EXPECT_TRUE(out->isAudio() && out->isSystem() && !out->isInput());
    EXPECT_EQ(ports->getPort(3), nullptr);
    ports->release();
    // A track's pane site holds its controller.
    Quellmark::FUnknown* track = setup.newTrack("A In 1/2");
    ASSERT_EQ(track->queryInterface(Quellmark::IHostChannelPane::iid, &obj), Quellmark::kResultOk);
    auto* pane = static_cast<Quellmark::IHostChannelPane*>(obj);
    // A new track starts without a controller, even though it was made for a named bus.
    EXPECT_EQ(pane->getController(), nullptr);
    pane->release();
    track->release();
}

TEST(HostSetup, ADamagedSetupIsRefusedAndKeepsTheOldOne)
{
    vst3host::HostSetup setup;
    ASSERT_TRUE(setup.load("port\tin\tX\n"));
    for (const char* bad :
         {"port\tin\n", "port\tsideways\tX\n", "bus\tin\tB\n", "bus\tin\tB\t1\t2\t3\n", "speaker\tin\tX\n", "port in X\n"}) {
        std::string error;
        EXPECT_FALSE(setup.load(std::string("# ok\n") + bad, &error)) << bad;
        EXPECT_EQ(error.rfind("line 2: expected", 0), 0u) << error;
        // The port loaded at the start must survive each refused text, so a load replaces the
        // setup only when it succeeds.
        EXPECT_EQ(setup.portCount(), 1);
    }
    std::string error;
    EXPECT_FALSE(setup.loadFile("/no/such/setup.txt", &error));
    EXPECT_NE(error.find("cannot be read"), std::string::npos);
}

}  // namespace
