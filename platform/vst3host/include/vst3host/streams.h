// The host's byte streams (IBStream), both with exact 64-bit positions: a stream over bytes in
// memory, through which the host copies a processor's state into its controller, and the one file
// stream, over a C-runtime file, which preset files are written and read through. The names are
// the SDK side's (Quellmark::Vst), as the plug-ins and the mixer's effect windows call them.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "vst3host/interfaces.h"

namespace Quellmark::Vst {

// Bytes in memory, read and written like a file: a short transfer answers kResultFalse with the
// count it moved, a write past the end grows the bytes (up to 1 GiB; the gap reads as zeros), a
// seek may pass the end (a read there gives nothing) but never before the start. writeLimit makes writes come up short at
// that position (-1: no limit). Owned by whoever made it (on the stack or as a member): release
// counts down but never deletes.
class MemoryStream : public IBStream {
public:
    MemoryStream() = default;
    explicit MemoryStream(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    virtual ~MemoryStream() = default;

    tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override { return ++refs_; }
    uint32 release() override { return --refs_; }

    tresult read(void* buffer, int32 numBytes, int32* numBytesRead) override;
    tresult write(void* buffer, int32 numBytes, int32* numBytesWritten) override;
    tresult seek(int64 pos, int32 mode, int64* result) override;
    tresult tell(int64* pos) override;

    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    int64 position() const { return position_; }
    uint32 references() const { return refs_; }
    int64 writeLimit = -1;

private:
    std::vector<std::uint8_t> bytes_;
    int64 position_ = 0;
    std::atomic<uint32> refs_{1};
};

// IBStream over a file opened with "rb", "wb" or "wbx" (create, never replace); positions are
// 64-bit. The stream starts with one reference and deletes itself (closing the file) at 0; it
// counts itself among the live objects (vst3host/liveobjects.h) while it exists.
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
