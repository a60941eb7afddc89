/*
 * Keeps a count of live objects and implements IBStream twice, over a memory buffer and over a
 * stdio file. Both streams share one interface lookup and one convention: bad arguments give
 * kInvalidArgument, and a short transfer gives kResultFalse with the count that did move. A
 * FileStream comes from open, is counted while it exists and deletes itself when its last
 * reference is released. Its file is closed either by commit, which reports failures, or by the
 * destructor, which does not; after commit, reads, writes and seeks with good arguments give
 * kResultFalse.
 */
#include "vst3host/streams.h"

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "vst3host/liveobjects.h"

namespace Quellmark {

namespace {
// Relaxed order is enough because no other data is published through this number.
std::atomic<int32> gLiveObjects{0};
}

void addLiveObject()
{
    gLiveObjects.fetch_add(1, std::memory_order_relaxed);
}

void removeLiveObject()
{
    gLiveObjects.fetch_sub(1, std::memory_order_relaxed);
}

int32 liveObjectCount()
{
    return gLiveObjects.load(std::memory_order_relaxed);
}

namespace Vst {

namespace {

// Both streams answer FUnknown and IBStream.
tresult streamInterface(IBStream* stream, const TUID iid, void** obj)
{
    if (!obj) return kInvalidArgument;
    if (iidEqual(iid, FUnknown::iid) || iidEqual(iid, IBStream::iid)) {
        // The caller receives a reference of its own and must release it.
        stream->addRef();
        *obj = stream;
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

// A stream in memory holds at most 1 GiB (a write beyond comes up short); its positions are not
// limited.
constexpr int64 kMemoryLimit = int64{1} << 30;

}  // namespace

tresult MemoryStream::queryInterface(const TUID iid, void** obj)
{
    return streamInterface(this, iid, obj);
}

tresult MemoryStream::read(void* buffer, int32 numBytes, int32* numBytesRead)
{
    if (numBytesRead) *numBytesRead = 0;
    if (numBytes < 0 || (numBytes > 0 && !buffer)) return kInvalidArgument;
    // Negative after a seek past the end, hence the clamp to zero. With 10 bytes and position 8, a
    // read of 5 copies 2, moves to 10 and returns kResultFalse.
    int64 available = static_cast<int64>(bytes_.size()) - position_;
    if (available < 0) available = 0;
    const int32 count = static_cast<int32>(std::min<int64>(numBytes, available));
    if (count > 0) std::memcpy(buffer, bytes_.data() + position_, static_cast<size_t>(count));
    position_ += count;
    if (numBytesRead) *numBytesRead = count;
    return count == numBytes ? kResultOk : kResultFalse;
}

tresult MemoryStream::write(void* buffer, int32 numBytes, int32* numBytesWritten)
{
    if (numBytesWritten) *numBytesWritten = 0;
    if (numBytes < 0 || (numBytes > 0 && !buffer)) return kInvalidArgument;
    int64 count = numBytes;
    // writeLimit bounds the end position, not the size of one write; a negative value means no
    // limit. With limit 100 and position 90, a write of 20 puts down 10. A position already past
    // the limit gives 0.
    if (writeLimit >= 0) count = std::max<int64>(0, std::min<int64>(count, writeLimit - position_));
    if (count > kMemoryLimit - position_) count = std::max<int64>(0, kMemoryLimit - position_);
    // Only a write that puts bytes there grows the stream (a seek past the end alone does not).
    if (count > 0 && position_ + count > static_cast<int64>(bytes_.size())) {
        try {
            // Fills any gap left by a seek with zeros: 4 bytes, a seek to 10 and a write of 2 make
            // 12 bytes, with 4 to 9 zero.
            bytes_.resize(static_cast<size_t>(position_ + count));
        } catch (const std::bad_alloc&) {
            // A failed resize leaves the old bytes as they were, and the write reports 0 bytes.
            count = 0;
        }
    }
    if (count > 0) std::memcpy(bytes_.data() + position_, buffer, static_cast<size_t>(count));
    position_ += count;
    if (numBytesWritten) *numBytesWritten = static_cast<int32>(count);
    return count == numBytes ? kResultOk : kResultFalse;
}

tresult MemoryStream::seek(int64 pos, int32 mode, int64* result)
{
    int64 base = 0;
    if (mode == kIBSeekCur) base = position_;
    else if (mode == kIBSeekEnd) base = static_cast<int64>(bytes_.size());
    else if (mode != kIBSeekSet) return kInvalidArgument;
    int64 to = 0;
    // A sum that overflows or falls below zero is refused with the position unchanged; a target
    // past the end is accepted.
    if (__builtin_add_overflow(base, pos, &to) || to < 0) return kResultFalse;
    position_ = to;
    if (result) *result = position_;
    return kResultOk;
}

tresult MemoryStream::tell(int64* pos)
{
    if (!pos) return kInvalidArgument;
    *pos = position_;
    return kResultOk;
}

FileStream* FileStream::open(const char* path, const char* mode)
{
    if (!path || !mode) return nullptr;
    // With "wbx", fopen fails if the file already exists, where "wb" would empty it.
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
    return streamInterface(this, iid, obj);
}

uint32 FileStream::addRef()
{
    return static_cast<uint32>(++refs_);
}

uint32 FileStream::release()
{
    // The count is kept in a local because refs_ is gone once the object is deleted.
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
    // A full count may still sit in stdio's buffer, so a disk error can first show in commit.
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
    // The flush must come first, since fsync sees only what has left stdio's buffer. With ok on
    // the right of &&, each step runs even after an earlier failure.
    ok = fsync(fileno(file_)) == 0 && ok;
    ok = std::fclose(file_) == 0 && ok;
    // fclose ends the FILE even when it fails, so the pointer is dropped either way; the
    // destructor then skips it, and a second commit returns false.
    file_ = nullptr;
    return ok;
}

}  // namespace Vst
}  // namespace Quellmark
