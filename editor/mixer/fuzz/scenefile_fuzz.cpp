// Fuzz target: the scene-file reader and the unit-section reader on arbitrary text. A first byte of
// 1 reads the rest as a scene file into the import list, 2 as the unit's settings section (the
// reader standing on its first start element, as the editor hands it over); any other input is a
// scene file read into the unit list. Whatever the text, only the 22 slots of each list change,
// each within the size of one scene blob, and nothing crashes, hangs or leaks.
// Seeds: the files of editor/mixer/tests/scenes (build with -DJM_FUZZ=ON; run with a copy of them
// as the corpus).
#include <QXmlStreamReader>

#include <cstddef>
#include <cstdint>

#include "editor/testing/parmbank.h"
#include "mixer/mutesolo.h"
#include "mixer/scenememory.h"

namespace {

void check(const SceneMemory& scenes)
{
    if (scenes.currentScene < 0 || scenes.currentScene >= SceneMemory::kSlotCount) __builtin_trap();
    for (SceneMemory::List list : {SceneMemory::UnitList, SceneMemory::ImportList}) {
        for (int slot = 0; slot < SceneMemory::kSlotCount; ++slot) {
            const SceneEntry& e = scenes.entry(slot, list);
            if (e.index != slot || e.size < 0 || e.size > SceneMemory::kMaxImageSize || e.image.size() != e.size) __builtin_trap();
            if (!e.matrix.isEmpty() && (e.matrix.size() != 220 || e.matrixChannels != 22 || e.matrixOutputs != 10)) __builtin_trap();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    static editor::testing::RecordingParmBank* bank = [] {
        auto* b = new editor::testing::RecordingParmBank;
        b->setHeldByTest(true);
        return b;
    }();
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
    bank->clearLogs();
    return 0;
}
