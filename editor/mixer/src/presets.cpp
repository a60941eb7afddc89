/*
 * Saves and loads a component's state as a preset file, and probes which class a preset was
 * written for. A save goes to a temporary file beside the target, which is renamed over the target
 * only once the write and the commit have both succeeded, so a failed save leaves the earlier
 * preset in place. Load and save turn exceptions into false, and errno starts at 0 so that a value
 * found afterwards belongs to this call.
 */
#include "mixer/presets.h"

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "quellmark/presetfile.h"

namespace mixer {

using Quellmark::FUID;
using Quellmark::Vst::FileStream;
using Quellmark::Vst::IComponent;
using Quellmark::Vst::PresetFile;

namespace {

// Releases the stream at the end of the scope.
struct StreamRef {
    FileStream* stream;
    ~StreamRef()
    {
        if (stream) stream->release();
    }
};

// Opens a new file beside path for the save ("<path>.<n>.tmp", never an existing one).
FileStream* openTemporary(const std::string& path, std::string& temporary)
{
    for (int n = 0; n < 100; ++n) {
        temporary = path + "." + std::to_string(getpid()) + "." + std::to_string(n) + ".tmp";
        if (FileStream* stream = FileStream::open(temporary.c_str(), "wbx")) return stream;
        // Only a name already taken is worth the next number; any other error would come back for
        // each of them.
        if (errno != EEXIST) return nullptr;
    }
    return nullptr;
}

}  // namespace

bool loadPresetState(const char* path, const FUID& classId, IComponent* component)
{
    try {
        errno = 0;
        StreamRef ref{FileStream::open(path, "rb")};
        if (!ref.stream) return false;
        return component && PresetFile::loadPreset(ref.stream, classId, component);
    } catch (...) {
        return false;
    }
}

bool savePresetState(const char* path, const FUID& classId, IComponent* component)
{
    std::string temporary;
    bool created = false;
    bool saved = false;
    try {
        errno = 0;
        if (!path) return false;
        StreamRef ref{openTemporary(path, temporary)};
        if (!ref.stream) return false;
        created = true;
        errno = 0;
        saved = PresetFile::savePreset(ref.stream, classId, component) && ref.stream->commit();
        if (saved && std::rename(temporary.c_str(), path) != 0) saved = false;
    } catch (...) {
        saved = false;
    }
    if (!saved && created) {
        // Removing the file can change errno, so the value left by the failed save is put back for
        // the caller.
        const int error = errno;
        (void)std::remove(temporary.c_str());  // the half-written file goes; a missing one is no matter
        errno = error;
    }
    return saved;
}

// Gives 1 for a match, 0 for another class and -1 when the file can't be opened or its chunk list
// can't be read.
int probePresetClass(const char* path, const FUID& classId)
{
    errno = 0;
    StreamRef ref{FileStream::open(path, "rb")};
    if (!ref.stream) return -1;
    PresetFile file(ref.stream);
    if (!file.readChunkList()) return -1;
    return file.getClassId() == classId ? 1 : 0;
}

}  // namespace mixer
