// The three builds of the reverb plug-in as data: one source yields the hall (Aulix), room
// (Auron) and plate (Lamis) plug-ins, which differ only in these constants.
#pragma once

#include "jreverb/reverb_table.h"

namespace JREVERB_NAMESPACE {

enum ReverbBuild : int32 {
    kBuildAulix = 0,
    kBuildAuron = 1,
    kBuildLamis = 2,
    kReverbBuildCount = 3,
};

struct ReverbVariant {
    const char* build;              // the deliverable
    const char* pluginName;         // getPluginName
    uint32 fourCC;                  // first character in the most significant byte
    const char* coreClass;          // the class name of the variant's core
    int32 effectKind;               // the storage's effect kind: 2 hall, 3 room, 4 plate
    int32 reverbType;               // FxRevType written to the default memory, the model's type and the texts' table
    const char* background;         // the editor's background and control backdrops
    int32 idleLabel;                // the label row shown while no parameter is touched
    const char* processorClassId;   // the variant's one registered processor (text form)
    const char* controllerClassId;  // its controller
};

// The variant of a build; an index outside the table gives the hall.
const ReverbVariant& reverbVariant(int32 build);

// The plug-ins' version text.
inline constexpr const char* kReverbPluginVersion = "1.6.0";
// The meter channels of the plug-in: one, which nothing writes (no meter record is defined).
inline constexpr int32 kReverbMeterCount = 1;

}  // namespace JREVERB_NAMESPACE
