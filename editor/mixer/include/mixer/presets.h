// The effect windows' preset files (".vstpreset"): what the effect's state component writes,
// stored as the one "Comp" chunk of a preset file (Quellmark::Vst::PresetFile) that carries the
// effect's class id, over Quellmark::Vst::FileStream (the host stand-in's file stream). Paths are local 8-bit
// strings. Each operation sets errno to 0 before it opens the file, so that after a failure a
// caller can show the system's text for a non-zero errno.
#pragma once

#include "quellmark/fuid.h"
#include "vst3host/streams.h"

namespace mixer {

// Restores component from the preset at path: false when the file cannot be opened, is no preset
// file, carries another class id, has no "Comp" chunk or the component refuses the state.
[[nodiscard]] bool loadPresetState(const char* path, const Quellmark::FUID& classId, Quellmark::Vst::IComponent* component);
// Writes the header with classId, a "Comp" chunk of component's state and the one-entry list
// into a new file beside path, then puts it in path's place: an existing file is replaced only by
// a complete preset and is left as it was when the save fails.
[[nodiscard]] bool savePresetState(const char* path, const Quellmark::FUID& classId, Quellmark::Vst::IComponent* component);
// -1 when the file cannot be opened or holds no valid chunk list, 0 when its class id differs
// from classId, 1 when it matches.
[[nodiscard]] int probePresetClass(const char* path, const Quellmark::FUID& classId);

}  // namespace mixer
