// Fuzz target: the scene-file reader and the unit-section reader on arbitrary text. The first byte
// chooses the reader (even: a scene file into the unit list, odd with bit 1 clear: a scene file
// into the import list, else: the unit's settings section, the reader standing on its first start
// element as the editor hands it over). Whatever the text, only the 22 slots of each list change,
// each within the size of one scene blob, and nothing crashes, hangs or leaks.
// Seeds: editor/mixer/tests/scenes (build with -DJM_FUZZ=ON; run with a copy of them as corpus).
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
    const QByteArray text(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    QXmlStreamReader reader(text);
    if ((data[0] & 1) == 0 || (data[0] & 2) == 0) {
        scenes.importMode = (data[0] & 1) != 0;
        (void)scenes.readSceneDocument(reader);
    } else {
        while (!reader.atEnd() && !reader.isStartElement()) reader.readNext();
        (void)scenes.readSettings(reader);
    }
    check(scenes);
    bank->clearLogs();
    return 0;
}
