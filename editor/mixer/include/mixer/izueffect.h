// The contract between the mixer editor's effect windows and the effect-editor plug-ins in the
// "fx" folder (the channel-strip editor, type 1; the reverb editors, types 2 hall, 3 room and
// 4 plate): the root instance of a plug-in library answers qt_metacast("IZuEffect/1.0"). The
// slot order is binding: the window and the plug-ins are built separately. Every call comes from
// the GUI thread; the window never deletes the interface.
#pragma once

#include <QList>
#include <QSize>
#include <QtPlugin>

#include "parmbank/izuparmbank.h"
#include "quellmark/fuid.h"
#include "vst3host/interfaces.h"

class QWidget;

class IZuEffect {
public:
    virtual ~IZuEffect() {}  // slot 0
    // 1: a new editor of editorSize() as a child of parent, kept by the plug-in (the previous one
    // forgotten); null when it cannot be made.
    virtual QWidget* createEditor(QWidget* parent) = 0;
    // 2: the unit's parameter memory for the editor's controls and its state component; nothing
    // without an editor.
    virtual void setParmBank(IZuParmBank* bank) = 0;
    // 3: the channel-strip slot 0 to 7 (the unit's strip instance), or 0 for a reverb editor;
    // nothing without an editor.
    virtual void setChannel(int slot) = 0;
    virtual int effectType() = 0;    // 4: 1 channel strip, 2 hall, 3 room, 4 plate
    virtual QSize editorSize() = 0;  // 5: also before an editor exists
    // 6: the mono (0) or the stereo (non-zero) form of the channel-strip editor; nothing for the
    // reverb editors and without an editor.
    virtual void setStereoMode(int stereo) = 0;
    // 7: the object whose state a preset file stores; null without an editor.
    virtual Quellmark::Vst::IComponent* stateComponent() = 0;
    // 8: the class id a preset of the present form carries (the stereo id in the stereo form).
    virtual Quellmark::FUID classId() = 0;
    // 9: appends every class id of the effect: mono, then stereo (one id for a reverb).
    virtual void collectClassIds(QList<Quellmark::FUID>& ids) = 0;
};

Q_DECLARE_INTERFACE(IZuEffect, "IZuEffect/1.0")
