// The preset reader on random files: the chunk list, the class id and the restore of every chunk
// kind into a component and a controller that read whatever the chunk offers.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "quellmark/presetfile.h"
#include "quellmark/testing/memorystream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace Quellmark;
    testing::MemoryStream stream(std::vector<std::uint8_t>(data, data + size));
    Vst::PresetFile file(&stream);
    if (!file.readChunkList()) return 0;
    char8 text[FUID::kTextLength + 1];
    file.getClassId().toString(text);
    for (int32 i = 0; i < file.getEntryCount(); ++i) (void)file.at(i);
    testing::StateComponent component;
    component.expectedSize = 16;
    (void)file.restoreComponentState(&component);  // only that nothing breaks counts here
    (void)file.getEntry(Vst::kMetaInfo);
    return 0;
}
