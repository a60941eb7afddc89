// The recording platform layer: a seam implementation with no window and no pixel, for the
// framework's GUI tests and the tests of the layers above it. The canvas records every call with
// its arguments, on the screen surface and on every offscreen surface made from it (one log
// shared by all, each line named by its surface); the event answers scripted position, buttons,
// modifiers, time and double-click time and records cursor kinds, hides and shows and
// setMousePosition; bitmaps take their names and sizes from a table; the text box and the popup
// menu do what the test tells them (typed text and Return, Escape or focus loss; an item or a
// cancel). RecordingEditorWrapper creates these objects when it is given a RecordingPlatform.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <functional>

#include "jframework/gui_editor.h"
#include "jframework/gui_seam.h"

namespace JFRAMEWORK_NAMESPACE::testing {

// "(x,y)" and "(l,t,r,b)".
std::string text(const JPoint& p);
std::string text(const JRect& r);

// The log all surfaces of one screen canvas share.
struct SurfaceLog {
    std::vector<std::string> lines;
    int created = 0;  // offscreen surfaces made
    int live = 0;     // offscreen surfaces not yet deleted

    // The lines of one surface, without its name.
    std::vector<std::string> of(const std::string& surface) const;
    // The lines (with names) that start with the given call after the name.
    std::vector<std::string> calls(const std::string& call) const;
    void clear() { lines.clear(); }
};

class RecordingCanvasImp : public JCanvasImp {
public:
    // The screen surface ("screen") of the given size.
    explicit RecordingCanvasImp(const JRect& surface = {0, 0, 0, 0});
    ~RecordingCanvasImp() override;

    JCanvasImp* createOffscreen(const JRect& rect) override;
    void beginDraw() override;
    void endDraw() override;
    void setClipRect(const JRect& rect) override;
    void setClipEllipse(const JRect& rect) override;
    void resetClip() override;
    void clearRect(const JRect& rect) override;
    void setColor(const JColor& color, uint8 alpha) override;
    void setLineWidth(int32 pixels) override;
    void setLineStyle(int32 style) override;
    void moveTo(const JPoint& point) override;
    void lineTo(const JPoint& point) override;
    void drawRect(const JRect& rect) override;
    void fillRect(const JRect& rect) override;
    void drawPolygon(const JPoint* points, int32 count) override;
    void fillPolygon(const JPoint* points, int32 count) override;
    void setFont(const char* face, int32 size, int32 style) override;
    void setFontByIndex(int32 index, int32 style) override;
    int32 getFontHeight() override;
    // Half the font height per character.
    int32 getTextWidth(const char* text) override;
    void drawText(const char* text, const JRect& rect, int32 alignment) override;
    void copyOffscreen(JCanvasImp* source, const JRect& destination, const JPoint& sourcePoint) override;
    void copyOffscreenKeyed(JCanvasImp* source, const JRect& destination, const JPoint& sourcePoint, const JColor& key) override;
    void copyOffscreenAlpha(JCanvasImp* source, const JRect& destination, const JPoint& sourcePoint, uint8 alpha) override;
    void copyOffscreenStretched(JCanvasImp* source, const JRect& destination, const JRect& sourceRect) override;
    void drawBitmap(JBitmapImp* bitmap, const JRect& destination, const JPoint& sourcePoint) override;
    void drawBitmapKeyed(JBitmapImp* bitmap, const JRect& destination, const JPoint& sourcePoint, const JColor& key) override;
    void drawBitmapAlpha(JBitmapImp* bitmap, const JRect& destination, const JPoint& sourcePoint, uint8 alpha) override;
    void drawBitmapStretched(JBitmapImp* bitmap, const JRect& destination, const JRect& sourceRect) override;

    const std::string& name() const { return name_; }
    const JRect& surface() const { return surface_; }
    SurfaceLog& log() { return *log_; }
    // Begin and end calls are left out of the log unless asked for.
    void recordBrackets(bool on) { log_->brackets = on; }

private:
    struct Shared : SurfaceLog {
        bool brackets = false;
    };
    RecordingCanvasImp(std::shared_ptr<Shared> log, std::string name, const JRect& surface);
    void add(const std::string& line);
    static std::string nameOf(JCanvasImp* imp);
    static std::string nameOf(JBitmapImp* imp);

    std::shared_ptr<Shared> log_;
    std::string name_;
    JRect surface_;
    int32 fontHeight_ = 12;
};

class ScriptedEventImp : public JEventImp {
public:
    void getMousePosition(JPoint* out) override { *out = position; }
    int32 getMouseButtons() override { return buttons; }
    int32 getModifiers() override { return modifiers; }
    uint32 getTime() override { return time; }
    int32 getDoubleClickTime() override { return doubleClickTime; }
    void setDefaultCursor() override { cursors.push_back(0); }
    void setCursor(int32 kind) override { cursors.push_back(kind); }
    void showCursor() override { --hidden; }
    void hideCursor() override
    {
        ++hidden;
        ++hides;
    }
    void setMousePosition(const JPoint& point) override
    {
        mouseMoves.push_back(point);
        current = point;
    }
    void getCurrentMousePosition(JPoint* out) override { *out = current; }

    JPoint position{0, 0};
    JPoint current{0, 0};
    int32 buttons = 0;
    int32 modifiers = 0;
    uint32 time = 0;
    int32 doubleClickTime = 500;
    std::vector<int32> cursors;      // 0: the default cursor
    int hidden = 0;                  // hides not yet undone by a show
    int hides = 0;                   // hides in all
    std::vector<JPoint> mouseMoves;  // setMousePosition's points (window coordinates)
};

class RecordingPlatform;

class TableBitmapImp : public JBitmapImp {
public:
    TableBitmapImp(RecordingPlatform* platform, const char* name, int32 width, int32 height);
    ~TableBitmapImp() override;
    const char* getName() override { return name_.c_str(); }
    int32 getWidth() override { return width_; }
    int32 getHeight() override { return height_; }

private:
    RecordingPlatform* platform_;
    std::string name_;
    int32 width_;
    int32 height_;
};

class ScriptedTextEditImp : public JTextEditImp {
public:
    explicit ScriptedTextEditImp(RecordingPlatform* platform);
    ~ScriptedTextEditImp() override;

    void setOwner(JTextEdit* owner) override { owner_ = owner; }
    void getEditorRect(JRect* out) override { *out = open_ ? box_ : JRect{0, 0, 0, 0}; }
    void setText(const char* text) override;
    void getText(char* buffer, int32 length) override;
    // Covers the owner's hit rect (window coordinates).
    bool open(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;
    bool close(bool accept) override;
    bool isOpen() override { return open_; }
    void drawActive(JCanvas*, uint32) override { ++draws; }
    void drawInactive(JCanvas*, uint32) override { ++draws; }
    bool onMouseDown(JEvent*, const JPoint&, int32, int32, uint32) override;
    bool onMouseMove(JEvent*, const JPoint&, int32, int32, uint32) override { return false; }
    bool onMouseUp(JEvent*, const JPoint&, int32, int32, uint32) override { return false; }
    bool onKeyDown(JEvent*, int32, int32, int32 key, uint32) override;
    bool onKeyRepeat(JEvent*, int32, int32, int32, uint32) override { return false; }
    bool onKeyUp(JEvent*, int32, int32, int32, uint32) override { return false; }
    void onMouseHover(JEvent*, const JPoint&, int32, int32, uint32) override { ++hovers; }

    // What the user does in the open box: types a text (replacing the selected one), then ends
    // with Return (accept), Escape or the focus moving away (both cancel).
    void type(const char* text) { typed_ = text; }
    void pressReturn();
    void pressEscape();
    void loseFocus();

    JTextEdit* owner() const { return owner_; }
    const std::string& shownText() const { return shown_; }  // what the last open showed
    std::vector<bool> closes;                                // close's accept arguments
    int opens = 0;
    int draws = 0;
    int hovers = 0;
    int mouseDowns = 0;
    std::vector<int32> keys;

private:
    void end(bool accept);

    RecordingPlatform* platform_;
    JTextEdit* owner_ = nullptr;
    bool open_ = false;
    JRect box_{0, 0, 0, 0};
    std::string text_;
    std::string typed_;
    std::string shown_;
};

class ScriptedMatrixMenuImp : public JMatrixMenuImp {
public:
    explicit ScriptedMatrixMenuImp(RecordingPlatform* platform);
    ~ScriptedMatrixMenuImp() override;

    // Records the popup position, tells the editor (beforePopup), then closes with the answer:
    // answer >= 0 picks that item, -1 cancels.
    bool popup(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;
    bool finishPopup(bool accept) override;

    struct Popup {
        JPoint click;
        JPoint position;
        int32 items;
        int32 rowsPerColumn;
    };
    std::vector<Popup> popups;
    std::vector<bool> finishes;
    int32 answer = -1;

private:
    RecordingPlatform* platform_;
};

// What RecordingEditorWrapper's factory operations create, and how many of each are alive.
class RecordingPlatform {
public:
    // The bitmap table: names not in it load as size 0.
    void addBitmap(const std::string& name, int32 width, int32 height) { bitmaps_[name] = {width, height}; }

    JBitmapImp* createBitmapImp(const char* name);
    JMatrixMenuImp* createMatrixMenuImp();
    JTextEditImp* createTextEditImp();

    // The objects created, in order (pointers stay valid only while the owners keep them).
    std::vector<ScriptedTextEditImp*> textEdits;
    std::vector<ScriptedMatrixMenuImp*> menus;
    int liveBitmaps = 0;
    int liveTextEdits = 0;
    int liveMenus = 0;

private:
    friend class TableBitmapImp;
    friend class ScriptedTextEditImp;
    friend class ScriptedMatrixMenuImp;
    void forget(ScriptedTextEditImp* imp);
    void forget(ScriptedMatrixMenuImp* imp);

    std::map<std::string, std::pair<int32, int32>> bitmaps_;
};

// An editor whose panel a test builds (build is called from createPanel) and whose hooks record.
class TestGuiEditor : public JGuiEditor {
public:
    explicit TestGuiEditor(JEditorWrapper* host) : JGuiEditor(host) {}
    ~TestGuiEditor() override { close(); }

    void createPanel() override;
    void onClose() override { ++closes; }
    void onSampleRateChanged(double rate) override { sampleRate = rate; }
    void onBlockSizeChanged(int32 frames) override { blockSize = frames; }
    void onSuspendedChanged(bool on) override { suspended = on; }
    void onMeterDelayChanged(int32 samples) override { meterDelay = samples; }
    bool onUnhandledKeyDown(JEvent*, int32, int32, int32 key, uint32) override
    {
        unhandledKeys.push_back(key);
        return false;
    }

    std::function<void(TestGuiEditor&)> build;
    int panelsBuilt = 0;
    int closes = 0;
    double sampleRate = 0.0;
    int32 blockSize = 0;
    bool suspended = false;
    int32 meterDelay = -1;
    std::vector<int32> unhandledKeys;
};

// One control of every class, placed in the editor's root view (for the test plug-in's six
// parameters, the editor-local tag 1000 and the meter channels 0 and 1), with looks on the
// bitmaps "strip.png" and "font.png". Answers the controls in the order added.
std::vector<JControl*> addEveryControl(JGuiEditor& editor);

}  // namespace JFRAMEWORK_NAMESPACE::testing
