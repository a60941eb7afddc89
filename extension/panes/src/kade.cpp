// The KADE conversion (htpanes/kade.h), on the framework's decoding of the block, which the
// channel-strip plug-ins use for the same data.
#include "htpanes/kade.h"

#include <jframework/model_devicestorage.h>

#include <algorithm>

namespace Quellmark {

static_assert(kKadeBlockBytes == jframework::kKadeBlockSize && kKadeRecordCount == jframework::kKadeEntryCount);

namespace {

// Where the id's records begin: after the name's 256.
constexpr int32 kIdRecords = 256;
constexpr int32 kIdBytes = 4;

}  // namespace

int32 KadeChunkToCommands(int32 c, const char8* name, std::span<const uint8, kKadeBlockBytes> block,
                          std::span<parmbank::MorphTableEntry, kKadeRecordCount> records)
{
    if (c < 0 || c > kKadeMaxStripChannel) return kInvalidArgument;
    parmbank::MorphTableEntry table[kKadeRecordCount];
    const int32 decoded = jframework::JT4RParameterStorage::decodeKadeBlock(name ? name : "", block.data(), kKadeBlockBytes, c, table);
    if (decoded == jframework::kKadeBadTag) return kKadeOtherTag;
    if (decoded != jframework::kKadeOk) return kInvalidArgument;
    // The id is text: the bytes after its first zero count as 0.
    bool ended = false;
    for (int32 j = 0; j < kIdBytes; ++j) {
        ended = ended || table[kIdRecords + j].value == 0;
        if (ended) table[kIdRecords + j].value = 0;
    }
    std::copy(std::begin(table), std::end(table), records.begin());
    return kResultOk;
}

}  // namespace Quellmark
