// jmframework_render: opens a registered editor in the framework's test host on a window of a
// private simulated machine (manual clock), runs its idle ticks, optionally plays a script of
// synthetic input and menu answers, and writes the window as a PNG for a person to look at.
//
//   jmframework_render <editor> [--dir DIR]                  every scene of the editor, as
//                                                            DIR/<editor>_<scene>.png
//   jmframework_render <editor> --script FILE [--out FILE]   one picture after the script
//   jmframework_render --list                                the registered editors
//
// The window stays hidden unless a script is played (synthetic input reaches visible windows
// only).
#include <QString>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "jframework/testing/testing_host.h"
#include "jframework/testing/testing_script.h"
#include "jmgdiplus/testing.h"
#include "jmwin32/testing.h"
#include "render_editors.h"
#include "sim/clock.h"
#include "sim/machine.h"
#include "sim/process.h"

namespace {

using namespace JFRAMEWORK_NAMESPACE;

int usage()
{
    std::fprintf(stderr,
                 "usage: jmframework_render <editor> [--dir DIR]\n"
                 "       jmframework_render <editor> --script FILE [--out FILE.png]\n"
                 "       jmframework_render --list\n");
    return 2;
}

// Whether a script has steps other than idle ticks and comments.
bool hasInput(const std::string& script)
{
    std::istringstream lines(script);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string verb;
        words >> verb;
        if (!verb.empty() && verb[0] != '#' && verb != "tick") return true;
    }
    return false;
}

// Opens a new instance's editor, plays the script and writes the picture; false on any failure.
bool renderPicture(sim::Machine& machine, const render::Editor& entry, const std::string& script, bool visible, const std::string& out)
{
    std::unique_ptr<render::Instance> instance = entry.make();
    testing::TestEditorHost host;
    host.effect = instance->effect();
    JGuiEditor* editor = instance->createEditor(&host);
    jmwin32::testing::resetInput();
    if (!editor || !host.open(editor, 0, 0, visible)) {
        std::fprintf(stderr, "%s: the editor does not open\n", entry.name);
        return false;
    }
    instance->prepare();
    const auto advance = [&machine](int ms) { machine.clock().advance(static_cast<std::int64_t>(ms) * 1000000); };
    std::string error;
    if (!testing::playScript(host, script, advance, &error)) {
        std::fprintf(stderr, "%s: cannot play the script line \"%s\"\n", entry.name, error.c_str());
        return false;
    }
    host.pump();
    const bool saved = jmgdiplus::testing::saveWindowPng(host.window(), QString::fromStdString(out));
    if (!saved) std::fprintf(stderr, "%s: cannot write %s\n", entry.name, out.c_str());
    else std::printf("%s\n", out.c_str());
    host.close();
    return saved;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) return usage();
    if (std::strcmp(argv[1], "--list") == 0) {
        for (const render::Editor& e : render::editors()) std::printf("%s\n", e.name);
        return 0;
    }
    const render::Editor* entry = nullptr;
    for (const render::Editor& e : render::editors())
        if (std::strcmp(e.name, argv[1]) == 0) entry = &e;
    if (!entry) {
        std::fprintf(stderr, "jmframework_render: no editor \"%s\" (--list names them)\n", argv[1]);
        return 2;
    }
    std::string dir = ".", scriptFile, out;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) return usage();
        if (a == "--dir") dir = argv[++i];
        else if (a == "--script") scriptFile = argv[++i];
        else if (a == "--out") out = argv[++i];
        else return usage();
    }

    sim::Machine::Options options;
    options.manualClock = true;
    sim::Machine machine(options);
    sim::ProcessScope scope(machine.createProcess(u"jmframework_render.exe"));
    // A first press within the double-click time of tick 0 would count as a double click.
    machine.clock().advance(std::int64_t(1000) * 1000000);

    if (!scriptFile.empty()) {
        std::ifstream in(scriptFile);
        if (!in) {
            std::fprintf(stderr, "jmframework_render: cannot read %s\n", scriptFile.c_str());
            return 1;
        }
        std::stringstream text;
        text << in.rdbuf();
        return renderPicture(machine, *entry, text.str(), hasInput(text.str()), out.empty() ? std::string(entry->name) + ".png" : out) ? 0
                                                                                                                                       : 1;
    }
    std::unique_ptr<render::Instance> probe = entry->make();
    bool ok = true;
    for (const render::Scene& scene : probe->scenes()) {
        ok =
            renderPicture(machine, *entry, scene.script, hasInput(scene.script), dir + "/" + entry->name + "_" + scene.name + ".png") && ok;
    }
    return ok ? 0 : 1;
}
