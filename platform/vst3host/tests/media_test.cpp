// The stand-in host's media library: what may name an item, the item streams (a write replaces an
// item only once closed), the memory stream, and the preset browser's view and menu against
// clients of the test's.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "jmwin32/testing.h"
#include "vst3host/editorhost.h"
#include "vst3host/media.h"

namespace {

using namespace Quellmark;
using vst3host::MediaLibrary;

// Runs the media library on a real temporary folder that is made afresh for each test and removed
// after it. The tests work through the library's objects and also past them, with contents and
// put, so that what was or was not written is seen on the disk itself. Items are opened by name
// through the streams object, and a written item must be closed through that same object to take
// effect. The browser test plays a script of menu choices and clicks on a real window and compares
// the calls that arrive at a recording client.
struct Media : ::testing::Test {
    std::string root = (std::filesystem::temp_directory_path() / ("vst3host_media_" + std::to_string(::getpid()))).string();
    MediaLibrary library;
    void SetUp() override
    {
        // An earlier process with the same id may have left its folder behind, and its files would
        // change the listings and the free names.
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root);
        library.setRoot(root);
    }
    void TearDown() override { std::filesystem::remove_all(root); }
    std::string contents(const std::string& identification)
    {
        // A file that cannot be opened gives an empty string, so contents does not tell a missing
        // item from an empty one. Tests that care ask for the file's existence.
        std::ifstream in(root + "/" + identification, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Writes directly to the disk, without the library's check of names, and makes the folders in
    // between.
    void put(const std::string& identification, const std::string& bytes)
    {
        std::filesystem::create_directories(std::filesystem::path(root + "/" + identification).parent_path());
        std::ofstream(root + "/" + identification, std::ios::binary) << bytes;
    }
};

TEST_F(Media, ItemsAndFoldersStayBelowTheRoot)
{
    struct Row {
        const char* identification;
        bool taken;
    };
    // The refused names are of several sorts: empty, absolute, climbing out at once or only after
    // a harmless start, spelled with a dot, an empty part or a backslash, and a folder in place of
    // an item.
    const Row rows[] = {
        {"Presets/VST Presets/Jemora Corporation/Voxcell [m]/Preset 1.vstpreset", true},
        {"one.vstpreset", true},
        {"", false},
        {"/etc/passwd", false},
        {"../outside.vstpreset", false},
        {"a/../../outside.vstpreset", false},
        {"a/./b.vstpreset", false},
        {"a//b.vstpreset", false},
        {"a\\b.vstpreset", false},
        {"folder/", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.identification);
        // pathOf answers from the name alone: the accepted items were not created, and a refusal
        // is an empty path.
        const std::string path = library.pathOf(r.identification);
        EXPECT_EQ(!path.empty(), r.taken);
        if (r.taken) {
            EXPECT_EQ(path, root + "/" + r.identification);
        }
    }
    EXPECT_TRUE(MediaLibrary::isSafeFolder("Presets/VST Presets/"));
    // An empty folder name is accepted, while an empty item name is refused above.
    EXPECT_TRUE(MediaLibrary::isSafeFolder(""));
    EXPECT_FALSE(MediaLibrary::isSafeFolder("Presets/../../"));
    MediaLibrary none;  // without a root nothing is named
    EXPECT_EQ(none.pathOf("one.vstpreset"), "");

    // The items of a folder by name (other files and folders left out), and the first free name.
    put("f/B.vstpreset", "b");
    put("f/A.vstpreset", "a");
    put("f/notes.txt", "n");
    put("f/sub/C.vstpreset", "c");
    // B was put before A, so the order is by name and not by creation. The text file has another
    // ending and C lies one folder deeper, so neither is listed.
    EXPECT_EQ(library.list("f/"), (std::vector<std::string>{"f/A.vstpreset", "f/B.vstpreset"}));
    EXPECT_EQ(library.list("f"), library.list("f/"));
    EXPECT_TRUE(library.list("../").empty());
    // newItemIn only proposes a name and creates nothing. Preset 1 counts as taken once its file
    // exists, and only then is Preset 2 proposed.
    EXPECT_EQ(library.newItemIn("f/"), "f/Preset 1.vstpreset");
    put("f/Preset 1.vstpreset", "1");
    EXPECT_EQ(library.newItemIn("f/"), "f/Preset 2.vstpreset");
}

TEST_F(Media, AWrittenItemIsReplacedOnlyWhenItsStreamCloses)
{
    put("p/x.vstpreset", "old");
    IHostMediaStreams* streams = vst3host::newMediaStreams(library);
    QmMedia::IMediaItem* item = vst3host::newMediaItem("p/x.vstpreset");
    // The name is the last part of the identification without its ending, so p/x.vstpreset gives
    // x.
    EXPECT_STREQ(item->getName(), "x");
    IBStream* stream = nullptr;
    // The mode has to agree with the method called. A mismatch is an invalid argument, whereas a
    // name that cannot be opened gives kResultFalse further down.
    EXPECT_EQ(streams->openWrite(item, kMediaStreamRead, &stream), kInvalidArgument);  // the wrong mode
    EXPECT_EQ(streams->openRead(item, kMediaStreamWrite, &stream), kInvalidArgument);
    ASSERT_EQ(streams->openWrite(item, kMediaStreamWrite, &stream), kResultOk);
    char bytes[] = "new contents";
    int32 written = 0;
    // The 12 bytes are the text without its terminator, so the file must hold exactly these
    // characters.
    ASSERT_EQ(stream->write(bytes, 12, &written), kResultOk);
    EXPECT_EQ(contents("p/x.vstpreset"), "old");  // not yet
    EXPECT_EQ(streams->close(stream), kResultOk);
    EXPECT_EQ(contents("p/x.vstpreset"), "new contents");
    EXPECT_FALSE(std::filesystem::exists(root + "/p/x.vstpreset.part"));
    // The same pointer is passed on purpose: close has to notice that it no longer names an open
    // stream.
    EXPECT_EQ(streams->close(stream), kInvalidArgument);  // closed already

    ASSERT_EQ(streams->openRead(item, kMediaStreamRead, &stream), kResultOk);
    char back[16] = {};
    int32 read = 0;
    EXPECT_EQ(stream->read(back, 12, &read), kResultOk);
    EXPECT_EQ(std::string(back, 12), "new contents");
    EXPECT_EQ(streams->close(stream), kResultOk);

    // A write never closed leaves the item as it was; a missing item cannot be read; an item
    // outside the root can be neither.
    ASSERT_EQ(streams->openWrite(item, kMediaStreamWrite, &stream), kResultOk);
    ASSERT_EQ(stream->write(bytes, 3, &written), kResultOk);
    QmMedia::IMediaItem* missing = vst3host::newMediaItem("p/missing.vstpreset");
    QmMedia::IMediaItem* outside = vst3host::newMediaItem("../x.vstpreset");
    IBStream* none = nullptr;
    EXPECT_EQ(streams->openRead(missing, kMediaStreamRead, &none), kResultFalse);
    EXPECT_EQ(streams->openWrite(outside, kMediaStreamWrite, &none), kResultFalse);
    EXPECT_EQ(none, nullptr);
    // The streams object goes while the write of three bytes is still open. That must drop the
    // unfinished write together with its .part file and must not complete it as close would.
    EXPECT_EQ(streams->release(), 0u);
    EXPECT_EQ(contents("p/x.vstpreset"), "new contents");
    EXPECT_FALSE(std::filesystem::exists(root + "/p/x.vstpreset.part"));
    // The name ../x.vstpreset would have landed beside the root, so the parent folder is looked at
    // as well.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(root).parent_path() / "x.vstpreset"));
    for (FUnknown* o : {static_cast<FUnknown*>(item), static_cast<FUnknown*>(missing), static_cast<FUnknown*>(outside)})
        EXPECT_EQ(o->release(), 0u);

    // The memory stream answers both ids and goes with its last reference.
    IHostMemoryStream* memory = vst3host::newHostMemoryStream();
    void* asStream = nullptr;
    ASSERT_EQ(memory->queryInterface(IBStream::iid, &asStream), kResultOk);
    // Written through one interface and measured through the other: both lead to the same stream
    // and share its position, which is 4 afterwards.
    ASSERT_EQ(static_cast<IBStream*>(asStream)->write(bytes, 4, &written), kResultOk);
    int64 at = -1;
    EXPECT_EQ(memory->tell(&at), kResultOk);
    EXPECT_EQ(at, 4);
    EXPECT_EQ(static_cast<IBStream*>(asStream)->release(), 1u);
    EXPECT_EQ(memory->release(), 0u);
}

// The clients of a pane's controller as the browser sees them, recording their calls.
struct Clients final : QmMedia::IMediaSelectClient, QmMedia::IMediaCreateClient {
    tresult queryInterface(const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    // One override serves both client interfaces. The count is fixed, as the object belongs to the
    // test and must not be deleted by the browser.
    uint32 addRef() override { return 1; }
    uint32 release() override { return 1; }
    int32 unused3() override { return 0; }
    // No current item is reported as null, not as an empty text.
    const char8* getCurrentIdentification() override { return current.empty() ? nullptr : current.c_str(); }
    TBool takeSnapshot() override
    {
        calls.push_back("snapshot");
        return true;
    }
    TBool loadItem(QmMedia::IMediaItem* item) override
    {
        calls.push_back(std::string("load ") + item->getIdentification());
        // Remembered so that getCurrentIdentification names the loaded item from now on;
        // restoreSnapshot forgets it again.
        current = item->getIdentification();
        return true;
    }
    TBool restoreSnapshot() override
    {
        calls.push_back("restore");
        current.clear();
        return true;
    }
    TBool createItem(QmMedia::IMediaItem* item, QmMedia::IMediaAttributes* attributes) override
    {
        calls.push_back(std::string("create ") + item->getIdentification());
        FVariant name("Voxcell [m]");
        (void)attributes->setAttribute("PlugInName", name, 2);
        return true;
    }
    std::vector<std::string> calls;
    std::string current;
};

TEST_F(Media, TheBrowsersMenuStoresLoadsAndUndoes)
{
    put("Presets/Strip/First.vstpreset", "1");
    put("Presets/Strip/Second.vstpreset", "2");
    Clients clients;
    IHostMediaBrowser* browser = vst3host::newMediaBrowser(library);
    // The browser checks the folder when it is set, so a view cannot be made for a folder outside
    // the root by this way.
    EXPECT_EQ(browser->setFolder("../Presets/"), kInvalidArgument);
    ASSERT_EQ(browser->setFolder("Presets/Strip/"), kResultOk);
    ASSERT_EQ(browser->setKey("HT470HardwarePaneJemora Corporation/Voxcell [m]"), kResultOk);
    ASSERT_EQ(browser->setCreateClient(&clients), kResultOk);
    ASSERT_EQ(browser->setSelectClient(&clients), kResultOk);
    const ViewRect place{0, 0, 135, 21};
    IPlugView* view = nullptr;
    ASSERT_EQ(browser->createView(&place, &view), kResultOk);
    // One reference remains after the test gives up its own, so from here on the browser lives
    // exactly as long as the view.
    EXPECT_EQ(browser->release(), 1u);  // its view holds it
    ASSERT_EQ(library.browsers().size(), 1u);
    // The library's record outlives the browser, which lets the checks at the end still read it.
    const auto record = library.browsers()[0];
    EXPECT_EQ(record->key, "HT470HardwarePaneJemora Corporation/Voxcell [m]");
    EXPECT_EQ(record->views, 1);
    {
        vst3host::EditorWindow window(u"presets");
        ASSERT_TRUE(window.open(view, nullptr));
        // Entries: 0 "Store Preset", 1 and 2 the items, then "Undo" once an item was loaded.
        std::string error;
        // Each menu line chooses the entry for the click after it, and 20 10 lies inside the view
        // of 135 by 21. Entry 2 takes a snapshot and loads Second, 3 restores the snapshot, 0
        // stores a new preset, and -1 chooses nothing and so adds no call.
        ASSERT_TRUE(jmwin32::testing::playScript(window.window(),
                                                 "menu 2\nclick 20 10\nmenu 3\nclick 20 10\nmenu 0\nclick 20 10\nmenu -1\nclick 20 10\n",
                                                 vst3host::runMessages, &error, vst3host::kMediaMenuCommandBase))
            << error;
        // The window is closed before the last reference to the view is released, so it never
        // shows a view that is gone.
        window.close();
    }
    view->release();
    EXPECT_EQ(clients.calls, (std::vector<std::string>{"snapshot", "load Presets/Strip/Second.vstpreset", "restore",
                                                       "create Presets/Strip/Preset 1.vstpreset"}));
    ASSERT_EQ(library.created().size(), 1u);
    EXPECT_TRUE(library.created()[0].stored);
    ASSERT_EQ(library.created()[0].attributes.size(), 1u);
    EXPECT_EQ(library.created()[0].attributes[0].text, "Voxcell [m]");
    // The flags are the 2 that the client passed with its attribute, so both text and flags reach
    // the library's record.
    EXPECT_EQ(library.created()[0].attributes[0].flags, 2);
    EXPECT_FALSE(record->alive);  // the browser went with its view
    EXPECT_EQ(record->selectClient, nullptr);
}

}  // namespace
