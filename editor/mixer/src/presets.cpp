#include "mixer/presets.h"

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "quellmark/liveobjects.h"
#include "quellmark/presetfile.h"

namespace Quellmark::Vst {

FileStream* FileStream::open(const char* path, const char* mode)
{
    if (!path || !mode) return nullptr;
    if (std::strcmp(mode, "rb") != 0 && std::strcmp(mode, "wb") != 0 && std::strcmp(mode, "wbx") != 0) return nullptr;
    std::FILE* file = std::fopen(path, mode);
    if (!file) return nullptr;
    return new FileStream(file);
}

FileStream::FileStream(std::FILE* file) : file_(file)
{
    addLiveObject();
}

FileStream::~FileStream()
{
    if (file_) (void)std::fclose(file_);  // a read stream, or a write stream given up: nothing to report
    removeLiveObject();
}

tresult FileStream::queryInterface(const TUID iid, void** obj)
{
    if (!obj) return kInvalidArgument;
    if (iidEqual(iid, FUnknown::iid) || iidEqual(iid, IBStream::iid)) {
        addRef();
        *obj = static_cast<IBStream*>(this);
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

uint32 FileStream::addRef()
{
    return static_cast<uint32>(++refs_);
}

uint32 FileStream::release()
{
    const int32 left = --refs_;
    if (left == 0) delete this;
    return static_cast<uint32>(left);
}

tresult FileStream::read(void* buffer, int32 numBytes, int32* numBytesRead)
{
    if (numBytesRead) *numBytesRead = 0;
    if (numBytes < 0 || (numBytes > 0 && !buffer)) return kInvalidArgument;
    if (!file_) return kResultFalse;
    const size_t done = numBytes ? std::fread(buffer, 1, static_cast<size_t>(numBytes), file_) : 0;
    if (numBytesRead) *numBytesRead = static_cast<int32>(done);
    return done == static_cast<size_t>(numBytes) ? kResultOk : kResultFalse;
}

tresult FileStream::write(void* buffer, int32 numBytes, int32* numBytesWritten)
{
    if (numBytesWritten) *numBytesWritten = 0;
    if (numBytes < 0 || (numBytes > 0 && !buffer)) return kInvalidArgument;
    if (!file_) return kResultFalse;
    const size_t done = numBytes ? std::fwrite(buffer, 1, static_cast<size_t>(numBytes), file_) : 0;
    if (numBytesWritten) *numBytesWritten = static_cast<int32>(done);
    return done == static_cast<size_t>(numBytes) ? kResultOk : kResultFalse;
}

tresult FileStream::seek(int64 pos, int32 mode, int64* result)
{
    int whence = SEEK_SET;
    if (mode == kIBSeekCur) whence = SEEK_CUR;
    else if (mode == kIBSeekEnd) whence = SEEK_END;
    else if (mode != kIBSeekSet) return kInvalidArgument;
    if (!file_ || fseeko(file_, static_cast<off_t>(pos), whence) != 0) return kResultFalse;
    if (result) *result = static_cast<int64>(ftello(file_));
    return kResultOk;
}

tresult FileStream::tell(int64* pos)
{
    if (!pos) return kInvalidArgument;
    if (!file_) return kResultFalse;
    const off_t at = ftello(file_);
    if (at < 0) return kResultFalse;
    *pos = static_cast<int64>(at);
    return kResultOk;
}

bool FileStream::commit()
{
    if (!file_) return false;
    bool ok = std::fflush(file_) == 0;
    ok = fsync(fileno(file_)) == 0 && ok;
    ok = std::fclose(file_) == 0 && ok;
    file_ = nullptr;
    return ok;
}

}  // namespace Quellmark::Vst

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
        PresetFile file(ref.stream);
        if (!file.readChunkList() || file.getClassId() != classId) return false;
        return file.restoreComponentState(component);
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
        const int error = errno;
        (void)std::remove(temporary.c_str());  // the half-written file goes; a missing one is no matter
        errno = error;
    }
    return saved;
}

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
