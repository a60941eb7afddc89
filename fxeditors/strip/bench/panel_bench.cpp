// The effect editors' channel-strip panel on the T4R layer: a full repaint of the panel (the
// editor's redraw onto a new onscreen surface of the panel's size; target: median under 4 ms)
// beside the floor of the same surface's making, fill and copy of the panel's back picture,
// measured in turns in the same run (median, 99th percentile and maximum). Stereo, on the
// storage's own tables (no unit). Run it on the offscreen platform in a Release build.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fxstrip/testing/panel_program.h"
#include "fxstrip/testing/strip_panel.h"
#include "jframework/gui_canvas.h"
#include "jmbase/bench.h"
#include "jstrip/strip_pictures.h"

int main(int argc, char** argv)
{
    using namespace jframework_fx;
    fxstrip::testing::PanelProgram program(argc, argv, u"fxstrip_panel_bench.exe");
    if (!program.ready()) return 2;
    int rc = 0;
    {
        fxstrip::testing::StripPanel panel(nullptr, 0, true);
        if (!panel.open()) {
            std::fprintf(stderr, "fxstrip_panel_bench: the panel does not open\n");
            return 1;
        }
        jstrip_fx::JDAX_VoxcellEditor* editor = panel.editor();
        JBitmap* back = editor->getBitmap(jstrip_fx::pictureKey(jstrip_fx::kPictureBack));
        if (!back || back->getWidth() != jstrip_fx::kPanelWidth) {
            std::fprintf(stderr, "fxstrip_panel_bench: the panel's pictures are missing\n");
            return 1;
        }
        const JRect all{0, 0, jstrip_fx::kPanelWidth, jstrip_fx::kPanelHeight};
        const auto repaint = [&] {
            fxstrip::JT4ROnscreenCanvasImp imp(all);
            JOnscreenCanvas canvas(&imp);
            editor->redraw(&canvas, 0);
        };
        const auto floor = [&] {
            fxstrip::JT4ROnscreenCanvasImp imp(all);
            JOnscreenCanvas canvas(&imp);
            JCanvasStateSt state(&canvas);
            canvas.setColor({0, 0, 0}, 255);
            canvas.fillRect(all);
            canvas.drawBitmap(back, all, {0, 0});
        };
        for (int i = 0; i < 50; ++i) {  // warm-up: glyph caches, pixmap pools
            repaint();
            floor();
        }
        const int rounds = argc > 1 ? std::atoi(argv[1]) : 2000;
        std::vector<double> drawn, floors;
        for (int i = 0; i < rounds; ++i) {
            drawn.push_back(jmbase::testing::timeMicroseconds(repaint));
            floors.push_back(jmbase::testing::timeMicroseconds(floor));
        }
        jmbase::testing::printLatency("full repaint of the panel (stereo, 560 x 315)", jmbase::testing::latencyFigures(drawn),
                                      jmbase::testing::latencyFigures(floors));
        rc = jmbase::testing::latencyFigures(drawn).median < 4000.0 ? 0 : 3;
    }
    return rc;
}
