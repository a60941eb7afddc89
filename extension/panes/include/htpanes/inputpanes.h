// The IO module's input-channel panes and watched tracks (records only; WIX_RHO's operations on them
// are declared in htpanes/wixrho.h and live in src/inputpanes.cpp):
//   CCustomPanData  one host input channel: its unit input ports and the pane controller shown in it
//   CTrackParam     one host track ("AudioChannel"): the input channel feeding it, the unit inputs
//                   that input carries, and the LED state the unit's input lights follow
// Both lists are WIX_RHO's, guarded by "CTrackParamList-Lock".
#pragma once

#include "htext/fstring.h"
#include "vst3host/hostintegration.h"

namespace Quellmark {

class CVekDevInfo;

// The tags of the input-channel pane's values.
enum PaneTag : int32 {
    kPaneInsertMode = 2000,
    kPanePhaseInvert = 2001,
    kPaneHighPassFilter = 2002,
    kPaneDriveAmount = 2003,
    kPaneMorphFactor = 2004,
    kPaneReverbSend = 2005,
    kPaneEditInsert = 2006,
    kPaneEditReverb = 2007,
    kPanePagePhones = 2008,
    kPanePageReverb = 2009,
    kPaneInputPad = 2010,
    kPanePhantomPower = 2011,
};

// The pane's insert mode and the unit's CompEqPatch differ only in 1 and 2, which they exchange.
inline int32 swapInsertMode(int32 value)
{
    return value == 1 ? 2 : (value == 2 ? 1 : value);
}

struct CCustomPanData {
    FUnknown* channel = nullptr;  // the host input channel (the host keeps it)
    int32 portCount = 0;          // 1 or 2
    int32 firstChannel = -1;      // unit input index of the first port (0 to 19)
    int32 secondChannel = -1;     // of the second port
    // The pane controller shown in the channel (the channel's pane site holds its reference).
    IPlugController* controller = nullptr;
    CVekDevInfo* unit = nullptr;
};

struct CTrackParam {
    FUnknown* channel = nullptr;     // the track's node (the host keeps it)
    FUnknown* boundInput = nullptr;  // the host input channel feeding it, or null
    int32 unitOrdinal = -1;
    IHostValue* inputBus = nullptr;  // watched; one reference
    IHostValue* selected = nullptr;  // watched; one reference
    uint8 done = 0;                  // the LED wink ran its time while selected
    uint16 ledState = 0;             // 0, 12 (winking) or 15 (lit)
    uint32 winkStart = 0;            // ms of the host's idle time
    uint32 inputMask = 0;            // bit n for unit input n
};

}  // namespace Quellmark
