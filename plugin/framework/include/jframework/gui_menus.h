// Matrix menus: a control that pops up a menu of items in one or more columns and takes the
// picked item as its value. The item model lives in JMatrixMenuImp (gui_seam.h); the popup is the
// platform's. JDrawMatrixMenu shows the current item's text, JAnimMatrixMenu a filmstrip frame per
// item. Bound to a stepped parameter, the items are the parameter's value names.
#pragma once

#include "jframework/gui_draw.h"

namespace JFRAMEWORK_NAMESPACE {

class JMatrixMenu : public JControl {
public:
    // Creates its menu through the editor's host.
    JMatrixMenu(JGuiEditor* editor, const JRect& bounds, int32 tag);
    ~JMatrixMenu() override;

    // A press asks for the focus first: the menu pops up (and answers false).
    bool onFocusRequest(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;
    // The menu has closed: with accepted the selection's step is broadcast.
    bool onFocusLost(bool accepted) override;
    void updateFromStorage(int32 tag) override;
    void setValue(float value) override;
#if JFRAMEWORK_EFFECT_EDITOR_BUILD
    float offsetValue(float normalized, int32 steps) override;
#else
    float offsetValue(float normalized, int32 steps, float scale) override;
#endif

    virtual bool insertItem(int32 index, const char* text);
    virtual bool addItem(const char* text);
    virtual bool removeItem(int32 index);
    virtual bool removeAllItems();
    virtual int32 getItemCount();
    // Only when the index differs from the selection; marks the control dirty.
    virtual void setSelection(int32 index);
    virtual int32 getSelection();
    virtual void setRowsPerColumn(int32 rows);
    virtual int32 getRowsPerColumn();
    virtual void setPlacement(int32 placement);
    virtual int32 getPlacement();
    virtual bool setSelectedItemText(const char* text);
    virtual bool getSelectedItemText(char* buffer, int32 length);
    virtual bool setItemText(int32 index, const char* text);
    virtual bool getItemText(int32 index, char* buffer, int32 length);
    virtual void setChecked(int32 index, bool checked);
    virtual void setAllChecked(bool checked);
    virtual void checkOnly(int32 index);
    virtual bool isChecked(int32 index);
    virtual void setEnabled(int32 index, bool enabled);
    virtual void setAllEnabled(bool enabled);
    virtual bool isEnabled(int32 index);

    JMatrixMenuImp* getMenuImp() const
    {
        return imp_;
    }

private:
    JMatrixMenuImp* imp_;
};

class JDrawMatrixMenu : public JMatrixMenu {
public:
    JDrawMatrixMenu(JGuiEditor* editor, const JRect& bounds, int32 tag) : JMatrixMenu(editor, bounds, tag) {}
    void drawActive(JCanvas* canvas, uint32 time) override;
    void drawInactive(JCanvas* canvas, uint32 time) override;
    // Bound: the value's text; otherwise the selected item's text (empty without a selection).
    virtual void getDisplayText(char* buffer, int32 length);
    JDrawBack& getBackground() { return back_; }
    JDrawText& getTextStyle() { return textLook_; }

private:
    JDrawBack back_;
    JDrawText textLook_;
};

class JAnimMatrixMenu : public JMatrixMenu {
public:
    JAnimMatrixMenu(JGuiEditor* editor, const JRect& bounds, int32 tag) : JMatrixMenu(editor, bounds, tag) {}
    void drawActive(JCanvas* canvas, uint32 time) override;
    void drawInactive(JCanvas* canvas, uint32 time) override;
    JDrawBack& getBackground() { return back_; }
    JDrawAnim& getFilmstrip() { return anim_; }

private:
    JDrawBack back_;
    JDrawAnim anim_;
};

}  // namespace JFRAMEWORK_NAMESPACE
