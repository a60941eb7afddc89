/*
 * Replaces the platform's drawing, bitmaps, text boxes and menus so that tests can read what a
 * panel did as plain text. Canvas calls become lines of the form "surface: call arguments" in one
 * log, which a screen canvas shares with the offscreen surfaces made from it; SurfaceLog filters
 * those lines by surface or by call. Bitmaps take their size from a table, while text boxes and
 * menus act out what a test has set beforehand. These imps count themselves in and out of the
 * platform that made them, so it has to outlive them. A helper at the end fills an editor with
 * controls of many kinds.
 */
#include "jframework/testing/testing_gui.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "jframework/gui_buttons.h"
#include "jframework/gui_dials.h"
#include "jframework/gui_menus.h"
#include "jframework/gui_sliders.h"
#include "jframework/gui_textedit.h"

namespace JFRAMEWORK_NAMESPACE::testing {

// Written without spaces, as in "(3,4)", which leaves the space free to separate the arguments of
// a log line.
std::string text(const JPoint& p)
{
    return "(" + std::to_string(p.x) + "," + std::to_string(p.y) + ")";
}

// The four numbers are edges, not a size: {10,10,30,30} reads "(10,10,30,30)" and is 20 pixels
// wide.
std::string text(const JRect& r)
{
    return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," + std::to_string(r.bottom) +
           ")";
}

namespace {

std::string colorText(const JColor& c)
{
    return "rgb(" + std::to_string(c.red) + "," + std::to_string(c.green) + "," + std::to_string(c.blue) + ")";
}

// Two points give "(0,0) (10,0)", with no space at either end; a count of zero gives an empty
// string and never reads p.
std::string points(const JPoint* p, int32 count)
{
    std::string s;
    for (int32 i = 0; i < count; ++i) s += (i ? " " : "") + text(p[i]);
    return s;
}

}  // namespace

std::vector<std::string> SurfaceLog::of(const std::string& surface) const
{
    std::vector<std::string> out;
    // The colon and space belong to the prefix, so asking for "off1" does not also bring the lines
    // of "off10".
    const std::string prefix = surface + ": ";
    for (const std::string& line : lines)
        if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line.substr(prefix.size()));
    return out;
}

// Returns whole lines, surface name included, from every surface. The call is matched as a prefix:
// "setFont" also finds "setFontByIndex", while "setFont " with a trailing space finds only the
// former.
std::vector<std::string> SurfaceLog::calls(const std::string& call) const
{
    std::vector<std::string> out;
    for (const std::string& line : lines) {
        const std::size_t colon = line.find(": ");
        if (colon != std::string::npos && line.compare(colon + 2, call.size(), call) == 0) out.push_back(line);
    }
    return out;
}

// --- RecordingCanvasImp ---------------------------------------------------------------------------

RecordingCanvasImp::RecordingCanvasImp(const JRect& surface) : log_(std::make_shared<Shared>()), name_("screen"), surface_(surface) {}

// Used for offscreen surfaces. Sharing ownership of the log lets a surface that outlives its
// parent still write to it, its own deletion included.
RecordingCanvasImp::RecordingCanvasImp(std::shared_ptr<Shared> log, std::string name, const JRect& surface)
    : log_(std::move(log)), name_(std::move(name)), surface_(surface)
{}

RecordingCanvasImp::~RecordingCanvasImp()
{
    // The name "screen" marks the root, which was never counted in live. Offscreen surfaces undo
    // the increment made in createOffscreen, so live returns to zero once all of them are deleted.
    if (name_ != "screen") {
        --log_->live;
        add("deleted");
    }
}

void RecordingCanvasImp::add(const std::string& line)
{
    log_->lines.push_back(name_ + ": " + line);
}

std::string RecordingCanvasImp::nameOf(JCanvasImp* imp)
{
    // The cast gives null both for a null pointer and for another canvas class, so imp itself is
    // tested again to tell "null" from "foreign".
    auto* recording = dynamic_cast<RecordingCanvasImp*>(imp);
    return recording ? recording->name_ : imp ? "foreign" : "null";
}

std::string RecordingCanvasImp::nameOf(JBitmapImp* imp)
{
    return imp ? std::string(imp->getName()) : "null";
}

JCanvasImp* RecordingCanvasImp::createOffscreen(const JRect& rect)
{
    // created only counts up, so a name is not reused after its surface is deleted: the first is
    // "off1", the next "off2", even when a surface rather than the screen makes it.
    const std::string child = "off" + std::to_string(++log_->created);
    ++log_->live;
    // Logged under the parent's name, for example "screen: createOffscreen (0,0,200,100) -> off1",
    // which links the new name to its origin. The caller receives a plain pointer and has to
    // delete it.
    add("createOffscreen " + text(rect) + " -> " + child);
    return new RecordingCanvasImp(log_, child, rect);
}

void RecordingCanvasImp::beginDraw()
{
    // Left out unless a test asks for it, so that expected logs need not list the draw brackets.
    if (log_->brackets) add("beginDraw");
}

void RecordingCanvasImp::endDraw()
{
    if (log_->brackets) add("endDraw");
}

void RecordingCanvasImp::setClipRect(const JRect& rect)
{
    add("setClipRect " + text(rect));
}

void RecordingCanvasImp::setClipEllipse(const JRect& rect)
{
    add("setClipEllipse " + text(rect));
}

void RecordingCanvasImp::resetClip()
{
    add("resetClip");
}

void RecordingCanvasImp::clearRect(const JRect& rect)
{
    add("clearRect " + text(rect));
}

void RecordingCanvasImp::setColor(const JColor& color, uint8 alpha)
{
    // The colour text has no alpha part; alpha follows as a number of its own, as in "setColor
    // rgb(128,128,128) 255".
    add("setColor " + colorText(color) + " " + std::to_string(alpha));
}

void RecordingCanvasImp::setLineWidth(int32 pixels)
{
    add("setLineWidth " + std::to_string(pixels));
}

void RecordingCanvasImp::setLineStyle(int32 style)
{
    add("setLineStyle " + std::to_string(style));
}

void RecordingCanvasImp::moveTo(const JPoint& point)
{
    add("moveTo " + text(point));
}

void RecordingCanvasImp::lineTo(const JPoint& point)
{
    add("lineTo " + text(point));
}

void RecordingCanvasImp::drawRect(const JRect& rect)
{
    add("drawRect " + text(rect));
}

void RecordingCanvasImp::fillRect(const JRect& rect)
{
    add("fillRect " + text(rect));
}

void RecordingCanvasImp::drawPolygon(const JPoint* p, int32 count)
{
    add("drawPolygon " + points(p, count));
}

void RecordingCanvasImp::fillPolygon(const JPoint* p, int32 count)
{
    add("fillPolygon " + points(p, count));
}

void RecordingCanvasImp::setFont(const char* face, int32 size, int32 style)
{
    // Remembered because getFontHeight and getTextWidth answer from it.
    fontHeight_ = size;
    add(std::string("setFont ") + (face ? face : "") + " " + std::to_string(size) + " " + std::to_string(style));
}

void RecordingCanvasImp::setFontByIndex(int32 index, int32 style)
{
    // Indexes 0 to 4 take their height from the table; with any other index the previous height
    // stays, though the call is logged as it came.
    fontHeight_ = index >= 0 && index <= 4 ? kFontTableSizes[index] : fontHeight_;
    add("setFontByIndex " + std::to_string(index) + " " + std::to_string(style));
}

int32 RecordingCanvasImp::getFontHeight()
{
    return fontHeight_;
}

int32 RecordingCanvasImp::getTextWidth(const char* t)
{
    // A made-up fixed pitch of half the font height, so that layouts do not depend on installed
    // fonts. The halving is an integer division: at height 11 a character is 5 pixels wide, and
    // "-6.0" measures 20.
    return static_cast<int32>(boundedLength(t, kMaxTextLength)) * (fontHeight_ / 2);
}

void RecordingCanvasImp::drawText(const char* t, const JRect& rect, int32 alignment)
{
    add(std::string("drawText \"") + (t ? t : "") + "\" " + text(rect) + " " + std::to_string(alignment));
}

void RecordingCanvasImp::copyOffscreen(JCanvasImp* source, const JRect& destination, const JPoint& sourcePoint)
{
    add("copyOffscreen " + nameOf(source) + " " + text(destination) + " " + text(sourcePoint));
}

void RecordingCanvasImp::copyOffscreenKeyed(JCanvasImp* source, const JRect& destination, const JPoint& sourcePoint, const JColor& key)
{
    add("copyOffscreenKeyed " + nameOf(source) + " " + text(destination) + " " + text(sourcePoint) + " " + colorText(key));
}

void RecordingCanvasImp::copyOffscreenAlpha(JCanvasImp* source, const JRect& destination, const JPoint& sourcePoint, uint8 alpha)
{
    add("copyOffscreenAlpha " + nameOf(source) + " " + text(destination) + " " + text(sourcePoint) + " " + std::to_string(alpha));
}

void RecordingCanvasImp::copyOffscreenStretched(JCanvasImp* source, const JRect& destination, const JRect& sourceRect)
{
    // The last argument is the whole source rectangle, not a point as in the other copies, since
    // the two sizes may differ.
    add("copyOffscreenStretched " + nameOf(source) + " " + text(destination) + " " + text(sourceRect));
}

void RecordingCanvasImp::drawBitmap(JBitmapImp* bitmap, const JRect& destination, const JPoint& sourcePoint)
{
    add("drawBitmap " + nameOf(bitmap) + " " + text(destination) + " " + text(sourcePoint));
}

void RecordingCanvasImp::drawBitmapKeyed(JBitmapImp* bitmap, const JRect& destination, const JPoint& sourcePoint, const JColor& key)
{
    add("drawBitmapKeyed " + nameOf(bitmap) + " " + text(destination) + " " + text(sourcePoint) + " " + colorText(key));
}

void RecordingCanvasImp::drawBitmapAlpha(JBitmapImp* bitmap, const JRect& destination, const JPoint& sourcePoint, uint8 alpha)
{
    add("drawBitmapAlpha " + nameOf(bitmap) + " " + text(destination) + " " + text(sourcePoint) + " " + std::to_string(alpha));
}

void RecordingCanvasImp::drawBitmapStretched(JBitmapImp* bitmap, const JRect& destination, const JRect& sourceRect)
{
    add("drawBitmapStretched " + nameOf(bitmap) + " " + text(destination) + " " + text(sourceRect));
}

// --- Bitmaps, text boxes, menus -------------------------------------------------------------------

TableBitmapImp::TableBitmapImp(RecordingPlatform* platform, const char* name, int32 width, int32 height)
    : platform_(platform), name_(name ? name : ""), width_(width), height_(height)
{
    // Without a platform the bitmap works just the same but is not counted; the destructor makes
    // the same test, which keeps the count balanced.
    if (platform_) ++platform_->liveBitmaps;
}

TableBitmapImp::~TableBitmapImp()
{
    if (platform_) --platform_->liveBitmaps;
}

ScriptedTextEditImp::ScriptedTextEditImp(RecordingPlatform* platform) : platform_(platform)
{
    if (platform_) ++platform_->liveTextEdits;
}

ScriptedTextEditImp::~ScriptedTextEditImp()
{
    // Removes the box from the platform's list as well as from its count, so that the list holds
    // no pointer to a deleted box.
    if (platform_) platform_->forget(this);
}

void ScriptedTextEditImp::setText(const char* t)
{
    text_.assign(t ? t : "", boundedLength(t, kMaxTextLength));
}

void ScriptedTextEditImp::getText(char* buffer, int32 length)
{
    copyGetterText(buffer, length, text_.c_str());
}

bool ScriptedTextEditImp::open(JEvent* event, const JPoint&, int32, int32, uint32)
{
    // Fails while the box is already open and when no owner is set, because the owner supplies the
    // rectangle.
    if (open_ || !owner_) return false;
    box_ = owner_->getHitRect();
    // The owner's rectangle is in the panel's coordinates; the event turns it into device
    // coordinates. Without an event it stays as it is.
    if (event) event->rectToDevice(box_);
    open_ = true;
    shown_ = text_;
    // Typing starts from the current text, so accepting without a change keeps it, and whatever an
    // earlier cancelled session left in typed_ is dropped.
    typed_ = text_;
    ++opens;
    return true;
}

bool ScriptedTextEditImp::close(bool accept)
{
    // Recorded before the open test, so a test also sees the close requests that reach a box which
    // is not open.
    closes.push_back(accept);
    if (!open_) return false;
    // Only an accepted close takes over the typed text, cut to kMaxTextLength characters; a
    // cancelled one leaves text_ as it was.
    if (accept) text_ = typed_.substr(0, kMaxTextLength);
    open_ = false;
    box_ = {0, 0, 0, 0};
    return false;
}

bool ScriptedTextEditImp::onMouseDown(JEvent*, const JPoint&, int32, int32, uint32)
{
    ++mouseDowns;
    return false;
}

bool ScriptedTextEditImp::onKeyDown(JEvent*, int32, int32, int32 key, uint32)
{
    keys.push_back(key);
    return false;
}

// Plays the user leaving the box. It changes no text itself but tells the owner, and the typed
// text is taken over only when close(true) is called. Nothing happens when the box is not open or
// has no owner.
void ScriptedTextEditImp::end(bool accept)
{
    if (open_ && owner_) owner_->dispatchFocusLost(accept);
}

void ScriptedTextEditImp::pressReturn()
{
    end(true);
}

void ScriptedTextEditImp::pressEscape()
{
    end(false);
}

void ScriptedTextEditImp::loseFocus()
{
    // Reported like Escape: losing the focus does not accept the typed text.
    end(false);
}

ScriptedMatrixMenuImp::ScriptedMatrixMenuImp(RecordingPlatform* platform) : platform_(platform)
{
    if (platform_) ++platform_->liveMenus;
}

ScriptedMatrixMenuImp::~ScriptedMatrixMenuImp()
{
    if (platform_) platform_->forget(this);
}

// Plays the whole menu session within this one call: the place is computed and recorded, the owner
// is warned, the prepared answer is chosen and the owner hears how it ended.
bool ScriptedMatrixMenuImp::popup(JEvent*, const JPoint& point, int32, int32, uint32)
{
    JPoint position{};
    computePopupPosition(point, &position);
    // Recorded before beforePopup runs, so the item and row counts are those from before anything
    // the owner changes there.
    popups.push_back({point, position, getItemCount(), getRowsPerColumn()});
    JMatrixMenu* owner = getOwner();
    if (owner) owner->beforePopup();
    // The item count is read again after beforePopup. With three items, answers 0 to 2 pick an
    // entry; -1 or 3 dismisses the menu without a choice.
    const bool picked = answer >= 0 && answer < getItemCount();
    // Has to come before dispatchFocusLost, so that the new selection is in place when the owner
    // is told of the pick.
    if (picked) setSelection(answer);
    if (owner) owner->dispatchFocusLost(picked);
    return false;
}

bool ScriptedMatrixMenuImp::finishPopup(bool accept)
{
    finishes.push_back(accept);
    return false;
}

JBitmapImp* RecordingPlatform::createBitmapImp(const char* name)
{
    const std::string asked = name ? name : "";
    // Compares names without regard to letter case, so "Strip.PNG" finds "strip.png". The cast to
    // unsigned char is needed because tolower is undefined for negative values other than EOF.
    auto same = [&](const std::string& known) {
        return known.size() == asked.size() && std::equal(known.begin(), known.end(), asked.begin(), [](char a, char b) {
                   return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
               });
    };
    for (const auto& [known, size] : bitmaps_)
        if (same(known)) return new TableBitmapImp(this, name, size.first, size.second);
    // An unknown name gives a bitmap of size 0 by 0 rather than null.
    return new TableBitmapImp(this, name, 0, 0);
}

JMatrixMenuImp* RecordingPlatform::createMatrixMenuImp()
{
    auto* imp = new ScriptedMatrixMenuImp(this);
    // The list only observes: whoever receives the imp deletes it, and its destructor takes it off
    // the list through forget. The count was already raised in the constructor.
    menus.push_back(imp);
    return imp;
}

JTextEditImp* RecordingPlatform::createTextEditImp()
{
    auto* imp = new ScriptedTextEditImp(this);
    textEdits.push_back(imp);
    return imp;
}

void RecordingPlatform::forget(ScriptedTextEditImp* imp)
{
    --liveTextEdits;
    // An imp that was constructed directly is not in the list; remove then finds nothing and erase
    // gets an empty range.
    textEdits.erase(std::remove(textEdits.begin(), textEdits.end(), imp), textEdits.end());
}

void RecordingPlatform::forget(ScriptedMatrixMenuImp* imp)
{
    --liveMenus;
    menus.erase(std::remove(menus.begin(), menus.end(), imp), menus.end());
}

// --- Test editors --------------------------------------------------------------------------------

void TestGuiEditor::createPanel()
{
    ++panelsBuilt;
    if (build) build(*this);
}

// Builds one panel with controls of many kinds and returns them in the order they were added. Tags
// 0 to 5 are the values of TestParameter, while 1000 lies beyond kTestParameterCount and names no
// parameter of the test plug-in.
std::vector<JControl*> addEveryControl(JGuiEditor& editor)
{
    JBitmap* strip = editor.getBitmap("strip.png");
    JBitmap* font = editor.getBitmap("font.png");
    const JColor grey{128, 128, 128};
    std::vector<JControl*> controls;
    auto add = [&](JControl* control) {
        editor.addControl(control);
        controls.push_back(control);
    };
    auto* picture = JBitmapPicture::create(&editor, {0, 0, 200, 100}, kNoTag, strip, {0, 0});
    add(picture);
    add(JAnimPicture::create(&editor, {0, 100, 20, 120}, 2, strip, 3, 0, {0, 0}));
    auto* click = new JClickButton(&editor, {10, 10, 30, 30}, 3);
    click->setFlags(kClickSendOnPress | kClickAutoRepeat);
    add(click);
    auto* bitmapClick = new JBitmapClickButton(&editor, {30, 10, 50, 30}, 1000);
    bitmapClick->getBackground().setActiveColor(grey);
    add(bitmapClick);
    auto* animClick = new JAnimClickButton(&editor, {50, 10, 70, 30}, 3);
    animClick->getFilmstrip().setActiveFilmstrip(strip, 2, 0, {0, 0});
    add(animClick);
    auto* onOff = new JOnOffButton(&editor, {70, 10, 90, 30}, 3);
    add(onOff);
    auto* animOnOff = new JAnimOnOffButton(&editor, {90, 10, 110, 30}, 3);
    animOnOff->getFilmstrip().setActiveFilmstrip(strip, 4, 0, {0, 0});
    add(animOnOff);
    auto* multi = new JMultiButton(&editor, {110, 10, 170, 30}, 2);
    for (int32 i = 0; i < 3; ++i) {
        // The three members stand side by side and fill the parent's 110 to 170: member 1 runs
        // from 130 to 150. They belong to the multi button alone and are not in the returned list.
        // Tag 2 is kTestMode, whose list also has three entries.
        auto* member = new JAnimOnOffButton(&editor, {110 + 20 * i, 10, 130 + 20 * i, 30}, 2);
        member->getFilmstrip().setActiveFilmstrip(strip, 4, 0, {0, 0});
        multi->addButton(i, member);
    }
    add(multi);
    auto* dial = new JAnimDial(&editor, {10, 40, 40, 70}, 0);
    dial->getFilmstrip().setActiveFilmstrip(strip, 101, 30, {0, 0});
    add(dial);
    auto* rotary = new JAnimRotarySwitch(&editor, {40, 40, 70, 70}, 2);
    rotary->getFilmstrip().setActiveFilmstrip(strip, 3, 0, {0, 0});
    // Three areas of 10 pixels that together span 30, the width of the control (70 - 40), one for
    // each entry of tag 2.
    const JRect positions[3] = {{0, 0, 10, 10}, {10, 0, 20, 10}, {20, 0, 30, 10}};
    rotary->addPositions(positions, 3);
    add(rotary);
    auto* toggle = new JAnimToggleSwitch(&editor, {70, 40, 80, 70}, 3);
    toggle->getFilmstrip().setActiveFilmstrip(strip, 3, 0, {0, 0});
    add(toggle);
    auto* knobSlider = new JKnobSlider(&editor, {80, 40, 90, 100}, 1);
    knobSlider->getKnob().setActiveKnob(strip, {0, 0});
    add(knobSlider);
    auto* animSlider = new JAnimSlider(&editor, {90, 40, 100, 100}, 4);
    animSlider->getFilmstrip().setActiveFilmstrip(strip, 10, 0, {0, 0});
    animSlider->setDragMode(kSliderPaging);
    add(animSlider);
    auto* slideSwitch = new JAnimSlideSwitch(&editor, {100, 40, 160, 50}, 2);
    slideSwitch->getFilmstrip().setActiveFilmstrip(strip, 3, 0, {0, 0});
    add(slideSwitch);
    auto* drawEdit = new JDrawTextEdit(&editor, {10, 75, 50, 85}, 0);
    drawEdit->getTextStyle().setActiveText(grey, kAlignRight, 3, 0);
    add(drawEdit);
    auto* fontEdit = new JFontTextEdit(&editor, {50, 75, 90, 85}, 5);
    fontEdit->getFont().setActiveFont(font, "0123456789.-", 6, 8, kAlignLeft, {0, 0});
    add(fontEdit);
    auto* asciiEdit = new JAsciiFontTextEdit(&editor, {90, 75, 130, 85}, 4);
    asciiEdit->getFont().setActiveFont(font, 6, 8, 0, {0, 0});
    add(asciiEdit);
    auto* drawMenu = new JDrawMatrixMenu(&editor, {130, 75, 170, 85}, 2);
    drawMenu->getTextStyle().setActiveText(grey, 0, 2, 0);
    add(drawMenu);
    auto* animMenu = new JAnimMatrixMenu(&editor, {170, 75, 190, 85}, 1000);
    for (const char* item : {"one", "two", "three"}) animMenu->addItem(item);
    // One third for each of the three items added above.
    animMenu->setStep(1.0f / 3.0f);
    animMenu->getFilmstrip().setActiveFilmstrip(strip, 3, 0, {0, 0});
    add(animMenu);
    for (int32 channel = 0; channel < 2; ++channel) {
        auto* meter = new JAnimVuMeter(&editor, {180 + 10 * channel, 0, 190 + 10 * channel, 60}, channel);
        meter->getFilmstrip().setActiveFilmstrip(strip, 10, 0, {0, 0});
        // Meters are added through addMeterToRoot instead of addControl, so the add helper cannot
        // be used and the list is extended by hand. The last constructor argument is the channel,
        // not a tag.
        editor.addMeterToRoot(meter);
        controls.push_back(meter);
    }
    auto* meter = new JVuMeter(&editor, {0, 0, 1, 1}, 1);
    editor.addMeterToRoot(meter);
    controls.push_back(meter);
    return controls;
}

}  // namespace JFRAMEWORK_NAMESPACE::testing
