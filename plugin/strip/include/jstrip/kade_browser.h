// The in-editor KADE preset browser: a scrolling two-level list of preset folders and presets
// from a KADE_Manager, a scroll bar (four arrow buttons, a draggable thumb, a paging track) and OK
// and Cancel. It never touches files or the unit: a confirmed preset becomes the manager's
// selection, the browser marks itself accepted and reports that it closed by broadcasting its tag.
// Held arrows and track repeat from the pointer's moves (the host sends them while a button is
// held): the first repeat 500 ms after the press, the second 500 ms after the first, then every
// 150 ms; a plain click on an arrow scrolls one row on release.
#pragma once

#include "jstrip/kade.h"
#include "jstrip/strip_controls.h"

namespace JSTRIP_NAMESPACE {

class JDAX_FileDialog : public jf::JControl {
public:
    enum Element : int32 {
        kOk = 0,
        kCancel = 1,
        kList = 2,
        kTop = 3,
        kBottom = 4,
        kRowUp = 5,
        kRowDown = 6,
        kThumb = 7,
        kTrack = 8,
        kElementCount = 9,
    };
    static constexpr uint32 kFirstRepeat = 500;
    static constexpr uint32 kSecondRepeat = 500;
    static constexpr uint32 kRepeat = 150;

    JDAX_FileDialog(JGuiEditor* editor, const JRect& bounds, int32 tag);
    static JDAX_FileDialog* create(JGuiEditor* editor, const JRect& bounds, int32 tag, JBitmap* background);

    void show() override;
    void drawActive(JCanvas* canvas, uint32 time) override;
    void drawInactive(JCanvas* canvas, uint32 time) override { drawActive(canvas, time); }
    bool onMouseDown(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;
    bool onMouseMove(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;
    bool onMouseUp(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;
    bool onMouseWheel(JEvent* event, const JPoint& point, int32 delta, int32 modifiers) override;
    bool onKeyDown(JEvent* event, int32 character, int32 modifiers, int32 key, uint32 time) override;
    bool onKeyUp(JEvent*, int32, int32, int32, uint32) override { return false; }
    bool onFocusRequest(JEvent*, const JPoint&, int32, int32, uint32) override { return false; }

    virtual void setBackground(JBitmap* bitmap) { background_ = bitmap; }
    virtual int32 getFontSize() { return fontSize_; }
    virtual void setFontSize(int32 size) { fontSize_ = size; }
    virtual void setTextColour(uint8 red, uint8 green, uint8 blue) { textColour_ = {red, green, blue}; }
    virtual void setCursorColour(uint8 red, uint8 green, uint8 blue) { cursorColour_ = {red, green, blue}; }
    virtual void setFolderIcon(JBitmap* bitmap, const JRect& iconRect, int32 frames, int32 indent);
    virtual void setVisibleRows(int32 rows) { visibleRows_ = rows > 0 ? rows : 0; }
    virtual void setElement(int32 index, JBitmap* bitmap, int32 frames, const JRect& rect);
    virtual void setThumbStyle(int32 insetX, int32 insetY, uint8 red, uint8 green, uint8 blue);
    virtual void setKadeManager(KADE_Manager* manager) { manager_ = manager; }
    virtual KADE_Data* getSelectedPreset() { return cursorPreset_; }
    virtual bool wasAccepted() { return accepted_; }
    virtual void syncSelection();
    virtual void drawList(JCanvas* canvas);
    virtual void drawElements(JCanvas* canvas);
    virtual void updateThumb();
    virtual bool scrollToTop();
    virtual bool scrollToBottom();
    virtual bool scrollBy(int32 rows);
    virtual void scrollToCursor();
    virtual int32 indexOf(KADE_Data* entry);
    virtual KADE_Data* entryAt(int32 row);
    virtual bool onListPress(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time);
    virtual bool onScrollDrag(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time);
    virtual void setCursor(KADE_Data* entry);
    virtual KADE_Data* getCursor() { return cursorFolder_ ? cursorFolder_ : cursorPreset_; }
    virtual KADE_Data* findFolderOf(KADE_Data* entry);
    virtual void toggleFolder(KADE_Data* folder, bool redraw);
    virtual void choosePreset(KADE_Data* entry);
    virtual void notifyClosed();
    virtual bool isSelectionCurrent();

    int32 rowCount();
    int32 firstRow() const { return first_; }
    int32 pressedElement() const { return pressed_; }
    const JRect& thumbRect() const { return thumb_; }
    const JRect& elementRect(int32 index) const { return elements_[index].rect; }
    // Row height and pitch of the list: rows are drawn height + 1 apart, presses mapped by the pitch.
    int32 rowHeight();
    int32 rowPitch();

private:
    struct ElementInfo {
        JBitmap* bitmap = nullptr;
        int32 frames = 0;
        JRect rect{0, 0, 0, 0};
    };
    bool elementContains(int32 index, const JPoint& point);
    uint32 repeatDelay() const;
    void noteRepeat(uint32 time);

    JBitmap* background_ = nullptr;
    int32 fontSize_ = 8;
    int32 visibleRows_ = 0;
    JColor textColour_{255, 255, 255};
    JColor cursorColour_{0, 255, 255};
    JBitmap* iconBitmap_ = nullptr;
    JRect iconRect_{0, 0, 0, 0};
    int32 iconFrames_ = 0;
    int32 indent_ = 0;
    int32 thumbInsetX_ = 0;
    int32 thumbInsetY_ = 0;
    JColor thumbColour_{28, 42, 57};
    ElementInfo elements_[kElementCount];
    JRect thumb_{0, 0, 0, 0};
    int32 first_ = 0;
    int32 firstAtPress_ = 0;
    KADE_Data* cursorFolder_ = nullptr;
    KADE_Data* cursorPreset_ = nullptr;
    bool accepted_ = false;
    int32 pressed_ = -1;
    JPoint pressPoint_{0, 0};
    JPoint lastPoint_{0, 0};
    int32 pageStep_ = 0;
    int32 repeatCount_ = -1;
    uint32 repeatClock_ = 0;
    KADE_Manager* manager_ = nullptr;
};

}  // namespace JSTRIP_NAMESPACE
