// The GDI+ platform layer on real surfaces: text placement and widths, the onscreen canvas's copy
// rule, keyed, alpha and stretched copies and bitmaps, missing and broken PNG resources, the text
// box, popup menus, the input state and both key translations.
#include <cmath>
#include <cstring>

#include "jframework/gui_menus.h"
#include "jframework/gui_textedit.h"
#include "win_fixture.h"

namespace jframework::testing {
namespace {

// --- Key translation ----------------------------------------------------------------------------

TEST(WinKeys, KeyCodesByVirtualKeyAndCharacter)
{
    // Every virtual key 0 ... 60 with no character.
    int32 expected[61] = {};
    // Virtual keys missing from this list and from the two runs below, such as 5, 8 and 60, keep
    // the 0 of the initialiser, so the test also pins down that they translate to nothing.
    const std::pair<int, int32> named[] = {
        {1, kKeyBackSpace},  {2, kKeyTab},       {3, kKeyClear},    {4, kKeyReturn},    {6, kKeyEscape},
        {7, kKeySpace},      {9, kKeyEnd},       {10, kKeyHome},    {11, kKeyLeft},     {12, kKeyUp},
        {13, kKeyRight},     {14, kKeyDown},     {15, kKeyPageUp},  {16, kKeyPageDown}, {19, kKeyEnter},
        {21, kKeyInsert},    {22, kKeyDelete},   {23, kKeyHelp},    {34, kKeyMultiply}, {35, kKeyAdd},
        {36, kKeySeparator}, {37, kKeySubtract}, {38, kKeyDecimal}, {39, kKeyDivide},   {57, kKeyEquals},
    };
    for (auto [v, code] : named) expected[v] = code;
    // The digits fill 24 to 33 and the function keys 40 to 51, so virtual key 27 must give
    // kKeyNumpad0 + 3. Neither run overlaps an entry of the list above.
    for (int i = 0; i < 10; ++i) expected[24 + i] = kKeyNumpad0 + i;
    for (int i = 0; i < 12; ++i) expected[40 + i] = kKeyF1 + i;
    for (int v = 0; v <= 60; ++v) EXPECT_EQ(translateVstKeyToKeyCode({0, static_cast<uint8>(v), 0}), expected[v]) << "virtual key " << v;
    // The run above assumes consecutive function key codes; this ties its far end to the named
    // constant.
    EXPECT_EQ(kKeyF1 + 11, kKeyF12);

    // The character decides for its seven control characters, whatever the virtual key.
    const std::pair<int32, int32> characters[] = {{3, kKeyEnter},   {8, kKeyBackSpace}, {9, kKeyTab},     {13, kKeyReturn},
                                                  {27, kKeyEscape}, {32, kKeySpace},    {127, kKeyDelete}};
    for (auto [c, code] : characters) {
        EXPECT_EQ(translateVstKeyToKeyCode({c, 0, 0}), code) << c;
        // On its own kHostKeyLeft would translate to kKeyLeft, so a pass here means the character
        // is looked at first. The two checks on 'a' below show the other half: a character outside
        // the seven leaves the decision to the virtual key.
        EXPECT_EQ(translateVstKeyToKeyCode({c, kHostKeyLeft, 0}), code) << c;
    }
    EXPECT_EQ(translateVstKeyToKeyCode({'a', 0, 0}), kKeyNone);
    EXPECT_EQ(translateVstKeyToKeyCode({'a', kHostKeyUp, 0}), kKeyUp);
}

TEST(WinKeys, CharactersByVirtualKey)
{
    int32 expected[61];
    for (int v = 0; v <= 60; ++v) expected[v] = 'q';  // any other key: the event's character
    const std::pair<int, int32> named[] = {{1, 8},    {2, 9},    {4, 13},   {6, 27},   {7, 32},   {19, 3},   {22, 127},
                                           {34, '*'}, {35, '+'}, {36, ','}, {37, '-'}, {38, '.'}, {39, '/'}, {57, '='}};
    // These keys override the character the event carries: virtual key 22 gives 127 although the
    // event says 'q'. Return and Enter stay distinguishable, as 13 and 3.
    for (auto [v, c] : named) expected[v] = c;
    for (int i = 0; i < 10; ++i) expected[24 + i] = '0' + i;
    for (int v = 0; v <= 60; ++v) EXPECT_EQ(translateVstKeyToChar({'q', static_cast<uint8>(v), 0}), expected[v]) << "virtual key " << v;
}

// --- Menu texts ---------------------------------------------------------------------------------

TEST(WinMenuText, AmpersandsDoubledAndNeverSplitAtTheLimit)
{
    // No window is needed, because the test calls nothing but the text escaping.
    JWinMatrixMenuImp menu(nullptr);
    struct Case {
        const char* source;
        // The limit counts characters without the terminator, so a buffer must hold length + 1
        // bytes.
        int32 length;
        const char* out;
        int32 written;
    } cases[] = {
        {"plain", 255, "plain", 5}, {"A&B", 255, "A&&B", 4}, {"&&", 255, "&&&&", 4},
        {"", 255, "", 0},           {"ab&", 3, "ab", 2},  // one byte left: the "&" is not copied
        {"ab&", 4, "ab&&", 4},      {"abcdef", 3, "abc", 3}, {"&", 1, "", 0},
    };
    for (const Case& c : cases) {
        char buffer[kTextBufferSize];
        // The filler makes sure that a zero found later was written by the call and was not there
        // by chance.
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(menu.escapeMenuText(c.source, buffer, c.length), c.written) << c.source;
        EXPECT_STREQ(buffer, c.out) << c.source;
        // The byte at the limit must be zero even when the text ends sooner: "ab&" with limit 3
        // stops after two characters, yet buffer[3] is cleared as well.
        EXPECT_EQ(buffer[c.length], 0);
    }
}

// --- Canvases -----------------------------------------------------------------------------------

Gdiplus::ARGB pixel(Gdiplus::Bitmap* bitmap, int x, int y)
{
    Gdiplus::Color c;
    // A failed read returns a value that none of the colour probes expects, so it shows up as a
    // mismatch and not as a plausible black or transparent pixel.
    if (bitmap->GetPixel(x, y, &c) != Gdiplus::Ok) return 0xDEADBEEF;
    return c.GetValue();
}

// Draws the same text once through the canvas and once with plain GDI+ calls, then compares the
// two surfaces pixel by pixel, so that a shift in placement or a different rounding shows.
TEST_F(WinBed, TextSitsAtTheLeftAndTopTheLayerComputesAndWidthsRoundUp)
{
    // The rect starts away from the origin, so a layer that ignored left or top would be noticed.
    const JRect rect{10, 5, 150, 45};
    JWinGDIPlusOffscreenCanvasImp canvas(nullptr, {0, 0, 160, 50});
    canvas.setColor({0, 0, 0}, 255);
    canvas.setFont("Arial", 18, 0);
    canvas.drawText("Hg", rect, kAlignLeft | kAlignTop);

    // The same text drawn with GDI+ at rect.left, rect.top + size - ascent - descent.
    Gdiplus::Bitmap reference(160, 50, Gdiplus::PixelFormat32bppPARGB);
    Gdiplus::Graphics g(&reference);
    ASSERT_EQ(g.Clear(Gdiplus::Color(0, 0, 0, 0)), Gdiplus::Ok);
    const Gdiplus::Font font(u"Arial", 18.0f, 0, Gdiplus::UnitPixel);
    Gdiplus::FontFamily family;
    ASSERT_EQ(font.GetFamily(&family), Gdiplus::Ok);
    const float em = family.GetEmHeight(0);
    // Font metrics come in design units and are scaled by size over em, with a half pixel added.
    // With Arial's usual 1854 and 434 units of 2048, ascent is 16.79 and descent 4.31, which puts
    // y at 5 + 18 - 21.11 = 1.89, above the rect's top of 5.
    const float ascent = family.GetCellAscent(0) * 18.0f / em + 0.5f;
    const float descent = family.GetCellDescent(0) * 18.0f / em + 0.5f;
    Gdiplus::RectF bounds;
    const Gdiplus::StringFormat format;
    // An empty layout rectangle sets no limit, so the text is measured on one line without
    // wrapping.
    ASSERT_EQ(g.MeasureString(u"Hg", 2, &font, Gdiplus::RectF(0, 0, 0, 0), &format, &bounds), Gdiplus::Ok);
    const float w = std::ceil(bounds.Width);
    const float y = rect.top + 18.0f - ascent - descent;
    EXPECT_LT(y, static_cast<float>(rect.top)) << "Arial's cell is higher than its size";
    // The text origin lies above the rect, so the reference is confined to the rect before
    // anything is drawn.
    ASSERT_EQ(g.SetClip(Gdiplus::Rect(rect.left, rect.top, rect.width(), rect.height())), Gdiplus::Ok);
    const Gdiplus::SolidBrush black(Gdiplus::Color(255, 0, 0, 0));
    ASSERT_EQ(g.DrawString(u"Hg", 2, &font, Gdiplus::RectF(10.0f, y, w, bounds.Height), &format, &black), Gdiplus::Ok);

    // The start value for left is beyond the last column; if no pixel counts as ink, the upper
    // bound on left fails too.
    int ink = 0, differ = 0, left = 1000;
    for (int py = 0; py < 50; ++py)
        for (int px = 0; px < 160; ++px) {
            const Gdiplus::ARGB a = pixel(canvas.getOffscreenBitmap(), px, py);
            if (a != pixel(&reference, px, py)) ++differ;
            // Antialiased edges are partly transparent. Counting just the mostly opaque pixels
            // keeps a faint fringe from deciding where the text begins.
            if ((a >> 24) > 128) {
                ++ink;
                left = std::min(left, px);
            }
        }
    // Two blank surfaces would also agree in each pixel, so the comparison means something only
    // once real ink has been found.
    EXPECT_GT(ink, 50);
    EXPECT_EQ(differ, 0);
    EXPECT_GE(left, rect.left);
    EXPECT_LE(left, rect.left + 3);

    EXPECT_EQ(canvas.getTextWidth("Hg"), static_cast<int32>(w));
    EXPECT_EQ(canvas.getTextWidth(""), 0);
    // Rounding down would report less room than the text takes and could cut off its last column,
    // hence the check against the unrounded width.
    EXPECT_GE(static_cast<float>(canvas.getTextWidth("Hg")), bounds.Width);
    EXPECT_EQ(canvas.getFontHeight(), 18);
    // Choosing a font by index replaces the size given to setFont: the height goes from 18 to 11.
    canvas.setFontByIndex(3, kFontBold | 8);
    EXPECT_EQ(canvas.getFontHeight(), 11);
}

TEST_F(WinBed, OnscreenDrawingShowsOnlyOnceACopyCoversIt)
{
    open([](TestGuiEditor& e) { e.addControl(JBitmapPicture::create(&e, {0, 0, 200, 100}, kNoTag, e.getBitmap("demo_back"), {0, 0})); });
    // Taken before any drawing, as the reference for "nothing has reached the window yet". The
    // point lies inside both the later fill and the later copy.
    const QRgb before = picture().pixel(30, 30);
    {
        JWinGDIPlusOnscreenCanvasImp screen(host.window());
        screen.setColor({255, 0, 0}, 255);
        screen.fillRect({20, 20, 60, 60});
        screen.moveTo({0, 90});
        screen.lineTo({100, 90});
        EXPECT_EQ(picture().pixel(30, 30), before) << "a fill alone reaches only the memory context";
        // The line runs along row 90. If it had reached the window, that row would differ from the
        // untouched row below it.
        EXPECT_EQ(picture().pixel(50, 90), picture().pixel(50, 91));
        // A copy from a fully transparent surface adds nothing but brings its rect out.
        std::unique_ptr<JCanvasImp> empty(screen.createOffscreen({0, 0, 30, 30}));
        // The copy covers 25 to 40 in both directions, while the red fill covers 20 to 60. Point
        // 30 is therefore in both, and point 22 is red in the memory context but outside the copy,
        // which tells a copy of the rect from a copy of the whole surface.
        screen.copyOffscreen(empty.get(), {25, 25, 40, 40}, {0, 0});
        const QImage after = picture();
        EXPECT_EQ(after.pixel(30, 30), qRgb(255, 0, 0));
        EXPECT_EQ(after.pixel(22, 22), before) << "outside the copy";
    }
}

TEST_F(WinBed, KeyedAlphaAndStretchedCopiesAndBitmapsOnPixelProbes)
{
    JBitmapImp* tileImp = host.createBitmapImp("tile");         // 48 x 48, 0x384050 with a light label
    JBitmapImp* fontImp = host.createBitmapImp("digits_font");  // glyphs on the magenta key
    // The factory returns raw pointers; from here the unique_ptrs own both bitmaps and delete them
    // at the end of the test.
    std::unique_ptr<JBitmapImp> tile(tileImp), font(fontImp);
    ASSERT_EQ(tile->getWidth(), 48);
    ASSERT_EQ(font->getHeight(), 144);
    JWinGDIPlusOffscreenCanvasImp canvas(nullptr, {0, 0, 200, 100});
    Gdiplus::Bitmap* out = canvas.getOffscreenBitmap();
    EXPECT_EQ(pixel(out, 5, 5), 0u) << "a new surface is fully transparent";
    // An opaque white ground gives undrawn pixels a known value and makes the result of the blend
    // below computable.
    canvas.setColor({255, 255, 255}, 255);
    canvas.fillRect({0, 0, 200, 100});

    canvas.drawBitmap(tile.get(), {0, 0, 10, 10}, {0, 0});
    EXPECT_EQ(pixel(out, 1, 1), 0xFF384050u);
    EXPECT_EQ(pixel(out, 10, 10), 0xFFFFFFFFu) << "the destination's right and bottom are exclusive";

    // The glyph sheet's first pixel has the key colour, as the unkeyed copy below proves, so the
    // white found here is the ground showing through and not part of the bitmap.
    canvas.drawBitmapKeyed(font.get(), {20, 0, 28, 12}, {0, 0}, kDefaultColorKey);
    EXPECT_EQ(pixel(out, 20, 0), 0xFFFFFFFFu) << "the key colour is not drawn";
    canvas.drawBitmap(font.get(), {30, 0, 38, 12}, {0, 0});
    EXPECT_EQ(pixel(out, 30, 0), 0xFFFF00FFu) << "an unkeyed copy draws it";

    canvas.drawBitmapAlpha(tile.get(), {40, 0, 50, 10}, {0, 0}, 128);
    const Gdiplus::ARGB half = pixel(out, 41, 1);
    // Alpha 128 of 255 is slightly more than half: red becomes 56 x 0.502 + 255 x 0.498, about
    // 155, which matches the plain average. The tolerance of 3 leaves room for rounding in the
    // blend.
    EXPECT_NEAR(static_cast<int>((half >> 16) & 0xFF), (0x38 + 0xFF) / 2, 3);
    EXPECT_NEAR(static_cast<int>(half & 0xFF), (0x50 + 0xFF) / 2, 3);

    // The scale is 2, so the probe at 195, 95 falls on the tile's last pixel, 47, 47. An unscaled
    // copy would have left that corner white.
    canvas.drawBitmapStretched(tile.get(), {100, 0, 196, 96}, {0, 0, 48, 48});
    EXPECT_EQ(pixel(out, 101, 1), 0xFF384050u);
    EXPECT_EQ(pixel(out, 195, 95), 0xFF384050u) << "the whole tile spread over 96 x 96";

    // The same four from an offscreen source.
    std::unique_ptr<JCanvasImp> source(canvas.createOffscreen({0, 0, 20, 20}));
    // The source is magenta, the key colour, with a blue 10 x 10 square at its top left. A probe's
    // colour thus tells which part of the source it came from.
    source->setColor({255, 0, 255}, 255);
    source->fillRect({0, 0, 20, 20});
    source->setColor({0, 0, 255}, 255);
    source->fillRect({0, 0, 10, 10});
    canvas.copyOffscreen(source.get(), {0, 50, 20, 70}, {0, 0});
    EXPECT_EQ(pixel(out, 1, 51), 0xFF0000FFu);
    EXPECT_EQ(pixel(out, 15, 65), 0xFFFF00FFu);
    // The probe at 45, 65 reads source pixel 15, 15, which is magenta and must be skipped; 31, 51
    // reads the blue pixel 1, 1.
    canvas.copyOffscreenKeyed(source.get(), {30, 50, 50, 70}, {0, 0}, kDefaultColorKey);
    EXPECT_EQ(pixel(out, 31, 51), 0xFF0000FFu);
    EXPECT_EQ(pixel(out, 45, 65), 0xFFFFFFFFu);
    canvas.copyOffscreenAlpha(source.get(), {60, 50, 70, 60}, {0, 0}, 0);
    EXPECT_EQ(pixel(out, 61, 51), 0xFFFFFFFFu) << "alpha 0 draws nothing";
    // The 10 x 10 square is enlarged four times, so 118, 88 comes from about 9.5, 9.5 and is still
    // blue. If the source rect were ignored and all 20 x 20 were stretched, the same probe would
    // be magenta.
    canvas.copyOffscreenStretched(source.get(), {80, 50, 120, 90}, {0, 0, 10, 10});
    EXPECT_EQ(pixel(out, 118, 88), 0xFF0000FFu) << "the blue quarter over the whole destination";
    // An onscreen source has no bitmap: nothing is drawn.
    open([](TestGuiEditor&) {});
    JWinGDIPlusOnscreenCanvasImp screen(host.window());
    // The destination overlaps the tile drawn first, so the probe would notice a copy that cleared
    // or overpainted it.
    canvas.copyOffscreen(&screen, {0, 0, 20, 20}, {0, 0});
    EXPECT_EQ(pixel(out, 1, 1), 0xFF384050u);
}

TEST_F(WinBed, MissingTruncatedAndForeignPngsHaveSizeZeroAndDrawNothing)
{
    JWinGDIPlusOffscreenCanvasImp canvas(nullptr, {0, 0, 20, 20});
    // A colour with three different channels lets the probe notice a change in any one of them.
    canvas.setColor({1, 2, 3}, 255);
    canvas.fillRect({0, 0, 20, 20});
    for (const char* name : {"nothere", "truncated", "notpng", ""}) {
        JWinGDIPlusBitmapImp bitmap(GetModuleHandleW(nullptr), name);
        EXPECT_EQ(bitmap.getWidth(), 0) << name;
        EXPECT_EQ(bitmap.getHeight(), 0) << name;
        // The name must survive a failed load.
        EXPECT_STREQ(bitmap.getName(), name);
        // Both paths are tried with a bitmap of size 0, since the stretched one has to scale from
        // a source rect the bitmap can't supply.
        canvas.drawBitmap(&bitmap, {0, 0, 20, 20}, {0, 0});
        canvas.drawBitmapStretched(&bitmap, {0, 0, 20, 20}, {0, 0, 5, 5});
        EXPECT_EQ(pixel(canvas.getOffscreenBitmap(), 5, 5), 0xFF010203u) << name;
    }
    // Longer names are cut to 255 characters, not refused.
    const std::string longName(400, 'n');
    JWinGDIPlusBitmapImp bitmap(nullptr, longName.c_str());
    EXPECT_EQ(std::strlen(bitmap.getName()), 255u);
}

// --- The text box -------------------------------------------------------------------------------

// Records what reaches the box's replaced window procedure.
class ProbeTextEdit : public JWinTextEditImpWithHandleEvent {
public:
    using JWinTextEditImpWithHandleEvent::JWinTextEditImpWithHandleEvent;
    LRESULT windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override
    {
        // The message is recorded before it is passed on, so it is logged even if handling it
        // closes the box.
        messages.push_back(message);
        return JWinTextEditImpWithHandleEvent::windowProc(window, message, wParam, lParam);
    }
    std::vector<UINT> messages;
};

// Fixture with one text box over a background picture. A test calls openPanel first, because edit
// is null until then and the other helpers depend on it or on the open panel.
class WinTextBox : public WinBed {
protected:
    void openPanel()
    {
        open([this](TestGuiEditor& e) {
            e.addControl(JBitmapPicture::create(&e, {0, 0, 200, 150}, kNoTag, e.getBitmap("demo_back"), {0, 0}));
            // The control measures just 12 x 10, smaller than the box may be, which forces the
            // minimum size on the box.
            edit = new JDrawTextEdit(&e, {100, 100, 112, 110}, demo::kDemoDrive);
            edit->getTextStyle().setActiveText({255, 255, 255}, kAlignLeft, 3, 0);
            e.addControl(edit);
        });
    }
    void doubleClickBox()
    {
        moveTo({106, 105});
        input::doubleClick();
        host.pump();
    }
    // Looks the window up anew at each call, so it can also be asked after closing, when it gives
    // null.
    HWND box() { return static_cast<JWinTextEditImp*>(edit->getTextEditImp())->getEditWindow(); }
    float drive() { return plugin.storage()->getValue(demo::kDemoDrive); }

    JDrawTextEdit* edit = nullptr;
};

TEST_F(WinTextBox, OpensCentredAtTheMinimumSizeAndReturnCommits)
{
    openPanel();
    doubleClickBox();
    ASSERT_TRUE(edit->isEditing());
    JRect r{};
    edit->getTextEditImp()->getEditorRect(&r);
    // The control's centre is 106, 105. Half the minimum size, 14 and 7, is taken off and added on
    // each side: 92 to 120 and 98 to 112.
    EXPECT_EQ(r, (JRect{92, 98, 120, 112})) << "28 x 14 centred on the 12 x 10 control";
    EXPECT_EQ(GetFocus(), box());
    // Equality matters here: the stock edit control's own answer carries other flags, so a message
    // passed on would give a different value.
    EXPECT_EQ(SendMessageW(box(), WM_GETDLGCODE, 0, 0), DLGC_WANTALLKEYS) << "answered, not passed on";
    EXPECT_EQ(SendMessageW(box(), EM_GETMARGINS, 0, 0), 0);
    EXPECT_EQ(SendMessageW(box(), EM_GETLIMITTEXT, 0, 0), 255);
    input::typeText(u"7.5");  // replaces the selected text
    input::pressKey(VK_RETURN);
    // The commit and the removal of the box are checked after the message queue has been worked
    // off, not straight after the key.
    host.pump();
    EXPECT_FALSE(edit->isEditing());
    EXPECT_EQ(box(), nullptr);
    EXPECT_NEAR(plugin.storage()->getPlainValue(demo::kDemoDrive), 7.5f, 1e-4);
    ASSERT_FALSE(host.edits.empty());
    EXPECT_EQ(host.edits.back().first, demo::kDemoDrive);
}

TEST_F(WinTextBox, EscapeAndFocusLossCancel)
{
    openPanel();
    const float before = drive();
    doubleClickBox();
    ASSERT_TRUE(edit->isEditing());
    // The box now holds a text that Return would commit, so an unchanged value proves the cancel
    // and not merely an untouched box.
    input::typeText(u"9");
    input::pressKey(VK_ESCAPE);
    host.pump();
    EXPECT_FALSE(edit->isEditing());
    EXPECT_EQ(drive(), before);

    // The second round also shows that the box can be opened again after a cancel.
    doubleClickBox();
    ASSERT_TRUE(edit->isEditing());
    input::typeText(u"9");
    SetFocus(host.window());
    host.pump();
    EXPECT_FALSE(edit->isEditing());
    EXPECT_EQ(drive(), before);
    EXPECT_TRUE(edits().empty());
}

TEST_F(WinTextBox, TheOldWindowProcedureIsBackBeforeTheBoxGoes)
{
    openPanel();
    ProbeTextEdit probe(host.window());
    probe.setOwner(edit);
    JWinGDIEventImp imp(host.window());
    JEvent event(&imp);
    // The text is set before the box exists; open has to carry it into the new window, which
    // GetWindowTextW confirms below.
    probe.setText("abc");
    ASSERT_TRUE(probe.open(&event, {0, 0}, kButtonLeft, 0, 0));
    EXPECT_FALSE(probe.open(&event, {0, 0}, kButtonLeft, 0, 0)) << "one box at a time";
    // The handle is kept because it is needed after the close, to ask Windows whether the window
    // is gone.
    HWND window = probe.getEditWindow();
    SendMessageW(window, WM_GETDLGCODE, 0, 0);
    // Exactly one entry also means that no message sent while the box was being opened reached the
    // replaced procedure.
    EXPECT_EQ(probe.messages, std::vector<UINT>{WM_GETDLGCODE});
    WCHAR text[16] = {};
    GetWindowTextW(window, text, 16);
    EXPECT_EQ(std::u16string(text), u"abc");
    // Reading the window's text sends messages of its own through the probe, so the record is
    // emptied before the close is observed.
    probe.messages.clear();
    EXPECT_FALSE(probe.close(false));
    // Destroying a window sends it further messages. If the original procedure were put back after
    // the destruction instead of before, they would arrive here, on an object that is already
    // closing.
    EXPECT_TRUE(probe.messages.empty()) << "the window went with its own procedure back";
    EXPECT_FALSE(IsWindow(window));
    // Closing a closed box is allowed and again reports that nothing was committed.
    EXPECT_FALSE(probe.close(false));
    char out[8];
    // The length excludes the terminator, so 7 fits the 8 bytes.
    probe.getText(out, 7);
    EXPECT_STREQ(out, "abc") << "a cancel keeps the text";
}

// --- Menus --------------------------------------------------------------------------------------

class WinMenus : public WinBed {
protected:
    // An empty item list keeps the items the menu has by itself for its tag; otherwise those are
    // removed first, so that indexes start at 0 with the given texts. The menu must be open before
    // pick is called.
    void openMenu(int32 tag, std::initializer_list<const char*> items, int32 rows)
    {
        open([&](TestGuiEditor& e) {
            e.addControl(JBitmapPicture::create(&e, {0, 0, 200, 150}, kNoTag, e.getBitmap("demo_back"), {0, 0}));
            menu = new JDrawMatrixMenu(&e, {20, 20, 100, 36}, tag);
            menu->getTextStyle().setActiveText({255, 255, 255}, kAlignLeft, 3, 0);
            e.addControl(menu);
        });
        if (items.size()) {
            menu->removeAllItems();
            for (const char* item : items) menu->addItem(item);
        }
        menu->setRowsPerColumn(rows);
        // Drops what was recorded during the setup, so that a later look at the edits shows the
        // effect of a pick alone.
        edits();
    }
    // Clicks the menu; the script answers with command.
    input::Popup pick(UINT command)
    {
        input::Popup seen;
        input::setMenuScript([&](const input::Popup& p) {
            // The description is copied because the test examines it after the menu has closed.
            seen = p;
            return command;
        });
        // The point lies within the control's rect, 20 to 100 by 20 to 36. The script must be in
        // place before the click, since the popup asks for its answer during it.
        clickAt({30, 28});
        // The script refers to the local variable seen, so it must be removed before this function
        // returns; a later popup would otherwise write to a dead object.
        input::setMenuScript({});
        return seen;
    }
    JDrawMatrixMenu* menu = nullptr;
};

TEST_F(WinMenus, ItemsTextsColumnsAndStates)
{
    openMenu(demo::kTagClick, {"A&B", "", "c", "d", "e", "f", "g", "h", "i", "j"}, 4);
    menu->setChecked(2, true);
    menu->setEnabled(3, false);
    // Command 0 is what a popup returns when nothing is chosen, so the items can be inspected
    // without changing the selection.
    const input::Popup p = pick(0);
    ASSERT_EQ(p.items.size(), 10u);
    EXPECT_EQ(p.items[0].text, u"A&&B") << "the ampersand shows literally";
    EXPECT_EQ(p.items[1].text, u"") << "inserted without a text";
    EXPECT_TRUE(p.items[2].checked);
    EXPECT_TRUE(p.items[3].grayed);
    EXPECT_FALSE(p.items[4].grayed);
    EXPECT_EQ(p.columns, 3);
    // Ten items at four to a column fill columns of 4, 4 and 2; item 4 is the first of the second
    // column.
    const int columns[10] = {0, 0, 0, 0, 1, 1, 1, 1, 2, 2};
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(p.items[static_cast<std::size_t>(i)].column, columns[i]) << i;
        // Command ids are the item's index plus kFirstCommand.
        EXPECT_EQ(p.items[static_cast<std::size_t>(i)].id, JWinMatrixMenuImp::kFirstCommand + static_cast<UINT>(i));
    }
    EXPECT_EQ(p.owner, host.window());
    EXPECT_EQ(p.flags & TPM_RETURNCMD, static_cast<UINT>(TPM_RETURNCMD));
}

TEST_F(WinMenus, APickSetsTheSelectionAndACancelBroadcastsNothing)
{
    openMenu(demo::kDemoMode, {}, 0);
    ASSERT_EQ(menu->getItemCount(), 4) << "the storage's value names";
    EXPECT_EQ(menu->getSelection(), 1);
    pick(0);
    EXPECT_TRUE(edits().empty());
    EXPECT_EQ(menu->getSelection(), 1);
    // The id goes back through the same offset: kFirstCommand + 3 must select index 3.
    const input::Popup p = pick(JWinMatrixMenuImp::kFirstCommand + 3);
    EXPECT_EQ(p.items[3].text, u"All");
    EXPECT_EQ(menu->getSelection(), 3);
    const auto e = edits();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].first, demo::kDemoMode);
    EXPECT_FLOAT_EQ(e[0].second, stepToNormalized(3, plugin.storage()->getStep(demo::kDemoMode)));
    // The popup's point: computePopupPosition's, in screen coordinates (the window is at 0, 0).
    JPoint expected{};
    // The same point that pick clicks is passed in, so both calls work from equal input.
    menu->getMenuImp()->computePopupPosition({30, 28}, &expected);
    EXPECT_EQ(p.point.x, expected.x);
    EXPECT_EQ(p.point.y, expected.y);
}

// --- Input --------------------------------------------------------------------------------------

TEST_F(WinBed, ButtonsModifiersAndSwappedButtons)
{
    open([](TestGuiEditor&) {});
    JWinGDIEventImp plain(host.window());
    input::mouseDown(input::Button::Left);
    EXPECT_EQ(plain.getMouseButtons(), kButtonLeft);
    // Each button is released before the next is pressed, because the state is compared as a whole
    // and a held button would add its flag.
    input::mouseUp(input::Button::Left);
    input::mouseDown(input::Button::Middle);
    EXPECT_EQ(plain.getMouseButtons(), kButtonMiddle);
    input::mouseUp(input::Button::Middle);
    input::keyDown(VK_SHIFT);
    input::keyDown(VK_CONTROL);
    EXPECT_EQ(plain.getModifiers(), kModifierShift | kModifierControl);
    input::keyUp(VK_SHIFT);
    input::keyUp(VK_CONTROL);

    SwapMouseButton(TRUE);
    JWinGDIEventImp swapped(host.window());
    // With the buttons swapped, the physical right button must be reported as the left one, so
    // callers deal with the primary button and not with its position.
    input::mouseDown(input::Button::Right);  // the primary one now
    EXPECT_EQ(swapped.getMouseButtons(), kButtonLeft);
    input::mouseUp(input::Button::Right);
    input::mouseDown(input::Button::Left);
    EXPECT_EQ(swapped.getMouseButtons(), kButtonRight);
    input::mouseUp(input::Button::Left);
    host.pump();
    EXPECT_EQ(swapped.getDoubleClickTime(), 500);
    EXPECT_EQ(swapped.getTime(), GetTickCount());
}

TEST_F(WinBed, MousePositionsAreWindowRelativeAndAMoveToTheSamePlaceMovesNothing)
{
    // The window is placed at 50, 40 so that screen and window coordinates differ: 10, 20 in the
    // window is 60, 60 on the screen. At 0, 0 a missing conversion would go unnoticed.
    open(
        [](TestGuiEditor& e) {
            e.addControl(JBitmapPicture::create(&e, {0, 0, 200, 100}, kNoTag, e.getBitmap("demo_back"), {0, 0}));
        },
        50, 40);
    JWinGDIEventImp imp(host.window());
    imp.setMousePosition({10, 20});
    POINT p{};
    GetCursorPos(&p);
    EXPECT_EQ(p.x, 60);
    EXPECT_EQ(p.y, 60);
    JPoint at{};
    imp.getMousePosition(&at);
    EXPECT_EQ(at, (JPoint{10, 20}));
    MSG msg;
    // Peeking without removing leaves the move in the queue; the pump after it empties the queue,
    // so that a later move message could come only from the second call.
    EXPECT_TRUE(PeekMessageW(&msg, host.window(), WM_MOUSEMOVE, WM_MOUSEMOVE, PM_NOREMOVE));
    host.pump();
    imp.setMousePosition({10, 20});
    EXPECT_FALSE(PeekMessageW(&msg, host.window(), WM_MOUSEMOVE, WM_MOUSEMOVE, PM_NOREMOVE)) << "no move was made";
    imp.setMousePosition({-100000, 5});
    GetCursorPos(&p);
    EXPECT_EQ(p.x, 0) << "clamped, then kept on the screen";

    // The cursor is brought over the window first, which the immediate change of the visible
    // cursor below depends on.
    moveTo({30, 30});
    imp.setCursor(kPointingHandCursor);
    // The window class must carry the new cursor too, because Windows restores the class cursor on
    // mouse moves and would otherwise undo the change.
    EXPECT_EQ(reinterpret_cast<HCURSOR>(GetClassLongPtrW(host.window(), GCLP_HCURSOR)), LoadCursorW(nullptr, IDC_HAND));
    EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_HAND)) << "shown at once over the window";
    imp.setDefaultCursor();
    EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_ARROW));
    imp.hideCursor();
    imp.showCursor();
}

}  // namespace
}  // namespace jframework::testing
