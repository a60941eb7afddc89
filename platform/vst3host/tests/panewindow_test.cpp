// Pane windows: a template that places pictures and plug-in views, made by the template loader as
// a real window (its picture, its views at their places, its title, keys to the editor, the user's
// close telling the owner and letting the controller go).
#include <gtest/gtest.h>

#include <windows.h>
#include <wingdi.h>

#include <QImage>
#include <cstring>
#include <string>
#include <vector>

#include "jmgdiplus/testing.h"
#include "jmwin32/resources.h"
#include "vst3host/editorhost.h"
#include "vst3host/hostpanes.h"
#include "vst3host/hostservices.h"
#include "vst3host/integration.h"
#include "vst3host/skinfile.h"

#include "skinbytes.h"

namespace {

using namespace vst3host;
using namespace Quellmark;

using vst3host::testing::storedContainer;

// A BMP file of one colour (24 bits, bottom-up).
std::string bmpFile(int width, int height, std::uint32_t rgb)
{
    // BMP rows are padded to a multiple of four bytes: 60 pixels take 180 bytes as they are, 5
    // pixels take 15 and are stored as 16.
    const int rowBytes = (width * 3 + 3) / 4 * 4;
    std::string pixels(static_cast<std::size_t>(rowBytes * height), '\0');
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            char* p = &pixels[static_cast<std::size_t>(y * rowBytes + x * 3)];
            // The format stores blue first, so 0x336699 goes in as 99 66 33.
            p[0] = static_cast<char>(rgb & 0xFF);
            p[1] = static_cast<char>((rgb >> 8) & 0xFF);
            p[2] = static_cast<char>((rgb >> 16) & 0xFF);
        }
    // The fields left at zero mean an uncompressed picture without a palette. A positive height
    // means the lowest row comes first, which makes no difference to a picture of one colour.
    BITMAPINFOHEADER info{};
    info.biSize = sizeof info;
    info.biWidth = width;
    info.biHeight = height;
    info.biPlanes = 1;
    info.biBitCount = 24;
    // The pixels follow a 14-byte file header and the 40-byte info header, so they start at 54.
    // The 60 by 10 header picture has 1800 pixel bytes and a total size of 1854.
    const std::uint32_t offset = 14 + sizeof info, size = offset + static_cast<std::uint32_t>(pixels.size());
    std::string file = "BM";
    // The file header is appended field by field because a struct with these members would be
    // padded after the two letters and come out longer than 14 bytes.
    file.append(reinterpret_cast<const char*>(&size), 4).append(4, '\0').append(reinterpret_cast<const char*>(&offset), 4);
    return file + std::string(reinterpret_cast<const char*>(&info), sizeof info) + pixels;
}

// The rectangles overlap on purpose. "presets" lies on the header picture, "editor" covers rows 10
// to 39 and with them the broken picture at rows 30 to 39, and "absent" is a name the controller
// below has no view for.
const char* const kPaneSkin = R"(<Skin>
  <Resources><Bitmap name="bmHead" url="head.bmp"/><Bitmap name="bmBroken" url="broken.bmp"/></Resources>
  <Templates>
    <Template name="Pane" size="60,40">
      <Image bitmap="bmHead" rect="0,0,60,10"/>
      <Image bitmap="bmBroken" rect="0,30,60,10"/>
      <PlugView name="presets" rect="40,2,16,6"/>
      <PlugView name="editor" rect="0,10,60,30"/>
      <PlugView name="absent" rect="0,0,5,5"/>
    </Template>
  </Templates>
</Skin>)";

// Only the address counts: it is the key under which the table is registered and taken out again.
const char kTableAnchor = 0;
struct PaneSkin {
    // Must stay declared before entry, which takes this string's address and length while the
    // members are initialised in order. The bytes must not change or move while the table is
    // registered.
    std::string container =
        storedContainer({{"skin.xml", kPaneSkin}, {"head.bmp", bmpFile(60, 10, 0x336699)}, {"broken.bmp", "BM broken"}});
    // The tests load "pane.srf" in lower case and expect to reach this upper-case name.
    jmwin32::ResourceEntry entry{u"#10", u"PANE.SRF", reinterpret_cast<const unsigned char*>(container.data()), container.size()};
    PaneSkin() { jmwin32::registerResources(&kTableAnchor, &entry, 1); }
    ~PaneSkin() { jmwin32::unregisterResources(&kTableAnchor); }
};

// A view that fills its window with one colour (its own window class's brush) and records what the
// host does with it.
class ColourView final : public IPlugView {
public:
    // The log belongs to the controller and is held by reference, so the controller has to outlive
    // its views.
    ColourView(std::vector<std::string>& log, std::string name, COLORREF colour) : log_(log), name_(std::move(name)), colour_(colour) {}
    tresult queryInterface(const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 addRef() override { return ++refs_; }
    uint32 release() override
    {
        // The count is copied first because the member is gone once the object has deleted itself.
        const uint32 n = --refs_;
        if (n == 0) delete this;
        return n;
    }
    tresult isPlatformTypeSupported(FIDString type) override
    {
        return std::strcmp(type, kPlatformTypeHWND) == 0 ? kResultOk : kResultFalse;
    }
    tresult attached(void* parent, FIDString) override
    {
        // Each view name gets a window class of its own, since the background brush belongs to the
        // class and two views sharing one would show the same colour. A second registration of a
        // name fails and the first class goes on serving.
        const std::u16string cls = u"PaneTestView" + std::u16string(name_.begin(), name_.end());
        WNDCLASSW c{};
        c.lpfnWndProc = &DefWindowProcW;
        c.lpszClassName = reinterpret_cast<LPCWSTR>(cls.c_str());
        c.hbrBackground = CreateSolidBrush(colour_);
        (void)RegisterClassW(&c);  // registered once per name
        // The child fills the parent's client area, so the size logged here is the size the host
        // gave the view's place: "presets attached 16x6" for the rectangle 40,2,16,6.
        RECT r{};
        GetClientRect(static_cast<HWND>(parent), &r);
        window_ = CreateWindowExW(0, c.lpszClassName, u"", WS_CHILD | WS_VISIBLE, 0, 0, r.right, r.bottom, static_cast<HWND>(parent),
                                  nullptr, nullptr, nullptr);
        log_.push_back(name_ + " attached " + std::to_string(r.right) + "x" + std::to_string(r.bottom));
        return kResultOk;
    }
    tresult removed() override
    {
        log_.push_back(name_ + " removed");
        DestroyWindow(window_);
        return kResultOk;
    }
    tresult onWheel(float) override { return kResultOk; }
    tresult onKeyDown(char16 key, int16 code, int16) override
    {
        log_.push_back(name_ + " key " + std::to_string(key) + "/" + std::to_string(code));
        return kResultOk;
    }
    tresult onKeyUp(char16, int16, int16) override { return kResultOk; }
    tresult getSize(ViewRect*) override { return kResultFalse; }
    tresult onSize(ViewRect* size) override
    {
        // Only the size is applied. The view stays at the corner of its parent, and its place in
        // the pane is the host's business.
        SetWindowPos(window_, nullptr, 0, 0, size->getWidth(), size->getHeight(), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        return kResultOk;
    }
    tresult onFocus(TBool) override { return kResultOk; }
    tresult setFrame(IPlugFrame* frame) override
    {
        // Kept without a reference of its own. The test calls resizeView through it, as a plug-in
        // would when it wants another size.
        frame_ = frame;
        return kResultOk;
    }
    tresult canResize() override { return kResultFalse; }
    tresult checkSizeConstraint(ViewRect*) override { return kResultFalse; }
    IPlugFrame* frame_ = nullptr;

private:
    std::vector<std::string>& log_;
    std::string name_;
    COLORREF colour_;
    // Starts at one for the reference that createView hands to its caller, whose release then
    // deletes the view.
    uint32 refs_ = 1;
    HWND window_ = nullptr;
};

// One object plays controller, view builder and close listener, all writing to one log, so the
// order of calls across the three roles can be compared. The close listener is not offered by
// queryInterface; the test passes it to setCloseNotification directly.
class PaneController final : public IPlugController, public IViewBuilder, public ICloseWindowNotification {
public:
    tresult queryInterface(const TUID iid, void** obj) override
    {
        *obj = nullptr;
        // The casts matter: each base has its own address within the object, and FUnknown could
        // mean any of them, so the controller's is chosen.
        if (iidEqual(iid, FUnknown::iid) || iidEqual(iid, IPlugController::iid)) *obj = static_cast<IPlugController*>(this);
        else if (iidEqual(iid, IViewBuilder::iid)) *obj = static_cast<IViewBuilder*>(this);
        else return kNoInterface;
        addRef();
        return kResultOk;
    }
    uint32 addRef() override { return ++refs; }
    // Never deletes, as the object lives on the test's stack. The count starts at one for the test
    // and shows whether the window gave its reference back.
    uint32 release() override { return --refs; }  // the test's object
    tresult getValue(const char8*, IValue** value) override
    {
        *value = nullptr;
        return kResultFalse;
    }
    tresult valueChanged(IValue*, int32) override { return kResultOk; }
    tresult createView(FIDString name, const ViewRect* rect, IPlugView** view) override
    {
        // Logged before the name is looked at, so a refused request such as "absent" shows up too.
        log.push_back(std::string("createView ") + name + " " + std::to_string(rect->left) + "," + std::to_string(rect->top) + "," +
                      std::to_string(rect->getWidth()) + "," + std::to_string(rect->getHeight()));
        *view = nullptr;
        if (std::strcmp(name, "editor") == 0) *view = editor = new ColourView(log, name, RGB(0xCC, 0x22, 0x11));
        else if (std::strcmp(name, "presets") == 0) *view = new ColourView(log, name, RGB(0x11, 0xAA, 0x22));
        return *view ? kResultOk : kResultFalse;
    }
    void windowClosed(IHostWindow*) override { log.push_back("windowClosed"); }

    uint32 refs = 1;
    std::vector<std::string> log;
    // A plain pointer without a reference, good only while the window holds the view.
    ColourView* editor = nullptr;  // the window's
};

std::uint32_t rgbAt(const QImage& image, int x, int y)
{
    // Drops the alpha byte, so colours compare as 0xRRGGBB.
    return image.pixel(x, y) & 0xFFFFFFu;
}

TEST(PaneWindow, ShowsThePicturesAndTheViewsAtTheirPlacesAndClosesAtTheUsersClick)
{
    // Declared before the integration and therefore destroyed after it, which keeps the
    // container's bytes registered for as long as the loader exists.
    PaneSkin skin;
    Integration integration;
    TemplateLoader& loader = integration.templates();
    ASSERT_EQ(loader.loadSkin(nullptr, "pane.srf"), kResultOk) << loader.lastError();
    PaneController controller;
    IHostWindow* window = loader.createWindow("Pane", &controller);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(controller.refs, 2u) << "the window holds its controller";
    const auto record = loader.windows().back();
    ASSERT_NE(record->pane, nullptr);
    EXPECT_FALSE(IsWindowVisible(record->pane)) << "shown only when opened";
    ASSERT_EQ(window->setTitle("Desk Channel Strip 3-4"), kResultOk);
    ASSERT_EQ(window->setCloseNotification(&controller), kResultOk);
    ASSERT_EQ(window->open(), kResultOk);
    EXPECT_TRUE(IsWindowVisible(record->pane));
    // Views are made in the template's order, each attached before the next is asked for. "absent"
    // is asked for but never attached, and so is missing from record->views.
    EXPECT_EQ(controller.log,
              (std::vector<std::string>{"createView presets 40,2,16,6", "presets attached 16x6", "createView editor 0,10,60,30",
                                        "editor attached 60x30", "createView absent 0,0,5,5"}));
    EXPECT_EQ(record->views, (std::vector<std::string>{"presets", "editor"}));
    char16_t title[64] = {};
    GetWindowTextW(record->pane, reinterpret_cast<LPWSTR>(title), 64);
    EXPECT_EQ(std::u16string(title), u"Desk Channel Strip 3-4");

    const QImage picture = jmgdiplus::testing::composeWindow(record->pane);
    ASSERT_EQ(picture.size(), QSize(60, 40)) << "the client area is the template's size";
    EXPECT_EQ(rgbAt(picture, 5, 5), 0x336699u) << "the header picture";
    EXPECT_EQ(rgbAt(picture, 45, 5), 0x11AA22u) << "the presets view above it";
    EXPECT_EQ(rgbAt(picture, 30, 20), 0xCC2211u) << "the editor";
    EXPECT_EQ(rgbAt(picture, 30, 35), 0xCC2211u) << "the picture that does not decode is left out";

    // Keys reach the editor; a resize request moves nothing of the template but that view's size.
    controller.log.clear();
    // The key code 'A' (65) reaches the view as the lower-case character 97, with no virtual code.
    SendMessageW(record->pane, WM_KEYDOWN, 'A', 0);
    EXPECT_EQ(controller.log, (std::vector<std::string>{"editor key 97/0"}));
    // Sixty by twenty leaves the editor rows 10 to 29: row 25 still shows it, while row 35 is
    // uncovered. Only there does the test see that the broken picture drew nothing.
    ViewRect bigger{0, 0, 60, 20};
    ASSERT_NE(controller.editor->frame_, nullptr);
    EXPECT_EQ(controller.editor->frame_->resizeView(controller.editor, &bigger), kResultOk);
    const QImage resized = jmgdiplus::testing::composeWindow(record->pane);
    EXPECT_EQ(rgbAt(resized, 30, 25), 0xCC2211u) << "the view took the size";
    EXPECT_EQ(rgbAt(resized, 30, 35), 0x303338u) << "the editor's place is 20 pixels high now: the window's own colour below";
    EXPECT_EQ(resized.size(), QSize(60, 40)) << "the window keeps the template's size";
    EXPECT_EQ(rgbAt(resized, 45, 5), 0x11AA22u) << "the other view stays";
    // A view that wants more room than the template gives it grows the window.
    ViewRect wider{0, 0, 80, 35};
    // The editor starts at row 10, so 80 by 35 reaches column 80 and row 45, and the window grows
    // to just that. The point 75,40 lies in the new part.
    EXPECT_EQ(controller.editor->frame_->resizeView(controller.editor, &wider), kResultOk);
    dispatchMessages();  // the grown parts painted
    const QImage grown = jmgdiplus::testing::composeWindow(record->pane);
    EXPECT_EQ(grown.size(), QSize(80, 45));
    EXPECT_EQ(rgbAt(grown, 75, 40), 0xCC2211u);
    ViewRect none{0, 0, 0, 10};
    EXPECT_EQ(controller.editor->frame_->resizeView(controller.editor, &none), kInvalidArgument);

    // The user closes the window: the views go, the owner is told, the controller let go.
    controller.log.clear();
    // SendMessageW returns after the window has handled the message, so the log and the record can
    // be checked at once.
    SendMessageW(record->pane, WM_CLOSE, 0, 0);
    EXPECT_EQ(controller.log, (std::vector<std::string>{"presets removed", "editor removed", "windowClosed"}));
    EXPECT_EQ(record->closes, 1);
    EXPECT_EQ(record->pane, nullptr);
    EXPECT_EQ(controller.refs, 1u);
    EXPECT_EQ(window->close(), kResultOk);  // the extension's close afterwards tells nobody again
    EXPECT_EQ(controller.log.size(), 3u);
    window->release();
    dispatchMessages();
}

TEST(PaneWindow, AControllerWithoutViewsShowsThePicturesAndAWindowLetGoUnopenedFreesItsController)
{
    PaneSkin skin;
    Integration integration;
    TemplateLoader& loader = integration.templates();
    ASSERT_EQ(loader.loadSkin(nullptr, "pane.srf"), kResultOk) << loader.lastError();
    // Offers no interface at all, not even a view builder, so the window has nobody to ask for
    // views and must still open with its pictures.
    struct Plain final : IPlugController {
        tresult queryInterface(const TUID, void** obj) override
        {
            *obj = nullptr;
            return kNoInterface;
        }
        uint32 addRef() override { return ++refs; }
        uint32 release() override { return --refs; }
        tresult getValue(const char8*, IValue** value) override
        {
            *value = nullptr;
            return kResultFalse;
        }
        tresult valueChanged(IValue*, int32) override { return kResultOk; }
        uint32 refs = 1;
    } plain;
    IHostWindow* window = loader.createWindow("Pane", &plain);
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(window->open(), kResultOk);
    const auto record = loader.windows().back();
    EXPECT_TRUE(record->views.empty());
    const QImage picture = jmgdiplus::testing::composeWindow(record->pane);
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(rgbAt(picture, 5, 5), 0x336699u);
    // Released while still open, without a close first: that alone must return the controller's
    // reference.
    window->release();
    EXPECT_EQ(plain.refs, 1u);

    IHostWindow* unopened = loader.createWindow("Pane", &plain);
    ASSERT_NE(unopened, nullptr);
    EXPECT_EQ(plain.refs, 2u);
    unopened->release();
    EXPECT_EQ(plain.refs, 1u);
    dispatchMessages();
}

}  // namespace
