// Options of a served unit's register spaces: odd images and faults for the register-space
// server's tests (simunits/register_spaces.h), set per unit in ModelOptions and in the test bed.
#pragma once

#include <cstdint>

namespace sim::units {

// Odd images for the register-space server's tests: counts and offsets that run past their image.
enum class OddImage {
    None,
    BankCount,          // the configuration space claims more bank entries than it holds
    SubSpaceOffset,     // the core header's ISP offset lies past the core space
    LayoutCount,        // the plug layout table claims more layouts than it holds
    SectionOffset,      // a layout's section-2 offset points past the core space
    PlugGroupLength,    // a plug group record shorter than its header and entries
    ChannelGroupCount,  // more channel group records than the image holds
    SyncListCount,      // a sync source list longer than the image
    ChannelNameOffset,  // a channel's name record past the core space
    NicknameOffset,     // the nickname record past the node controller space
};

enum class ResetFault {
    None,
    AlwaysBusy,         // the request register reads 2 for good
    AlwaysZero,         // it reads 0 for good
    StuckAfterRequest,  // after "FSRQ" it stays 2
};

struct RegisterSpaceOptions {
    bool eventWords = true;               // the unit reports changes of its spaces to its owner
    std::uint32_t transmitPlugs = 2;      // 3: a third transmit plug
    std::uint32_t syncSources = 3;        // sources per layout (the first is the internal one)
    bool overlappingPlugGroups = false;   // layout 0's plug groups are (0, 10) and (5, 2)
    int neverRunningPlug = -1;            // an ISP index whose running bit never follows its enable bit
    bool midiOnSecondPlug = false;        // the MIDI port goes out on the second transmit plug
    std::uint32_t transmitMidiPorts = 0;  // MIDI ports the unit sends (0: the model's); above 2 a large unit
    OddImage odd = OddImage::None;
    ResetFault resetFault = ResetFault::None;
};

}  // namespace sim::units
