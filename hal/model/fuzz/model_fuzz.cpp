// libFuzzer target: a whole register window image (directory at offset 0) loaded through the fake
// register access, then the connection records, the bank commit and a few lookups. Every result
// must be a status: no crash, hang, leak or sanitizer report. Seeds in seeds/: the simulated units'
// images (HT470DS, HT470R, TARVO and the odd ones).
#include <cstddef>
#include <cstdint>

#include "halmodel/model.h"
#include "halmodel/testing/fake_access.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace halmodel;
    testing::ImageBackend image(size);
    std::copy(data, data + size, image.bytes.begin());
    testing::FakeRegisterAccess access(image);
    CRegisterModel model;
    for (int pass = 0; pass < 2; ++pass) {  // a reload over the spaces of the first
        if (model.Load(access) != FWERR_SUCCESS) return 0;
        (void)model.BuildConnections();
        (void)model.SetupBanks(access);
        CCoreSpace& core = model.core();
        ULONG index = 0, module = 0;
        (void)core.table().FindLayoutForRate(&index, 48000);
        if (CPlugLayout* layout = core.GetCurrentLayout()) {
            if (layout->GetSyncOutIndex(&module) == FWERR_SUCCESS) {
                std::vector<SourceDescription> sources;
                (void)core.sync().ListSources(module, sources);
                ULONG rate = 0;
                (void)core.sync().GetModuleRate(module, &rate);
                (void)core.sync().SetModuleRate(module, 44100, access);
            }
            ULONG n = 0;
            (void)layout->GetPlugChannelCount(0, 0, 128, &n);
            (void)layout->GetChannelMapping(0, 0, 128, 0, 1, reinterpret_cast<LONG*>(&n));
            (void)layout->StartPlugs(0, access);
        }
        access.clear();
    }
    return 0;
}
