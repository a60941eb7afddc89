// The framework's two host interfaces: JEffectWrapper, "the host" as an effect sees it (editor
// notifications and queries, parameter refreshes, the host's time information), and
// JEditorWrapper, the host as a GUI editor sees it (the effect's queries, parameter edits, the
// window size and the platform objects it creates). The VST3 layer implements both; the
// framework's test support records them.
#pragma once

#include <jmbase/layout.h>

#include "jframework/framework_build.h"

namespace JFRAMEWORK_NAMESPACE {

class JBitmapImp;
class JMatrixMenuImp;
class JTextEditImp;

}  // namespace JFRAMEWORK_NAMESPACE

// The host layer's frame window, which an editor host may give out; the framework only passes
// the pointer on.
namespace Fenestra {
class CFrame;
}

namespace JFRAMEWORK_NAMESPACE {

// The host's time information (88 bytes), filled from the host's process context; all zero
// when the host gives none.
struct JTimeInfo {
    double samplePosition;
    double sampleRate;
    double systemTime;       // nanoseconds
    double musicalPosition;  // quarter notes
    double tempo;
    double barStartPosition;
    double cycleStart;
    double cycleEnd;
    int32 timeSignatureNumerator;
    int32 timeSignatureDenominator;
    int32 smpteOffset;     // sub-frames
    int32 smpteFrameRate;  // frames per second
    int32 samplesToNextClock;
    int32 flags;  // JTimeInfoFlags
};
JM_RECORD_LAYOUT(JTimeInfo, 88);
JM_FIELD(JTimeInfo, sampleRate, 8);
JM_FIELD(JTimeInfo, cycleEnd, 56);
JM_FIELD(JTimeInfo, timeSignatureNumerator, 64);
JM_FIELD(JTimeInfo, timeSignatureDenominator, 68);
JM_FIELD(JTimeInfo, smpteOffset, 72);
JM_FIELD(JTimeInfo, smpteFrameRate, 76);
JM_FIELD(JTimeInfo, samplesToNextClock, 80);
JM_FIELD(JTimeInfo, flags, 84);

enum JTimeInfoFlags : int32 {
    kTimeInfoPlaying = 0x2,
    kTimeInfoCycleActive = 0x4,
    kTimeInfoRecording = 0x8,
    kTimeInfoSystemTimeValid = 0x100,
    kTimeInfoMusicalPositionValid = 0x200,
    kTimeInfoTempoValid = 0x400,
    kTimeInfoBarPositionValid = 0x800,
    kTimeInfoCyclePositionsValid = 0x1000,
    kTimeInfoTimeSignatureValid = 0x2000,
    kTimeInfoSmpteValid = 0x4000,
    kTimeInfoMidiClockValid = 0x8000,
};

class JEffectWrapper {
public:
    virtual ~JEffectWrapper() = default;
    // An effect notification for the open editor (its JGuiEditor::onNotify); nothing without one.
    virtual void notifyEditor(int32 kind, void* data) = 0;
    // A query for the open editor (its JGuiEditor::queryObject); false without one.
    virtual bool queryEditor(int32 kind, void* out) = 0;
    // A parameter's definition changed (JEffect::refreshParameter); the VST3 wrapper ignores it.
    virtual void refreshParameter(int32 index) = 0;
    // Copies the host's time information into out.
    virtual void getTimeInfo(JTimeInfo* out) = 0;
    // Reserved; answers false.
    virtual bool reservedQuery(int32, int32) { return false; }
};

class JEditorWrapper {
public:
    virtual ~JEditorWrapper() = default;
    // The effect's JEffect::queryFeature; false without an effect.
    virtual bool queryEffectExtra(int32 kind, int32 value) = 0;
    // The effect's JEffect::queryObject; false without an effect.
    virtual bool queryEffectObject(int32 kind, void* out) = 0;
    // An edit from the editor: reported to the host and handed to JEffect::setHostParameter.
    virtual void setParameterFromEditor(int32 index, float normalized) = 0;
    virtual void resizeEditor(int32 width, int32 height) = 0;
    // A notification from the editor; the VST3 wrapper does nothing with it.
    virtual void notifyHost(int32 kind, void* data) = 0;
    // The platform objects of the editor (the platform seam).
    // A resource name here, an image id in the effect-editor build.
    virtual JBitmapImp* createBitmapImp(JBitmapKey key) = 0;
    virtual JMatrixMenuImp* createMatrixMenuImp() = 0;
    virtual JTextEditImp* createTextEditImp() = 0;
    // The plug-in module (its PNG resources), as a system module handle; null for the program.
    virtual void* getModuleHandle() = 0;
    // The host layer's frame window the editor lives in, or null.
    virtual Fenestra::CFrame* getFrame() = 0;
};

}  // namespace JFRAMEWORK_NAMESPACE
