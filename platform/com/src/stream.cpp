// The stream over a global memory block (CreateStreamOnHGlobal).
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>

#include "objidl.h"

namespace {

// The block and the stream's size, shared by a stream and its clones.
struct Shared {
    // This handle can change when the stream grows, so it lives here and the clones find the moved
    // block too.
    HGLOBAL block = nullptr;
    // This is the stream's logical length, which can be smaller than the block, since shrinking
    // leaves the memory as it is.
    ULONGLONG size = 0;
    bool deleteOnRelease = false;
    ~Shared()
    {
        // Runs when the last stream holding the shared_ptr goes, so releasing one clone does not
        // take the block from the others.
        if (deleteOnRelease) (void)GlobalFree(block);  // freeing a block we were given: nothing to report to
    }
};

// Each stream has its own position and reference count, while the block and its size are shared.
// What one clone writes another can read, but seeking in one does not move the other.
class HGlobalStream final : public IStream {
public:
    explicit HGlobalStream(std::shared_ptr<Shared> shared, ULONGLONG position = 0) : shared_(std::move(shared)), position_(position) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_ISequentialStream || riid == IID_IStream) {
            *ppv = static_cast<IStream*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // The count is kept in a local because delete this destroys refs_ before the return.
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

    HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* pcbRead) override
    {
        if (pcbRead) *pcbRead = 0;
        if (!pv && cb) return STG_E_INVALIDPOINTER;
        // Reading stops at the stream's size: with size 10 and position 8, a request for 5 gives
        // 2. A position at or past the end gives 0, and testing that first keeps the unsigned
        // subtraction from wrapping.
        const ULONGLONG n = position_ >= shared_->size ? 0 : std::min<ULONGLONG>(cb, shared_->size - position_);
        if (n) {
            auto* bytes = static_cast<const unsigned char*>(GlobalLock(shared_->block));
            if (!bytes) return E_FAIL;
            std::memcpy(pv, bytes + position_, static_cast<std::size_t>(n));
            (void)GlobalUnlock(shared_->block);  // the lock was ours: its count only goes back
        }
        position_ += n;
        if (pcbRead) *pcbRead = static_cast<ULONG>(n);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* pcbWritten) override
    {
        if (pcbWritten) *pcbWritten = 0;
        if (!pv && cb) return STG_E_INVALIDPOINTER;
        if (cb == 0) return S_OK;
        // The sum cannot wrap: Seek stores no position above the largest signed 64-bit value, and
        // cb has 32 bits.
        const ULONGLONG end = position_ + cb;
        // Growing comes before GlobalLock because it may replace the handle. If it fails, nothing
        // is written and the position stays.
        if (end > shared_->size && !resize(end)) return STG_E_MEDIUMFULL;
        auto* bytes = static_cast<unsigned char*>(GlobalLock(shared_->block));
        if (!bytes) return E_FAIL;
        std::memcpy(bytes + position_, pv, cb);
        (void)GlobalUnlock(shared_->block);  // the lock was ours: its count only goes back
        position_ = end;
        if (pcbWritten) *pcbWritten = cb;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override
    {
        LONGLONG base = 0;
        switch (origin) {
        case STREAM_SEEK_SET:
            break;
        case STREAM_SEEK_CUR:
            base = static_cast<LONGLONG>(position_);
            break;
        case STREAM_SEEK_END:
            base = static_cast<LONGLONG>(shared_->size);
            break;
        default:
            return STG_E_INVALIDFUNCTION;
        }
        // The move is signed and counts from the chosen base: from the end of a 100-byte stream,
        // -30 gives 70.
        const LONGLONG target = base + move.QuadPart;
        // A target before the start is refused with the position unchanged. One past the end is
        // accepted: Read then gives 0 bytes and Write grows the stream up to its own end.
        if (target < 0) return STG_E_INVALIDFUNCTION;
        position_ = static_cast<ULONGLONG>(target);
        if (newPosition) newPosition->QuadPart = position_;
        return S_OK;
    }

    // The position is left alone, so after shrinking it may lie past the end, which Read and Write
    // both handle.
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) override
    {
        if (size.QuadPart == shared_->size) return S_OK;
        return resize(size.QuadPart) ? S_OK : STG_E_MEDIUMFULL;
    }

    HRESULT STDMETHODCALLTYPE CopyTo(IStream* to, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) override
    {
        if (!to) return STG_E_INVALIDPOINTER;
        ULONGLONG read = 0, written = 0;
        unsigned char buffer[4096];
        HRESULT hr = S_OK;
        // Copies through the buffer in pieces: 10000 bytes go as 4096, 4096 and 1808. A cb larger
        // than what is left is fine, since a read of 0 bytes ends the loop with S_OK.
        while (read < cb.QuadPart) {
            ULONG got = 0;
            hr = Read(buffer, static_cast<ULONG>(std::min<ULONGLONG>(sizeof buffer, cb.QuadPart - read)), &got);
            if (FAILED(hr) || got == 0) break;
            // Counted before the write, so after a failed write the read total, like this stream's
            // position, includes the piece that was not fully written.
            read += got;
            ULONG put = 0;
            hr = to->Write(buffer, got, &put);
            written += put;
            if (FAILED(hr)) break;
        }
        if (pcbRead) pcbRead->QuadPart = read;
        if (pcbWritten) pcbWritten->QuadPart = written;
        return hr;
    }

    // Write changes the block directly, so there is nothing to flush here, and Revert undoes
    // nothing.
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Revert() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }

    HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD flag) override
    {
        if (!stat) return STG_E_INVALIDPOINTER;
        // Both flags get the same answer, because the cleared structure leaves the name null.
        if (flag != STATFLAG_DEFAULT && flag != STATFLAG_NONAME) return STG_E_INVALIDFLAG;
        *stat = STATSTG{};
        stat->type = STGTY_STREAM;
        stat->cbSize.QuadPart = shared_->size;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Clone(IStream** out) override
    {
        if (!out) return STG_E_INVALIDPOINTER;
        *out = new (std::nothrow) HGlobalStream(shared_, position_);
        return *out ? S_OK : E_OUTOFMEMORY;
    }

    // The handle still belongs to Shared, and a later growth may replace it.
    HGLOBAL block() const { return shared_->block; }

private:
    bool resize(ULONGLONG size)
    {
        // The limit is 2 GiB less one byte, checked before anything changes.
        if (size > 0x7FFFFFFFull) return false;
        // The block is reallocated only to grow; a smaller size is merely recorded.
        if (size > GlobalSize(shared_->block)) {
            // The result goes into a local first: when GlobalReAlloc fails, the old block is still
            // valid and must stay in Shared.
            HGLOBAL moved = GlobalReAlloc(shared_->block, static_cast<SIZE_T>(size), GMEM_MOVEABLE | GMEM_ZEROINIT);
            if (!moved) return false;
            shared_->block = moved;
        }
        shared_->size = size;
        return true;
    }

    std::shared_ptr<Shared> shared_;
    ULONGLONG position_ = 0;
    // Starts at one, the reference handed to whoever asked for the stream.
    std::atomic<ULONG> refs_{1};
};

}  // namespace

extern "C" {

HRESULT STDAPICALLTYPE CreateStreamOnHGlobal(HGLOBAL block, BOOL deleteOnRelease, LPSTREAM* out)
{
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    // deleteOnRelease stays false until the block is accepted, so the early returns below free
    // nothing.
    auto shared = std::make_shared<Shared>();
    if (!block) {
        block = GlobalAlloc(GMEM_MOVEABLE, 0);
        if (!block) return E_OUTOFMEMORY;
    } else {
        // GlobalSize gives 0 for an empty block as well as for a bad handle. Only the last error
        // tells them apart, so an old value must be cleared first.
        SetLastError(ERROR_SUCCESS);
        if (GlobalSize(block) == 0 && GetLastError() == ERROR_INVALID_HANDLE) return E_INVALIDARG;
    }
    shared->block = block;
    // The whole block counts as content, so a block passed in with data can be read at once from
    // position 0.
    shared->size = GlobalSize(block);
    shared->deleteOnRelease = deleteOnRelease != FALSE;
    *out = new (std::nothrow) HGlobalStream(std::move(shared));
    return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT STDAPICALLTYPE GetHGlobalFromStream(LPSTREAM stream, HGLOBAL* out)
{
    if (!stream || !out) return E_INVALIDARG;
    // Only our own streams have a block; a foreign IStream is not one of them.
    IStream* probe = nullptr;
    if (FAILED(stream->QueryInterface(IID_IStream, reinterpret_cast<void**>(&probe)))) return E_INVALIDARG;
    auto* own = dynamic_cast<HGlobalStream*>(probe);
    // The reference from QueryInterface can go before own is used, because the caller still holds
    // the stream.
    probe->Release();
    if (!own) return E_INVALIDARG;
    *out = own->block();
    return S_OK;
}

}  // extern "C"
