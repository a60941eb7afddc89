// The stand-in host's integration objects: product information through the context, preferences
// in a file, attribute lists, host values of each kind, the provider's objects, and the extension
// host's refusals.
#include <gtest/gtest.h>
#include <jmbase/buildpaths.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <string>
#include <vector>

#include "quellmark/fuid.h"
#include "quellmark/testing/modules.h"
#include "vst3host/host.h"
#include "vst3host/integration.h"
#include "vst3host/projects.h"

namespace {

using namespace Quellmark;
using Quellmark::testing::idText;

// Exercises the host's integration objects through their public interfaces, for the most part
// without a plug-in. Objects come from HostContext::getObject once an Integration is set, or from
// factories such as newPreferences, newAttributes and newHostValue, and the tests give their
// reference back with release. Small fakes on the test's stack count references or record calls,
// so that holding and telling can be seen from outside. The last two tests drive ExtensionHost
// with real modules, where start has to succeed before startDeviceIntegration, and that before a
// hardware device can be found.
TEST(Integration, InterfaceIdsAreTheHostsOwn)
{
    // The ids the co-brand host's interfaces carry, as their text form (a typo in one would make
    // the extension miss the host's object).
    struct Row {
        // The id is raw bytes rather than a C string and can contain zeros (the one of
        // IHostPreferences does), so it is compared only after idText has made hexadecimal digits
        // of it.
        const char8* id;
        const char* text;
    };
    const Row rows[] = {
        {IHostProductInfo::iid, "97E507DAE5594EEAA5AC4042E458F2B4"},
        {IHostPreferences::iid, "14960B00A15411D5BECC00A0C9A636BC"},
        {IHostLocalizer::iid, "4363441641C14C3B85593DE8AA53E652"},
        {IHostTemplateLoader::iid, "83424C65EFD34800BD108C370499F9D4"},
        {IHostProjectManager::iid, "3D7C28138ABF4AAEA23A11BF37214C36"},
        {IProjectNotification2::iid, "7A43C28EBAC248D1B72D1AA220FEBF10"},
        {IProjectStorageNotification::iid, "D361D332604A4DF783B17B91A35184DB"},
        {IProjectAttributes::iid, "7A6F999FBDBC4BCCAC403DABACE8A171"},
        {IHostIdleManager::iid, "9E871847F1AB4776A06C6F945D7FDD4D"},
        {IHostChannelConfig::iid, "E934BAB8BE4E457C9C0F1910BF641ADC"},
        {IHostChannelMembers::iid, "156C067F110F4CE29DE35952667FBB8B"},
        {IHostAudioPorts::iid, "B6C29A8E5476493EA8E99F1CB51AB756"},
        {kBoolValueKind, "D2D767F5A3B74B448A8A83FD04C1B489"},
        {kIntValueKind, "037B1E33F364453992F209B82602C80B"},
        {kListValueKind, "5730772A32DA4950BD57EC7C821EDC4E"},
        {kMatrixValueKind, "C1B3E7B472C54C608ED701E1DA039AB6"},
        {IValueDisplay::iid, "F9EAE1EF63734416856041B38BF8BB15"},
        {IValueList::iid, "D96D547FA0C44C71B62932490B911ACD"},
        {IValueMatrix::iid, "27394E7F5D1246309A0A04BBC58F9AAF"},
        {IMatrixDef::iid, "60796A4B556A4B8E8BCFAFB5DB6FAEEF"},
        {IValueStringRepresentation::iid, "BCF128DBB1E4433CB899ADB4F76493CB"},
        {IValueRepresentation::iid, "12DEC1ED2E634D77976DD55B472A38FF"},
        {IPlugController::iid, "0466B781A08611D5BECC00A0C9A636BC"},
        {IPlugController2::iid, "4C9BD1A468FB4D778DEDCCF94F01415D"},
        {IPlugController3::iid, "E9E38A1DBFA84FBFA35B5F00907B66E1"},
        {IPlugDevice::iid, "6548D671997A4EA59B336A6FB3E93B50"},
        {IDetector::iid, "CD115F16AD8243A5A355A7CBAFBD5D0C"},
        {IHostAsioDrivers::iid, "0AE75BF7768C45A08635AF198C4E4693"},
        {IHostApplicationState::iid, "1BC828870EE84A338981D81E7B58EC93"},
        {IHostDeviceRegistry::iid, "A2370BD2DF0D403090A65AA57A3F3172"},
        {IHostNodeDirectory::iid, "7F60CB8AB7784BB59465FBB7F9CCC827"},
        {IHostNode::iid, "AA9BD1AE0EF94229B79F96F0A9BB031D"},
        {IHostValue::iid, "2E61B9C2AB2F47C99CFB458BDB6E4E1F"},
        {IHostMixerChannel::iid, "B09737F0F77142338FD4765BD3F2F35C"},
        {IViewBuilder::iid, "53D29FE8ED00400B9E6D4DD80444B116"},
        {IHostMediaBrowser::iid, "5CB4A563BF19415198CF12E56B869F63"},
        {IHostMediaStreams::iid, "D42DB561B599449C9DC18D1C0BD679D8"},
        {IHostMemoryStream::iid, "0E7533ED80DA4E2B9DC36529C304A5DF"},
        {kAsio3DirectMonitoringIid, "011E6FFD26BE4AF8B712579B8747BA9C"},
    };
    // EXPECT rather than ASSERT, so that one run reports each wrong row, not just the first.
    for (const Row& r : rows) EXPECT_EQ(idText(r.id), r.text);
}

TEST(Integration, ContextAnswersProductInfoAndTheProvidersObjects)
{
    vst3host::HostContext bare;
    // Starts as a pointer that is not null, so the null checked below can only have been written
    // by one of the refused calls.
    void* obj = reinterpret_cast<void*>(1);
    EXPECT_EQ(bare.queryInterface(IHostProductInfo::iid, &obj), kNoInterface);  // no integration objects
    EXPECT_EQ(bare.getObject(IHostPreferences::iid, &obj), kNoInterface);
    EXPECT_EQ(obj, nullptr);

    vst3host::Integration integration;
    vst3host::HostContext context;
    // The context is given only the address. The integration is declared first and therefore
    // destroyed last, after the context that points to it.
    context.setIntegration(&integration);
    ASSERT_EQ(context.queryInterface(IHostProductInfo::iid, &obj), kResultOk);
    auto* product = static_cast<IHostProductInfo*>(obj);
    EXPECT_STREQ(product->getProductName(), "Trevia 4");
    EXPECT_STREQ(product->getVersionText(), "Trevia 4 4.5.0");
    // The product pointer was fetched before this change and still shows the new texts, so the
    // object reads the current settings and keeps no snapshot from the time it was asked for.
    integration.product().set("Ostrel", "Ostrel 4.2");
    EXPECT_STREQ(product->getProductName(), "Ostrel");
    EXPECT_STREQ(product->getVersionText(), "Ostrel 4.2");

    for (const char8* kind : {kBoolValueKind, kIntValueKind, kListValueKind, kMatrixValueKind, IAttributes::iid, IHostPreferences::iid,
                              IHostLocalizer::iid, IHostAlert::iid, IHostTemplateLoader::iid, IHostProjectManager::iid,
                              IHostMemoryStream::iid, IHostMediaStreams::iid, IHostMediaBrowser::iid}) {
        SCOPED_TRACE(idText(kind));
        ASSERT_EQ(context.getObject(kind, &obj), kResultOk);
        void* second = nullptr;
        // The first object is still held while the second is made. Had it been released, the
        // allocator could hand out the same address again and the comparison below would prove
        // nothing.
        ASSERT_EQ(context.getObject(kind, &second), kResultOk);
        EXPECT_NE(second, obj);  // a new object each time
        // The count left after release is 0, which shows that the caller was given the only
        // reference and that the integration keeps none.
        EXPECT_EQ(static_cast<FUnknown*>(obj)->release(), 0u);
        EXPECT_EQ(static_cast<FUnknown*>(second)->release(), 0u);
    }
    // IHostPreferences stands once in the list and each kind is asked for twice, hence 2. The
    // refused request to the bare context is not counted, as it had no integration.
    EXPECT_EQ(integration.preferencesMade(), 2);
}

// Gives each test process its own file name by its process id, so that parallel runs do not share
// a file. Only the name is made here: the file does not exist until something is written. TearDown
// may run without a file, which remove tolerates.
struct PreferenceFile : ::testing::Test {
    std::string path = (std::filesystem::temp_directory_path() / ("vst3host_prefs_" + std::to_string(::getpid()))).string();
    void TearDown() override { std::filesystem::remove(path); }
    // The stream is a temporary, closed at the end of the statement, so the text is in the file
    // when write returns. Earlier contents are dropped.
    void write(const std::string& text) { std::ofstream(path, std::ios::trunc) << text; }
};

// Values are set through one store and read back through a second one on the same path, so they
// can only have come from the file. After that load is given texts that are each damaged in one
// way.
TEST_F(PreferenceFile, ValuesSurviveTheFileAndDamagedFilesAreRefused)
{
    {
        // This store lives in a block of its own and is gone before the next one loads. No save is
        // called, so the setters, the release or the end of the store must have brought the values
        // into the file.
        vst3host::PreferenceStore store;
        ASSERT_TRUE(store.load(path));  // no file yet: empty
        IHostPreferences* prefs = vst3host::newPreferences(store);
        EXPECT_EQ(prefs->setInt("JemoraService", "SETUP-Zu-ASIO", 1), kResultOk);
        // The value holds backslashes and a space, which have to come back from the file
        // unchanged.
        EXPECT_EQ(prefs->setString("Paths", "Last", "C:\\Projects\\a b"), kResultOk);
        EXPECT_EQ(prefs->setInt(nullptr, "k", 1), kInvalidArgument);
        EXPECT_EQ(prefs->unused5(), kNotImplemented);
        prefs->release();
    }
    vst3host::PreferenceStore again;
    ASSERT_TRUE(again.load(path));
    IHostPreferences* prefs = vst3host::newPreferences(again);
    // 55 is neither the stored 1 nor 0, so a getter that writes the value can be told from one
    // that leaves it alone.
    int32 value = 55;
    // The getters answer 1 for found and 0 for not found, whereas the setters answer with a result
    // code. The two must not be tested alike.
    EXPECT_EQ(prefs->getInt("JemoraService", "SETUP-Zu-ASIO", value), 1);
    EXPECT_EQ(value, 1);
    value = 55;
    EXPECT_EQ(prefs->getInt("JemoraService", "missing", value), 0);
    EXPECT_EQ(value, 55);                                 // read only when found
    EXPECT_EQ(prefs->getInt("Paths", "Last", value), 0);  // a text is no integer
    // Eight bytes hold seven characters and the terminator, so C:\Proj is what remains. The call
    // still answers 1: a caller cannot learn from the answer that the text was cut.
    char8 text[8];
    EXPECT_EQ(prefs->getString("Paths", "Last", text, sizeof text), 1);
    EXPECT_STREQ(text, "C:\\Proj");  // cut to the buffer
    // The kinds are kept apart in this direction too: an integer is not turned into text.
    EXPECT_EQ(prefs->getString("JemoraService", "SETUP-Zu-ASIO", text, sizeof text), 0);
    prefs->release();

    // A good line has four fields parted by tabs, as in the first line of the last text: section,
    // key, kind and value. The cases are a missing value, an unknown kind, digits followed by a
    // letter, an empty section, and a good line followed by a bad one.
    const char* damaged[] = {"a\tb\ti\n", "a\tb\tx\t1\n", "a\tb\ti\t12z\n", "\tb\ti\t1\n", "ok\tk\ti\t1\nbad line\n"};
    for (const char* d : damaged) {
        SCOPED_TRACE(d);
        write(d);
        vst3host::PreferenceStore store;
        std::string error;
        EXPECT_FALSE(store.load(path, &error));
        EXPECT_NE(error.find("line"), std::string::npos) << error;
        // Only the last text has a good line for this key ahead of its bad one, so it is the case
        // that shows load taking the whole file or nothing.
        EXPECT_EQ(store.find("ok", "k"), nullptr);  // nothing of a damaged file is taken
    }
}

// A matrix definition that only counts its references. It lives on the stack, so release must not
// delete it. The count starts at 1 for the test itself; 2 therefore means that a host object holds
// it, and a return to 1 that the object let go.
class Definition final : public IMatrixDef {
public:
    tresult queryInterface(const TUID, void**) override { return kNoInterface; }
    uint32 addRef() override { return ++refs; }
    uint32 release() override { return --refs; }
    tresult getText(int32, const char8*, const char16**) override { return kResultFalse; }
    tresult setText(int32, const char8*, const char16*) override { return kResultFalse; }
    tresult getFlag(int32, const char8*, int32*) override { return kResultFalse; }
    tresult setFlag(int32, const char8*, int32) override { return kResultFalse; }
    uint32 refs = 1;
};

TEST(Integration, AttributeListsKeepEachKind)
{
    IAttributes* list = vst3host::newAttributes();
    ASSERT_EQ(list->set("i", FVariant(int64{-5})), kResultOk);
    // A writable array, so that the source can be changed after set and a list that kept only the
    // pointer would show it.
    char8 text[] = "abc";
    ASSERT_EQ(list->set("t", FVariant(static_cast<const char8*>(text))), kResultOk);
    text[0] = 'X';  // the list has its own copy
    // Of the number types the list takes the integer but not the floating-point one, and the
    // refusal comes from set, not later from get.
    EXPECT_EQ(list->set("f", FVariant(1.5)), kInvalidArgument);
    EXPECT_EQ(list->set(nullptr, FVariant(int64{1})), kInvalidArgument);
    FVariant v;
    ASSERT_EQ(list->get("i", v), kResultOk);
    EXPECT_EQ(v.getInt(), -5);
    ASSERT_EQ(list->get("t", v), kResultOk);
    EXPECT_STREQ(v.getString8(), "abc");
    // The variant does not own the text it was given, so a caller must not count on that text
    // outliving the list.
    EXPECT_FALSE(v.isOwner());
    EXPECT_EQ(list->get("none", v), kResultFalse);
    EXPECT_STREQ(v.getString8(), "abc");                                                    // untouched
    // Setting i again also moves it behind t, which matters for the order checked below.
    ASSERT_EQ(list->set("i", FVariant(static_cast<const char8*>("now text"))), kResultOk);  // replaced, of another type
    ASSERT_EQ(list->get("i", v), kResultOk);
    EXPECT_STREQ(v.getString8(), "now text");
    // An entry that holds text has no binary size: 0 comes back although the key exists.
    EXPECT_EQ(list->getBinaryDataSize("i"), 0u);
    EXPECT_EQ(list->queue("q", FVariant(int64{1})), kNotImplemented);
    // The entries in the order set, a key set again last; an object held while it is there.
    Definition first, second;
    // The variant is told not to own the object, so the second reference counted here is the
    // list's own.
    ASSERT_EQ(list->set("o", FVariant(&first, false)), kResultOk);
    EXPECT_EQ(first.refs, 2u);
    ASSERT_EQ(list->set("t", FVariant(int64{7})), kResultOk);
    // Replacing the entry must release the object it held, or first would stay at 2.
    ASSERT_EQ(list->set("o", FVariant(&second, false)), kResultOk);
    EXPECT_EQ(first.refs, 1u);
    std::vector<vst3host::AttributeItem> items;
    (void)vst3host::attributeItems(list, items);
    std::vector<std::string> keys;
    for (const auto& item : items) keys.push_back(item.key);
    // The order follows from the calls: i, t; then i again gives t, i; o gives t, i, o; t again
    // gives i, o, t; and o again gives i, t, o.
    EXPECT_EQ(keys, (std::vector<std::string>{"i", "t", "o"}));
    EXPECT_EQ(list->release(), 0u);
    // The end of the list releases the objects still in it, so second is back to the test's own
    // reference.
    EXPECT_EQ(second.refs, 1u);
}

// Records the changes its values tell it.
class Told final : public IPlugController {
public:
    tresult queryInterface(const TUID, void**) override { return kNoInterface; }
    // The counts are fixed because the object lives on the test's stack and nothing here checks
    // who holds it.
    uint32 addRef() override { return 1; }
    uint32 release() override { return 1; }
    tresult getValue(const char8*, IValue**) override { return kResultFalse; }
    tresult valueChanged(IValue* value, int32 tag) override
    {
        // The number is read from the value during the call, so the value must already hold the
        // new one when it tells its owner.
        changes.emplace_back(tag, value->getInt());
        return kResultOk;
    }
    std::vector<std::pair<int32, int64>> changes;
};

// Counts references as Definition does, for a text conversion. Both conversions refuse, since the
// test looks only at who holds the object.
class Texts final : public IValueStringRepresentation {
public:
    tresult queryInterface(const TUID, void**) override { return kNoInterface; }
    uint32 addRef() override { return ++refs; }
    uint32 release() override { return --refs; }
    tresult valueToString(const FVariant*, IHostString*) override { return kResultFalse; }
    tresult stringToValue(IValue*, const FVariant*) override { return kResultFalse; }
    uint32 refs = 1;
};

TEST(Integration, HostValuesOfEachKind)
{
    IValue* flag = vst3host::newHostValue(kBoolValueKind);
    ASSERT_NE(flag, nullptr);
    EXPECT_EQ(flag->setInt(5), kResultOk);
    EXPECT_EQ(flag->getInt(), 1);  // a boolean is 0 or 1
    void* obj = nullptr;
    EXPECT_EQ(flag->queryInterface(IValueList::iid, &obj), kNoInterface);
    // A successful query adds a reference, which is why display is released before the final
    // release of flag can answer 0. The other interfaces queried below follow the same pattern.
    ASSERT_EQ(flag->queryInterface(IValueDisplay::iid, &obj), kResultOk);
    auto* display = static_cast<IValueDisplay*>(obj);
    EXPECT_EQ(display->setState(1, 0), kResultOk);
    EXPECT_EQ(display->setDisplayValue(0.5), kResultOk);
    display->release();
    // Read after the display interface was released: the display state belongs to the value and
    // not to the interface pointer.
    const auto shown = vst3host::displayStateOf(flag);
    EXPECT_EQ(shown.displayValue, 0.5);
    EXPECT_EQ(shown.enabled, 1);
    EXPECT_EQ(flag->release(), 0u);

    IValue* number = vst3host::newHostValue(kIntValueKind);
    ASSERT_EQ(number->setMinimum(-3), kResultOk);
    ASSERT_EQ(number->setMaximum(3), kResultOk);
    // A maximum below the minimum of -3 is refused and the range stays -3 to 3. The 9 set next is
    // therefore cut to 3, and setInt answers kResultOk all the same.
    EXPECT_EQ(number->setMaximum(-4), kInvalidArgument);
    ASSERT_EQ(number->setInt(9), kResultOk);
    EXPECT_EQ(number->getInt(), 3);
    ASSERT_EQ(number->setText("three"), kResultOk);
    EXPECT_STREQ(number->getText(), "three");
    EXPECT_EQ(number->release(), 0u);

    IValue* list = vst3host::newHostValue(kListValueKind);
    ASSERT_EQ(list->queryInterface(IValueList::iid, &obj), kResultOk);
    auto* entries = static_cast<IValueList*>(obj);
    for (const char8* t : {"a", "b", "c"}) ASSERT_EQ(entries->append(t), kResultOk);
    EXPECT_EQ(entries->getCount(), 3);
    EXPECT_STREQ(entries->getEntry(2), "c");
    EXPECT_EQ(entries->getEntry(3), nullptr);
    // query answers the index of the entry, counted from 0, and -1 for a text that is not in the
    // list.
    EXPECT_EQ(entries->query("b"), 1);
    EXPECT_EQ(entries->query("z"), -1);
    // The appended entries set the range: with three of them the indices are 0 to 2, so 7 is cut
    // to 2.
    ASSERT_EQ(list->setInt(7), kResultOk);
    EXPECT_EQ(list->getInt(), 2);  // the last entry
    ASSERT_EQ(entries->clear(), kResultOk);
    EXPECT_EQ(entries->getCount(), 0);
    entries->release();
    EXPECT_EQ(list->release(), 0u);

    // A matrix: its integer is the selected row, kept inside the rows shown.
    IValue* matrix = vst3host::newHostValue(kMatrixValueKind);
    ASSERT_EQ(matrix->queryInterface(IValueMatrix::iid, &obj), kResultOk);
    auto* cells = static_cast<IValueMatrix*>(obj);
    Told told;
    ASSERT_EQ(matrix->attach(&told, 3100), kResultOk);
    Definition definition;
    EXPECT_EQ(cells->selectRow(0), kInvalidArgument);  // no rows yet
    ASSERT_EQ(cells->setDefinition(&definition), kResultOk);
    EXPECT_EQ(definition.refs, 2u);
    EXPECT_EQ(vst3host::extrasOf(matrix).definition, &definition);
    ASSERT_EQ(cells->setRowCount(3), kResultOk);
    EXPECT_EQ(cells->getRowCount(), 3);
    EXPECT_EQ(cells->selectRow(2), kResultOk);
    EXPECT_EQ(matrix->getInt(), 2);
    // With three rows the valid ones are 0 to 2. A matrix refuses a row outside them instead of
    // cutting it to the nearest, unlike setInt on the values above.
    EXPECT_EQ(cells->selectRow(3), kInvalidArgument);
    // -1 is not a row, yet the refresh is accepted and counted.
    EXPECT_EQ(cells->refreshRow(-1), kResultOk);
    EXPECT_EQ(vst3host::extrasOf(matrix).refreshes, 1);
    // One row leaves only row 0, so the selected row 2 can no longer stand.
    ASSERT_EQ(cells->setRowCount(1), kResultOk);
    EXPECT_EQ(matrix->getInt(), 0);  // the selection followed the rows, untold
    // Only selectRow(2) reached the owner, with the tag given to attach. The refused rows and the
    // change of the row count told it nothing.
    EXPECT_EQ(told.changes, (std::vector<std::pair<int32, int64>>{{3100, 2}}));
    cells->release();
    EXPECT_EQ(matrix->release(), 0u);
    EXPECT_EQ(definition.refs, 1u);

    // setInt tells the owner of a change, setIntSilently does not; a text conversion is held.
    IValue* told2 = vst3host::newHostValue(kIntValueKind);
    ASSERT_EQ(told2->setMaximum(10), kResultOk);
    ASSERT_EQ(told2->attach(&told, 7), kResultOk);
    ASSERT_EQ(told2->setIntSilently(4), kResultOk);
    ASSERT_EQ(told2->setInt(4), kResultOk);  // no change
    ASSERT_EQ(told2->setInt(5), kResultOk);
    EXPECT_EQ(told.changes.back(), (std::pair<int32, int64>{7, 5}));
    // The recorder is shared with the matrix above and already held one change, so 2 means that a
    // single change was told here, the step from 4 to 5.
    EXPECT_EQ(told.changes.size(), 2u);
    Texts texts;
    ASSERT_EQ(told2->queryInterface(IValueRepresentation::iid, &obj), kResultOk);
    auto* site = static_cast<IValueRepresentation*>(obj);
    ASSERT_EQ(site->setStringRepresentation(&texts), kResultOk);
    EXPECT_EQ(texts.refs, 2u);
    EXPECT_EQ(vst3host::extrasOf(told2).representation, &texts);
    site->release();
    EXPECT_EQ(told2->release(), 0u);
    EXPECT_EQ(texts.refs, 1u);

    // An id that the context does provide, but that is no kind of value, gives null rather than
    // some default value.
    EXPECT_EQ(vst3host::newHostValue(IHostPreferences::iid), nullptr);
}

TEST(Integration, ExtensionHostRefusesAModuleWithoutADetector)
{
    vst3host::ExtensionHost host;
    std::string error;
    EXPECT_FALSE(host.start(VST3HOST_GAIN, &error));
    EXPECT_NE(error.find("Device Detection"), std::string::npos) << error;
    // A refused module is not kept: after the failed start the host is as if nothing had been
    // started, and so the device integration below fails too.
    EXPECT_EQ(host.module(), nullptr);
    EXPECT_FALSE(host.startDeviceIntegration(&error));
    EXPECT_FALSE(host.start("/nonexistent/extension.vst3", &error));
}

// The hardware device the user picks: refused, with the reason, before an extension runs, while
// none is registered, and when the module has no class of the registered id (the watch module
// registers one of another module's).
TEST(Integration, TheHardwareDeviceOpensOnlyFromTheModulesClassOfItsId)
{
    vst3host::ExtensionHost host;
    std::string error;
    EXPECT_FALSE(host.openHardwareDevice(&error));
    EXPECT_EQ(error, "no extension was started");
    ASSERT_TRUE(host.start(VST3HOST_WATCH, &error)) << error;
    EXPECT_FALSE(host.openHardwareDevice(&error));
    // The text is compared whole, so the message of the refusal before it must have been replaced
    // and not added to.
    EXPECT_EQ(error, "no hardware device is registered");
    ASSERT_TRUE(host.startDeviceIntegration(&error)) << error;
    // Makes sure that a device is registered, so the next refusal can only concern its class.
    ASSERT_EQ(host.integration().mixer().devices().size(), 1u);
    EXPECT_FALSE(host.openHardwareDevice(&error));
    EXPECT_NE(error.find(": no class 41EF8D9969127C4FB3DE4E8A9CFB3A8C"), std::string::npos) << error;
    EXPECT_EQ(host.hardwareDevice(), nullptr);
    host.stop();
}

}  // namespace
