// Fuzz target of recognition: the HT470DS serves the input as its transfer structures (the
// information block, descriptor table, port table and name block at kTransferInfoBase, zero-
// filled to the port windows); a new root object lists the units, opens each and reads its port
// table. Nothing of one input's root object outlives it.
#include "async_harness.h"

namespace {

struct Recognition {
    jmdasync::testing::Harness h{true};

    void run(const std::uint8_t* data, std::size_t size)
    {
        h.transfer(0)->serveImage(std::vector<std::uint8_t>(data, data + std::min<std::size_t>(size, sim::units::kPortWindowOffset)));
        IVekAsync* root = h.createRoot();
        if (!root) std::abort();
        VekAsyncDevList list{};
        if (SUCCEEDED(h.call([&] { return root->GetDevs(&list); }))) {
            for (ULONG i = 0; i < list.count; ++i)
                if (list.entries[i].nameLength > 255) std::abort();
            CoTaskMemFree(list.entries);
        }
        if (IVekAsyncDev* dev = h.openDev(root, 0)) h.call([&] { dev->Release(); });
        h.call([&] { root->Release(); });
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Recognition* r = new Recognition;
    if (size) r->run(data, size);
    return 0;
}
