// The KADE preset browser on preset trees made for each case, with the editor's geometry and
// synthetic handler calls: thumb and pitches, scrolling limits, OK and double-clicks, drags off
// buttons and the track, paging keys, the first showing, and the repeat timeline of a held arrow.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "jframework/testing/testing_gui.h"
#include "jframework/testing/testing_hosts.h"
#include "jstrip/kade_browser.h"
#include "jstrip/strip_plugin.h"
#include "jstrip/testing/kade_tree.h"
#include "sim/process.h"

namespace jstrip::testing {
namespace {

using namespace JFRAMEWORK_NAMESPACE;
using namespace JFRAMEWORK_NAMESPACE::testing;

// Collects the tag of each reported change. The browser reports its own tag, 30012, when it
// closes, on Escape as well as on a choice, so acceptance is checked separately through
// wasAccepted.
struct Closed : JListener {
    void onValueChanged(int32 tag, float) override { closes.push_back(tag); }
    std::vector<int32> closes;
};

// Numbering from 100 keeps the names equally long, so up to 900 of them sort as text in numeric
// order.
std::vector<std::string> folderOf(const std::string& folder, int count)
{
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) names.push_back(folder + "/p" + std::to_string(100 + i));
    return names;
}

// A test must call make before it touches the browser, since the pointers are empty until then.
// The mouse helpers pass the current value of now and do not advance it; each test moves the clock
// itself.
class Browser : public ::testing::Test {
protected:
    // A tree, the storage whose manager scans it and the browser configured as the editor does.
    void make(const std::vector<std::string>& presets)
    {
        // The tree sets the documents folder and writes the files, so it must exist before the
        // storage whose manager looks for them.
        tree = std::make_unique<KadeTree>(machine, presets);
        storage = std::make_unique<JDAX_VoxcellStorage>(false);
        manager = storage->getKadeManager();
        host.platform = &platform;
        editor = std::make_unique<TestGuiEditor>(&host);
        editor->open({0, 0});  // its close frees the bitmaps it cached
        b.reset(JDAX_FileDialog::create(editor.get(), {311, 37, 543, 306}, 30012, bitmap("vlcs_bak_dlg.png", 232, 269)));
        b->setKadeManager(manager);
        b->setFontSize(11);
        // The image holds 3 states of 57 / 3 = 19 pixels, the height of the rectangle from 279 to
        // 298. okSource tells the states apart by this offset.
        b->setElement(JDAX_FileDialog::kOk, bitmap("vlcs_nsw_ok.png", 62, 57), 3, {361, 279, 423, 298});
        b->setElement(JDAX_FileDialog::kCancel, bitmap("vlcs_nsw_ccl.png", 60, 34), 2, {431, 280, 491, 297});
        b->setElement(JDAX_FileDialog::kList, nullptr, 0, {319, 45, 520, 272});
        b->setVisibleRows(12);
        b->setElement(JDAX_FileDialog::kTop, bitmap("vlcs_nsw_top.png", 15, 28), 2, {520, 45, 535, 59});
        b->setElement(JDAX_FileDialog::kBottom, bitmap("vlcs_nsw_btm.png", 15, 28), 2, {520, 258, 535, 272});
        b->setElement(JDAX_FileDialog::kRowUp, bitmap("vlcs_nsw_up.png", 15, 28), 2, {520, 60, 535, 74});
        b->setElement(JDAX_FileDialog::kRowDown, bitmap("vlcs_nsw_dwn.png", 15, 28), 2, {520, 243, 535, 257});
        b->setElement(JDAX_FileDialog::kTrack, nullptr, 0, {520, 75, 535, 242});
        b->setElement(9, nullptr, 0, {0, 0, 1, 1});  // ignored
        b->setThumbStyle(1, 1, 140, 152, 167);
        b->setFolderIcon(bitmap("vlcs_nsw_fld.png", 9, 16), {0, 0, 9, 8}, 2, 10);
        b->connect(&closed);
        // Starts hidden, so that the show call in a test is the first showing.
        b->hide();
    }
    void TearDown() override
    {
        // The browser goes before the editor closes, because its elements use bitmaps that the
        // close frees. The editor is null if the test never reached make.
        b.reset();
        if (editor) editor->close();
    }
    // The platform must know the name and size before the editor is asked for the image. The
    // editor keeps the bitmap, so callers do not free it.
    JBitmap* bitmap(const char* name, int32 w, int32 h)
    {
        platform.addBitmap(name, w, h);
        return editor->getBitmap(name);
    }
    // Sets all the flags first and rebuilds once. A folder with 40 presets then shows as 41 rows,
    // its own included.
    void expandAll()
    {
        for (const auto& e : manager->entries())
            if (e->isFolder()) e->setExpanded(true);
        manager->rebuild();
    }
    // The point in the text of a row on the screen.
    JPoint rowPoint(int32 row) { return {370, 45 + (row - b->firstRow()) * b->rowPitch() + 5}; }
    bool down(const JPoint& p, int32 buttons = kButtonLeft) { return b->onMouseDown(&jevent, p, buttons, 0, now); }
    void held(const JPoint& p) { (void)b->onMouseMove(&jevent, p, kButtonLeft, 0, now); }
    void up(const JPoint& p) { (void)b->onMouseUp(&jevent, p, 0, 0, now); }
    // Redraws the browser into the recording canvas and returns the last word of the OK image's
    // draw call, its source offset: "(0,0)" is disabled and "(0,19)" enabled. An empty result
    // means that the button was not drawn.
    std::string okSource()
    {
        // Without this an earlier drawing would be found first and its old state returned.
        screen.log().clear();
        JOnscreenCanvas canvas(&screen);
        b->drawElements(&canvas);
        for (const std::string& line : screen.log().calls("drawBitmap"))
            if (line.find("vlcs_nsw_ok") != std::string::npos) return line.substr(line.rfind(' ') + 1);
        return "";
    }

    // Members are destroyed in reverse order, so the process scope built from this machine ends
    // before it, and the tree outlives the storage.
    sim::Machine machine;
    sim::ProcessScope scope{machine.createProcess(u"browser_test.exe")};
    std::unique_ptr<KadeTree> tree;
    std::unique_ptr<JDAX_VoxcellStorage> storage;
    KADE_Manager* manager = nullptr;
    RecordingPlatform platform;
    RecordingEditorWrapper host;
    std::unique_ptr<TestGuiEditor> editor;
    std::unique_ptr<JDAX_FileDialog> b;
    Closed closed;
    ScriptedEventImp event;
    JEvent jevent{&event};
    RecordingCanvasImp screen{{0, 0, 560, 315}};
    uint32 now = 100000;
};

// 13 rows give 167 / 13 x 12 = 154.15, cut to 154; 300 rows give 6.68, raised to the minimum of 7;
// 3 rows all fit, so the thumb covers the track and nothing scrolls.
TEST_F(Browser, ThumbFillsTheTrackForAShortListAndHasItsFormulaAndMinimumOtherwise)
{
    struct Case {
        int rows;  // presets at the top level
        int32 thumb;
    };
    // Track 167 pixels, 12 visible rows: trunc(167 / N x 12), at least 7.
    for (const Case& c : {Case{3, 167}, Case{13, 154}, Case{300, 7}}) {
        SCOPED_TRACE(c.rows);
        std::vector<std::string> names;
        for (int i = 0; i < c.rows; ++i) names.push_back("t" + std::to_string(1000 + i));
        make(names);
        ASSERT_EQ(b->rowCount(), c.rows);
        b->updateThumb();
        EXPECT_EQ(b->thumbRect().height(), c.thumb);
        if (c.rows < 12) {
            EXPECT_EQ(b->thumbRect(), b->elementRect(JDAX_FileDialog::kTrack));
            EXPECT_FALSE(b->scrollToBottom());
            EXPECT_FALSE(b->scrollBy(5));
            EXPECT_EQ(b->firstRow(), 0);
            (void)down({527, 100});
            EXPECT_EQ(b->pressedElement(), -1) << "the thumb cannot be pressed";
            up({527, 100});
        }
        // 13 rows with 12 visible leave a single scroll step, which must carry the thumb over all
        // 13 free pixels, from 75 to 88.
        if (c.rows == 13) {
            EXPECT_TRUE(b->scrollBy(1));
            b->updateThumb();
            EXPECT_EQ(b->thumbRect().top, 75 + 167 - 154) << "the whole free track from row 0 to row 1";
        }
    }
}

// Rows of 18 pixels with one between them fill the list exactly: 12 x 18 + 11 = 227, the distance
// from 45 to 272.
TEST_F(Browser, RowsAreNineteenPixelsApartForTheEditorsList)
{
    make({"a"});
    EXPECT_EQ(b->rowHeight() + 1, 19);
    EXPECT_EQ(b->rowPitch(), 19);
}

TEST_F(Browser, OkStaysDisabledOnAFolderOrTheLoadedPresetAndDoubleClicksChooseOnlyAnotherPreset)
{
    make({"F/a", "F/b", "Solo"});
    expandAll();
    KADE_Data* solo = manager->findByName("Solo");
    KADE_Data* a = manager->findByName("a");
    // Selected before the showing, because show places the cursor on the loaded preset.
    manager->setSelected(solo);
    b->show();
    ASSERT_EQ(b->getCursor(), solo);
    EXPECT_EQ(okSource(), "(0,0)") << "the loaded preset: disabled";
    (void)down({390, 288});
    EXPECT_EQ(b->pressedElement(), -1);
    up({390, 288});
    EXPECT_TRUE(closed.closes.empty());

    b->setCursor(b->findFolderOf(a));
    EXPECT_EQ(okSource(), "(0,0)") << "a folder: disabled";

    now += 1000;
    (void)down(rowPoint(b->indexOf(solo)), kButtonLeft | kButtonDoubleClick);
    EXPECT_TRUE(closed.closes.empty()) << "a double-click on the loaded preset does nothing";
    EXPECT_FALSE(b->wasAccepted());
    up(rowPoint(b->indexOf(solo)));

    (void)down(rowPoint(b->indexOf(a)), kButtonLeft);
    EXPECT_EQ(okSource(), "(0,19)") << "another preset: enabled";
    up(rowPoint(b->indexOf(a)));
    (void)down(rowPoint(b->indexOf(a)), kButtonLeft | kButtonDoubleClick);
    // A single entry also proves that the plain click before it only moved the cursor.
    EXPECT_EQ(closed.closes, (std::vector<int32>{30012}));
    EXPECT_TRUE(b->wasAccepted());
    EXPECT_EQ(manager->getSelected(), a);
}

TEST_F(Browser, DraggingOffAButtonCancelsItButDraggingOffTheTrackKeepsPaging)
{
    make(folderOf("F", 40));
    expandAll();
    ASSERT_EQ(b->rowCount(), 41);
    (void)down({527, 250});  // row down
    held({527, 200});        // off the button
    up({527, 200});
    EXPECT_EQ(b->firstRow(), 0) << "cancelled without effect";

    JOnscreenCanvas canvas(&screen);
    // The press below is judged against the thumb as last drawn. With 41 rows it is 48 pixels high
    // and covers 75 to 123, so 230 lies under it.
    b->drawElements(&canvas);  // the thumb of the last drawing
    (void)down({527, 230});    // the track below the thumb
    EXPECT_EQ(b->firstRow(), 0);
    // The press alone does not page; the first page of 12 rows comes with a move event 500 later.
    now += 500;
    held({527, 230});  // held: the first page
    EXPECT_EQ(b->firstRow(), 12);
    held({600, 235});  // off the track to the right
    EXPECT_EQ(b->pressedElement(), JDAX_FileDialog::kTrack) << "paging goes on";
}

// 21 rows make the last index 20. Paging down from 17 would reach 29 and stops at 20; paging up
// from there gives 8. The keys count as handled even when the cursor cannot move.
TEST_F(Browser, PagingOnTheLastRowsLandsOnTheLastRowAndDownThereDoesNothing)
{
    make(folderOf("F", 20));
    expandAll();
    const int32 last = b->rowCount() - 1;
    b->setCursor(b->entryAt(last - 3));
    EXPECT_TRUE(b->onKeyDown(&jevent, 0, 0, kKeyPageDown, now));
    EXPECT_EQ(b->indexOf(b->getCursor()), last);
    EXPECT_TRUE(b->onKeyDown(&jevent, 0, 0, kKeyDown, now));
    EXPECT_EQ(b->indexOf(b->getCursor()), last);
    EXPECT_TRUE(b->onKeyDown(&jevent, 0, 0, kKeyPageUp, now));
    EXPECT_EQ(b->indexOf(b->getCursor()), last - 12);
    EXPECT_TRUE(b->onKeyDown(&jevent, 0, 0, kKeyEscape, now));
    EXPECT_EQ(closed.closes, (std::vector<int32>{30012}));
}

// A holds p100 to p109 and B p100 to p129, so p112 is unambiguous. The 17 presets after it leave
// enough rows for the view to centre without meeting the end of the list.
TEST_F(Browser, TheFirstShowingExpandsAndCentresTheLoadedPresetsFolder)
{
    auto names = folderOf("A", 10);
    auto more = folderOf("B", 30);
    names.insert(names.end(), more.begin(), more.end());
    make(names);
    KADE_Data* target = manager->findByName("p112");  // in B only
    ASSERT_NE(target, nullptr);
    manager->setSelected(target);
    b->show();
    KADE_Data* folder = b->findFolderOf(target);
    ASSERT_NE(folder, nullptr);
    EXPECT_TRUE(folder->isExpanded());
    const int32 row = b->indexOf(target);
    // Half of the 12 visible rows lie above the loaded preset.
    EXPECT_EQ(b->firstRow(), row - 6) << "centred";
    EXPECT_TRUE(b->isVisible());
}

// Repeats happen only inside move events, so the loop feeds one every 10 and notes when the first
// row changes. The expected times are multiples of 10 and are therefore met exactly. 61 rows leave
// room to scroll throughout.
TEST_F(Browser, AHeldArrowRepeatsAfter500Then500ThenEvery150AndAClickScrollsOneRow)
{
    make(folderOf("F", 60));
    expandAll();
    const JPoint arrow{527, 250};
    (void)down(arrow);
    up(arrow);
    EXPECT_EQ(b->firstRow(), 1) << "a plain click: one row on release";

    (void)b->scrollToTop();
    const uint32 start = now;
    (void)down(arrow);
    std::vector<uint32> repeats;
    int32 first = b->firstRow();
    while (now - start < 1500) {
        now += 10;
        held(arrow);
        if (b->firstRow() != first) {
            repeats.push_back(now - start);
            first = b->firstRow();
        }
    }
    up(arrow);
    // Release scrolls only if the hold has not repeated; otherwise a long press would end one row
    // too far.
    EXPECT_EQ(b->firstRow(), first) << "no extra row on release after repeats";
    ASSERT_GE(repeats.size(), 4u);
    EXPECT_EQ(repeats[0], 500u);
    EXPECT_EQ(repeats[1], 1000u);
    EXPECT_EQ(repeats[2], 1150u);
    EXPECT_EQ(repeats[3], 1300u);
}

}  // namespace
}  // namespace jstrip::testing
