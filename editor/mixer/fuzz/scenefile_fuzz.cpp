// Fuzz target: the scene-file reader and the unit-section reader on arbitrary text. A first byte of
// 1 reads the rest as a scene file into the import list, 2 as the unit's settings section (the
// reader standing on its first start element, as the editor hands it over); any other input is a
// scene file read into the unit list. Whatever the text, only the 22 slots of each list change,
// each within the size of one scene blob, every scene taken holds a scene blob the memory can load
// and settings within their ranges, and nothing crashes, hangs or leaks. Then every taken scene is
// recalled on the recording memory of a connected unit: a scene dump that goes out is always a
// blob the memory loads, so nothing of a refused image reaches the unit.
// Seeds: the files of editor/mixer/tests/scenes (build with -DJM_FUZZ=ON; run with a copy of them
// as the corpus).
#include <QXmlStreamReader>

#include <cstddef>
#include <cstdint>

#include "parmbank/testing/recording_bank.h"
#include "mixer/mutesolo.h"
#include "mixer/scenememory.h"
#include "parmbank/chunk.h"
#include "parmbank/param_table.h"

namespace {

bool inRange(int value, quint16 paramId)
{
    const parmbank::ParmDescriptor* d = parmbank::Descriptor(paramId);
    return value == -1 || (d && value >= d->minimum && value <= d->maximum);
}

void check(const SceneMemory& scenes)
{
    if (scenes.currentScene < 0 || scenes.currentScene >= SceneMemory::kSlotCount) __builtin_trap();
    for (SceneMemory::List list : {SceneMemory::UnitList, SceneMemory::ImportList}) {
        for (int slot = 0; slot < SceneMemory::kSlotCount; ++slot) {
            const SceneEntry& e = scenes.entry(slot, list);
            if (e.index != slot || e.size < 0 || e.size > SceneMemory::kMaxImageSize || e.image.size() != e.size) __builtin_trap();
            if (!e.matrix.isEmpty() && (e.matrix.size() != 220 || e.matrixChannels != 22 || e.matrixOutputs != 10)) __builtin_trap();
            if (e.isEmpty()) continue;
            if (!SceneMemory::isSceneImage(e.image)) __builtin_trap();  // a damaged image was taken
            if (!inRange(e.digitalIoSetting, parmbank::SysDioPatchMode) || !inRange(e.stripPatch, parmbank::SysCompEqPatchMode) ||
                !inRange(e.extFxMode, parmbank::SysExtFxMode))
                __builtin_trap();  // a setting that would reconfigure the unit
        }
    }
}

// Every scene dump that went out is a blob the memory loads.
void checkSent(const parmbank::testing::RecordingParmBank& bank)
{
    for (const auto& c : bank.commands()) {
        if (c.kind != parmbank::ModelCommandKind::SceneDump) continue;
        if (!parmbank::Ok(parmbank::CheckBlob(c.data.data(), c.data.size(), parmbank::kSceneBlobName))) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    parmbank::testing::RecordingParmBank memory;  // one per input: a recall changes it
    memory.setHeldByTest(true);
    if (memory.Open(1, 0) != S_OK) __builtin_trap();
    parmbank::testing::RecordingParmBank* bank = &memory;
    MuteSolo muteSolo(nullptr, bank);
    SceneMemory scenes(bank, nullptr, 0, &muteSolo);
    const int mode = data[0] == 1 || data[0] == 2 ? data[0] : 0;
    const size_t skip = mode ? 1 : 0;
    const QByteArray text(reinterpret_cast<const char*>(data + skip), static_cast<qsizetype>(size - skip));
    QXmlStreamReader reader(text);
    if (mode != 2) {
        scenes.importMode = mode == 1;
        (void)scenes.readSceneDocument(reader);
    } else {
        while (!reader.atEnd() && !reader.isStartElement()) reader.readNext();
        (void)scenes.readSettings(reader);
    }
    check(scenes);
    checkSent(memory);  // the unit section's current data, recalled at once on a connected unit
    for (int slot = SceneMemory::kFirstUserSlot; slot < SceneMemory::kSlotCount; ++slot) {
        if (scenes.isEmpty(slot)) continue;
        memory.clearLogs();
        if (!scenes.recallScene(slot, false)) __builtin_trap();  // a scene that was taken recalls
        checkSent(memory);
    }
    return 0;
}
