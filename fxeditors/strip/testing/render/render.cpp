// fxeditor_render DIR: the effect editors' channel-strip panel in its scenes (mono and stereo, at
// the unit's values and at an edited set, the preset browser open, a value's inline field open),
// each on a new panel bound to a simulated HT470DS on ParmBank in process, written as
// DIR/fx_strip_<scene>.png for a person to look at; the strip inside the plug-in's editor widget
// DaxVoxcellEditor, mono and stereo, on the same unit's strip 0 at its defaults, as
// DIR/fx_voxcell_<mono|stereo>.png (the widget draws the panel as the panel's own host does); then
// the room, plate and hall editors of the reverb editor plug-ins at their defaults (no memory) as
// DIR/fx_reverb_<room|plate|hall>.png. Runs offscreen.
#include <QCoreApplication>
#include <QDir>

#include <cstdio>

#include "fxreverb/reverb_editors.h"
#include "fxstrip/daxvoxcelleditor.h"
#include "fxstrip/testing/panel_program.h"
#include "fxstrip/testing/strip_scenes.h"
#include "jstrip/testing/kade_tree.h"
#include "parmbank/testing/unit_bed.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: fxeditor_render DIR\n");
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    fxstrip::testing::PanelProgram program(argc, argv, u"fxeditor_render.exe");
    if (!program.ready()) return 2;
    if (!QDir().mkpath(dir)) {
        std::fprintf(stderr, "fxeditor_render: cannot make %s\n", argv[1]);
        return 1;
    }
    // A few presets for the browser, in the machine's common documents folder.
    jstrip_fx::testing::KadeTree presets(program.machine(),
                                         {"Bass/Round", "Bass/Slap", "Clean", "Vocals/Air", "Vocals/Breath", "Vocals/Warm"});
    parmbank::testing::UnitBed bed(program.machine());
    IZuParmBank* bank = nullptr;
    if (!bed.ready() || bed.connectedParmBank("HT470DS", &bank) != S_OK) {
        std::fprintf(stderr, "fxeditor_render: the unit bed does not come up: %s\n", bed.error().c_str());
        return 1;
    }
    int rc = 0;
    for (const fxstrip::testing::StripScene& scene : fxstrip::testing::stripScenes()) {
        const QString path = dir + QStringLiteral("/fx_strip_") + QString::fromLatin1(scene.name) + QStringLiteral(".png");
        const QImage picture = fxstrip::testing::renderScene(bed, bank, scene);
        if (picture.isNull() || !picture.save(path)) {
            std::fprintf(stderr, "fxeditor_render: %s: no picture written\n", scene.name);
            rc = 1;
            continue;
        }
        std::printf("%s\n", qPrintable(path));
    }
    // The strip in the plug-in's widget on strip 0, which the last scene left at the unit's defaults;
    // the values it reads and the meters' words arrive as posted events while the clock moves.
    for (const bool stereo : {false, true}) {
        const char* name = stereo ? "stereo" : "mono";
        const QString path = dir + QStringLiteral("/fx_voxcell_") + QString::fromLatin1(name) + QStringLiteral(".png");
        DaxVoxcellEditor editor;
        editor.setStereoMode(stereo ? 1 : 0);
        bed.run([&] {
            editor.setParmBank(bank);
            editor.setChannel(0);
        });
        editor.show();
        for (int i = 0; i < 100; ++i) {
            bed.step();
            QCoreApplication::sendPostedEvents();
        }
        if (!editor.grab().toImage().convertToFormat(QImage::Format_ARGB32).save(path)) {
            std::fprintf(stderr, "fxeditor_render: voxcell %s: no picture written\n", name);
            rc = 1;
        } else {
            std::printf("%s\n", qPrintable(path));
        }
        editor.hide();
    }
    // The reverb editors, as the mixer's reverb window shows them before a memory is bound.
    const auto reverb = [&](DaxReverbEditor&& editor, const char* name) {
        const QString path = dir + QStringLiteral("/fx_reverb_") + QString::fromLatin1(name) + QStringLiteral(".png");
        if (!editor.grab().toImage().save(path)) {
            std::fprintf(stderr, "fxeditor_render: reverb %s: no picture written\n", name);
            rc = 1;
            return;
        }
        std::printf("%s\n", qPrintable(path));
    };
    reverb(DaxReverbRoomEditor(nullptr), "room");
    reverb(DaxReverbPlateEditor(nullptr), "plate");
    reverb(DaxReverbHallEditor(nullptr), "hall");
    bed.run([bank] {
        (void)bank->Disconnect();  // the bed goes down with the program
        bank->Release();
    });
    return rc;
}
