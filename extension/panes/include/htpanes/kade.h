// The KADE conversion of the host extension: a strip's stored morph block (512 bytes, tag "KADE")
// and its name turned into the unit's morph table, the records IZuParmBank::SetMorphingTable takes
// (parmbank::MorphTableEntry {paramId, element, value, channel, 0}). The IO module uses it when it
// restores a strip's morph data from a project. Namespace Quellmark, as the extension names its
// code (htext/).
#pragma once

#include <parmbank/records.h>

#include <span>

#include "vst3host/interfaces.h"

namespace Quellmark {

inline constexpr int32 kKadeBlockBytes = 512;
inline constexpr int32 kKadeRecordCount = 414;
// The conversion's results beside kResultOk.
inline constexpr int32 kKadeOtherTag = 2;
// The highest strip channel whose nine point channels (9 c + p) fit a record's 16-bit channel.
inline constexpr int32 kKadeMaxStripChannel = (0xFFFF - 8) / 9;

// Writes the 414 records for strip channel c: 0..255 MorphSystemName (206) element i, the name's
// byte i as a signed number (at most 255 bytes, zero after its end; null is the empty name);
// 256..259 MorphSystemId (226) element j, the id's byte j (block bytes 16..19) as a signed number,
// 0 from its first zero byte on, as the id is text; 260 + 17 p + k for point p = 0..8 the
// parameter 207 + k (MorphCompAttack .. MorphEqPeqGain), element 0, the point's big-endian 16-bit
// value k, channel 9 c + p; 413 the end record (kMorphListEnd, value 0, channel 0), which has the
// unit apply the table. kKadeOtherTag when the block does not begin with "KADE", kInvalidArgument
// for a channel outside 0..kKadeMaxStripChannel; no record is written then.
[[nodiscard]] int32 KadeChunkToCommands(int32 c, const char8* name, std::span<const uint8, kKadeBlockBytes> block,
                                        std::span<parmbank::MorphTableEntry, kKadeRecordCount> records);

}  // namespace Quellmark
