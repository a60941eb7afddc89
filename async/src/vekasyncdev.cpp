// The device object: the unit's port table and opening ports.
#include "vekasync.h"

#include <jmdasync1394/retry.h>

#include <new>

namespace jmdasync {

namespace {
constexpr ULONG64 kSettleAfterResetMs = 1000;
}

// Copies the fields it needs out of the record, so the object keeps no pointer to the record. The
// port table is not read here.
CVekAsyncDev::CVekAsyncDev(CVekAsync* root, const VekAsyncDeviceRecord& r)
    : root_(root),
      device_(r.device),
      uidLow_(r.uniqueIdLow),
      uidHigh_(r.uniqueIdHigh),
      descriptorTable_(r.descriptorTable),
      maxBlock_(r.maxBlock),
      portTableOffset_(r.portTableOffset),
      portTableSize_(r.portTableSize),
      valid_(true)
{}

CVekAsyncDev::~CVekAsyncDev() = default;

// A query on a device is answered by the root, and AddRef and Release count on the root as well,
// so a client holding a device keeps the root alive.
HRESULT CVekAsyncDev::QueryInterface(REFIID riid, void** ppv)
{
    return root_->QueryInterface(riid, ppv);
}

ULONG CVekAsyncDev::AddRef()
{
    return root_->AddRef();
}

ULONG CVekAsyncDev::Release()
{
    // Once the root's count has reached zero, this returns 0 without decrementing it again.
    return root_->refCount() > 0 ? root_->Release() : 0;
}

// Drops the device's own count, which starts at 1 and is separate from the references clients take
// through AddRef; at zero the object deletes itself.
ULONG CVekAsyncDev::OwnRelease()
{
    const LONG n = InterlockedDecrement(&ref_);
    if (n == 0) delete this;
    return ULONG(n);
}

// Members holding the table change only after a complete read, so after a failure tableRead_ stays
// false and the next GetPorts reads again.
HRESULT CVekAsyncDev::ReadPortTable()
{
    if (!valid_) return E_FAIL;
    // A unit-supplied size is bounded; a table shorter than its count word (1 to 3 bytes) is
    // refused rather than its count read past the block.
    if (portTableSize_ > kMaxPortTableBytes || (portTableSize_ != 0 && portTableSize_ < 4)) return E_FAIL;
    portTableAddress_ = descriptorTable_ + portTableOffset_;
    // With a size of 0 the buffer still has four zeroed bytes, so the count below is read inside
    // it.
    std::vector<BYTE> buffer(portTableSize_ ? portTableSize_ : 4, 0);
    ULONG got = portTableSize_;
    const HRESULT hr = jmdasync1394::ReadDeviceBlockRetry(device_, maxBlock_, ULONG(portTableAddress_), ULONG(portTableAddress_ >> 32),
                                                          &got, buffer.data());
    if (FAILED(hr)) return hr;
    ULONG n = Be32{{buffer[0], buffer[1], buffer[2], buffer[3]}}.get();
    // At most the entries the block holds.
    const ULONG fits = portTableSize_ >= 4 ? (portTableSize_ - 4) / kPortEntryBytes : 0;
    if (n > fits) n = fits;
    std::vector<PortTableEntry> table;
    try {
        table.resize(n);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    for (ULONG i = 0; i < n; ++i) {
        PortTableEntryBytes e;
        std::memcpy(&e, &buffer[4 + kPortEntryBytes * i], sizeof e);
        table[i] = {e.type.get(), e.offset.get(), e.maxPacket.get()};
    }
    table_.swap(table);
    tableRead_ = true;
    return S_OK;
}

// Reads the table on first use and then answers from the cached copy. The entries come from
// CoTaskMemAlloc and belong to the caller; an empty table gives S_OK, count 0 and a null pointer.
HRESULT CVekAsyncDev::GetPorts(VekAsyncPortList* list)
{
    if (!list) return E_INVALIDARG;
    CLock g(lock_);
    if (!device_ || !device_->IsPresent()) return E_FAIL;
    if (!tableRead_) {
        const HRESULT hr = ReadPortTable();
        if (FAILED(hr)) return hr;
    }
    list->count = ULONG(table_.size());
    list->entries = nullptr;
    if (table_.empty()) return S_OK;
    auto* e = static_cast<VekAsyncPortInfo*>(CoTaskMemAlloc(table_.size() * sizeof(VekAsyncPortInfo)));
    if (!e) {
        list->count = 0;
        return E_OUTOFMEMORY;
    }
    // The position reported here is the index OpenPort takes.
    for (ULONG i = 0; i < table_.size(); ++i) e[i] = {i, table_[i].type, table_[i].maxPacket};
    list->entries = e;
    return S_OK;
}

// Does not read the table itself: until it has been read, table_ is empty and every index gives
// E_INVALIDARG. The lock is held through the settling wait and the connect, so GetPorts on this
// device waits too.
HRESULT CVekAsyncDev::OpenPort(ULONG index, IVekAsyncPort** out)
{
    CLock g(lock_);
    if (!out) return E_POINTER;
    *out = nullptr;
    if (index >= table_.size()) return E_INVALIDARG;
    if (!device_ || !device_->IsPresent()) return E_FAIL;
    auto* port = new (std::nothrow) CVekAsyncPort;
    if (!port) return E_OUTOFMEMORY;
    HRESULT hr = port->Initialize();
    if (FAILED(hr)) {
        // Dropping the only reference destroys the port and stops its workers.
        port->Release();
        return hr;
    }
    PortBinding b;
    b.dev = this;
    b.device = device_;
    // The entry's offset counts from the start of the port table, not from the descriptor table.
    b.address = portTableAddress_ + table_[index].offset;
    b.maxPacket = table_[index].maxPacket;
    // Settling wait: 1000 ms after the last reset of the unit's bus.
    for (;;) {
        // Read anew on each pass, because another reset may come during the sleep. With a reset at
        // tick 5000 and now 5300, 300 ms have passed and the sleep is 700 ms.
        const ULONG64 t = root_->GetLastBusResetTime(device_->GetParent());
        const ULONG64 now = Tick();
        if (t == kUnknown64 || now - t >= kSettleAfterResetMs) break;
        Sleep(DWORD(t + kSettleAfterResetMs - now));
    }
    // Open takes a reference on this device, which the port gives back when it is destroyed, also
    // after a failed connect.
    hr = port->Open(b);
    if (FAILED(hr)) {
        port->Release();
        return hr;
    }
    *out = port;
    return S_OK;
}

}  // namespace jmdasync
