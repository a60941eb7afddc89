// The effect windows' preset files (".vstpreset"): what the effect's state component writes,
// stored as the one "Comp" chunk of a preset file (Quellmark::Vst::PresetFile) that carries the
// effect's class id, over Quellmark::Vst::FileStream, a C-runtime file. Paths are local 8-bit
// strings. Each operation sets errno to 0 before it opens the file, so that after a failure a
// caller can show the system's text for a non-zero errno.
#pragma once

#include <atomic>
#include <cstdio>

#include "quellmark/fuid.h"
#include "vst3host/interfaces.h"

namespace Quellmark::Vst {

// IBStream over a file opened with "rb", "wb" or "wbx" (create, never replace); positions are
// 64-bit. The stream starts with one reference and deletes itself (closing the file) at 0.
class FileStream final : public IBStream {
public:
    // Null when the file cannot be opened (errno tells why) or the mode is another.
    static FileStream* open(const char* path, const char* mode);

    tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override;
    uint32 release() override;

    // kResultOk only when all count bytes moved, else kResultFalse; the count moved reported.
    tresult read(void* buffer, int32 numBytes, int32* numBytesRead) override;
    tresult write(void* buffer, int32 numBytes, int32* numBytesWritten) override;
    // From the start, the current position or the end; kResultFalse when the runtime refuses.
    tresult seek(int64 pos, int32 mode, int64* result) override;
    tresult tell(int64* pos) override;

    // Writes what is buffered to the disk and closes the file; false when any of it failed. The
    // stream then answers every transfer with kResultFalse.
    [[nodiscard]] bool commit();

private:
    explicit FileStream(std::FILE* file);
    ~FileStream();

    std::FILE* file_;
    std::atomic<int32> refs_{1};
};

}  // namespace Quellmark::Vst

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
