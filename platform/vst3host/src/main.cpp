// vst3host: the stand-in VST3 host as a program.
//   vst3host list [FOLDER|MODULE ...]
//   vst3host info MODULE [--class NAME]
//   vst3host process IN.wav OUT.wav --plugin NAME [--module PATH ...] [--preset FILE] [--block N] [--param ID=VALUE ...]
//                    [--in-place] [--params-out FILE.csv]
//                    [--bind UNIQUEID:CHANNEL]
//   vst3host editor NAME [--module PATH ...] [--script FILE] [--screenshot FILE.png] [--idle MS] [--preset FILE]
//                   [--print-edits] [--bind UNIQUEID:CHANNEL]
//   vst3host preset save NAME FILE [--module PATH ...] [--param ID=VALUE ...]
//   vst3host preset show FILE
//   vst3host --extension MODULE project STEP ...   steps: new, save FILE, open FILE, close (the
//                   host's projects, as the co-brand host runs them with the extension)
// Before any command: --extension MODULE (a path, or a bare name found in bin/extensions beside
// this program) runs a host extension as the co-brand host does, its device detector made at the
// start and its IO module when the device integration starts, both initialised with the host
// context and ended at the exit; its classes join every command's class manager and list.
// --prefs FILE keeps the host's preferences in FILE; --product NAME and --product-version TEXT
// name the host (default "Trevia 4", "Trevia 4 4.5.0").
// --watch (with --extension) runs the host's idle loop after the command (or alone) and prints
// once a second what the host sees: its mixer tree, the audio ports and their hidden flags, the
// master driver, the registered hardware devices and the extension's host calls since the last
// print; --watch-for SECONDS ends it (without it, an interrupt does). --at SECONDS:STEP (repeatable)
// changes the mixer as the host's user would when that second's print is due: "track NAME=BUS" adds
// a stereo track fed from the input bus, "select NAME" selects the track, "pane CHANNEL NAME=VALUE"
// sets a value of the input channel's pane, "project save FILE" saves the current project as the
// project command's save does; "script TEMPLATE FILE" plays an input script (as
// editor's --script) in the newest open pane window of that template, "screenshot TEMPLATE FILE"
// writes its picture; these three wait, from their second on, for the pane or the window, in their
// order. The extension's embedded panes come from the plug-ins of the build's folder.
// --pane PATH[=VALUE] (repeatable) opens the hardware device's editor as soon as the extension
// registers the device, sets each PATH=VALUE once as the user turns that control, and shows every
// PATH's value in each print ("hardware0/phonesLevel0": the sub-controllers and the value's name).
//   vst3host --extension MODULE hardware [--set PATH=VALUE ...] [--show PATH ...] [--screenshot FILE.png]
//                   [--wait MS] [--idle MS]
// opens the hardware pane as the co-brand host's user does (see hardware() below) and prints what
// the host made of its template: the names the controllers do not answer.
// --setup FILE is the host's audio set-up (default: vst3host-data/default-setup.txt beside this
// program). --language XX is the host's language (two letters, default "us"); --answer first|second and
// --do-not-ask answer the host's questions (the first button, the box not ticked, unless said).
// Modules are looked for in the build's bin/vst3 folder (beside this program) unless named; every
// module named and every module of that folder serve the plug-in's host context as the classes of
// its class manager. A bad argument prints a message and ends with exit code 1, as does every
// failure.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <objbase.h>

#include <fstream>
#include <sstream>

#include "jmgdiplus/pictures.h"
#include "jmwav/wav.h"
#include "jmwin32/testing.h"
#include "parmbank/izuparmbank.h"
#include "quellmark/jemora.h"
#include "vst3host/classes.h"
#include "vst3host/editorhost.h"
#include "vst3host/engine.h"
#include "vst3host/host.h"
#include "vst3host/integration.h"
#include "vst3host/module.h"
#include "vst3host/presets.h"
#include "vst3host/render.h"

#include <QGuiApplication>

#include "qtwin/fonts.h"

namespace {

using namespace Quellmark;
using namespace Quellmark::Vst;

constexpr TUID kNoClass = {};
constexpr const char8* kEditor = "editor";
// The framework's matrix menus number their items' commands from here.
constexpr UINT kMenuCommandBase = 20000;

int usage(const char* what = nullptr)
{
    if (what) std::fprintf(stderr, "vst3host: %s\n", what);
    std::fprintf(stderr,
                 "usage: vst3host list [FOLDER|MODULE ...]\n"
                 "       vst3host info MODULE [--class NAME]\n"
                 "       vst3host process IN.wav OUT.wav --plugin NAME [--module PATH ...] [--preset FILE] [--block N]\n"
                 "                        [--param ID=VALUE ...] [--in-place] [--params-out FILE.csv] [--bind UNIQUEID:CHANNEL]\n"
                 "       vst3host editor NAME [--module PATH ...] [--script FILE] [--screenshot FILE.png] [--idle MS]\n"
                 "                       [--preset FILE] [--print-edits] [--bind UNIQUEID:CHANNEL]\n"
                 "       vst3host preset save NAME FILE [--module PATH ...] [--param ID=VALUE ...]\n"
                 "       vst3host preset show FILE\n"
                 "       vst3host --extension MODULE [--watch [--watch-for SECONDS] [--at SECONDS:STEP ...] [--pane PATH[=VALUE] ...]] "
                 "[COMMAND ...]\n"
                 "       steps: track NAME=BUS, select NAME, pane CHANNEL NAME=VALUE, project save FILE,\n"
                 "              script TEMPLATE FILE, screenshot TEMPLATE FILE\n"
                 "       vst3host --extension MODULE hardware [--set PATH=VALUE ...] [--show PATH ...] [--screenshot FILE.png] [--wait MS] "
                 "[--idle MS]\n"
                 "options before any command: --extension MODULE, --prefs FILE, --product NAME, --product-version TEXT,\n"
                 "                            --language XX, --answer first|second, --do-not-ask, --setup FILE\n");
    return 1;
}

int failure(const std::string& what)
{
    std::fprintf(stderr, "vst3host: %s\n", what.c_str());
    return 1;
}

// The build's module folder: bin/vst3 beside this program.
std::string defaultFolder()
{
    char path[4096] = {};
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string dir = n > 0 && n < sizeof path ? std::string(path, n) : std::string(".");
    const auto slash = dir.rfind('/');
    dir = slash == std::string::npos ? std::string(".") : dir.substr(0, slash);
    return dir + "/vst3";
}

// The extension the run carries (empty: none).
std::string gExtensionPath;
// The extension's host while one runs.
vst3host::ExtensionHost* gHost = nullptr;

// A bare extension name is the module of that name in bin/extensions beside this program.
std::string extensionPath(const std::string& name)
{
    if (name.find('/') != std::string::npos || name.find(".vst3") != std::string::npos) return name;
    const std::string folder = defaultFolder();
    return folder.substr(0, folder.size() - 4) + "extensions/" + name + ".vst3";
}

bool isFolder(const std::string& path)
{
    std::error_code e;
    return std::filesystem::is_directory(path, e);
}

std::string flagsText(uint32 flags)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", flags);
    return text;
}

std::string cardinalityText(int32 c)
{
    return c == PClassInfo::kManyInstances ? std::string("many") : std::to_string(c);
}

bool parseParam(const std::string& text, std::pair<ParamID, ParamValue>& out)
{
    const auto eq = text.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == text.size()) return false;
    const std::string id = text.substr(0, eq), value = text.substr(eq + 1);
    char* end = nullptr;
    errno = 0;
    const unsigned long long n = std::strtoull(id.c_str(), &end, 0);
    if (errno || *end || id[0] == '-' || n > 0xFFFFFFFFull) return false;
    errno = 0;
    const double v = std::strtod(value.c_str(), &end);
    if (errno || *end || !(v >= 0.0 && v <= 1.0)) return false;
    out = {static_cast<ParamID>(n), v};
    return true;
}

// A decimal number from low to high, the whole text.
bool parseNumber(const std::string& text, long low, long high, int32& out)
{
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(text.c_str(), &end, 10);
    if (errno || *end || text.empty() || n < low || n > high) return false;
    out = static_cast<int32>(n);
    return true;
}

bool parseBlock(const std::string& text, int32& out)
{
    return parseNumber(text, 1, 65536, out);
}

// --- list and info --------------------------------------------------------------------------------

void printModule(const vst3host::Module& m)
{
    const PFactoryInfo& f = m.factoryInfo();
    std::printf("%s\n", m.path().c_str());
    std::printf("  factory: vendor \"%.64s\", url \"%.256s\", e-mail \"%.128s\", flags %s\n", f.vendor, f.url, f.email,
                flagsText(static_cast<uint32>(f.flags)).c_str());
    int index = 0;
    for (const vst3host::ClassInfo& c : m.classes()) {
        std::printf("  class %d: %s \"%s\"", index++, c.category.c_str(), c.name.c_str());
        if (c.extended)
            std::printf(", version %s, sub-categories \"%s\", flags %s", c.version.c_str(), c.subCategories.c_str(),
                        flagsText(c.classFlags).c_str());
        std::printf(", cardinality %s, id %s\n", cardinalityText(c.cardinality).c_str(), vst3host::uidText(c.cid).c_str());
    }
}

int list(int argc, char** argv)
{
    std::vector<std::string> paths;
    for (int i = 2; i < argc; ++i) paths.push_back(argv[i]);
    if (!gExtensionPath.empty()) paths.push_back(gExtensionPath);
    if (paths.empty()) paths.push_back(defaultFolder());
    int result = 0;
    for (const std::string& p : paths) {
        std::vector<std::string> modules;
        if (isFolder(p)) {
            modules = vst3host::findModules(p);
            if (modules.empty()) std::printf("%s: no modules\n", p.c_str());
        } else {
            modules.push_back(p);
        }
        for (const std::string& file : modules) {
            std::string error;
            auto m = vst3host::Module::load(file, &error);
            if (!m) {
                result = failure(file + ": " + error);
                continue;
            }
            printModule(*m);
        }
    }
    return result;
}

const vst3host::ClassInfo* processorClass(const vst3host::Module& m, const std::string& name)
{
    if (!name.empty()) return m.findClass(name, kVstAudioEffectClass);
    for (const vst3host::ClassInfo& c : m.classes())
        if (c.category == kVstAudioEffectClass) return &c;
    return nullptr;
}

const char* mediaText(MediaType t)
{
    return t == kAudio ? "audio" : t == kEvent ? "event" : "other";
}

int info(int argc, char** argv)
{
    if (argc < 3) return usage();
    const std::string path = argv[2];
    std::string name;
    for (int i = 3; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--class" && i + 1 < argc) name = argv[++i];
        else return usage(("unknown argument " + a).c_str());
    }
    std::string error;
    vst3host::ClassManager classes;
    if (!classes.addModule(path, &error)) return failure(path + ": " + error);
    const vst3host::Module* m = classes.modules().front().get();
    if (!gExtensionPath.empty() && !classes.addModule(gExtensionPath, &error)) return failure(gExtensionPath + ": " + error);
    (void)classes.addFolder(defaultFolder());  // the folder's classes serve the plug-in; one that does not load is left out
    const vst3host::ClassInfo* c = processorClass(*m, name);
    if (!c) return failure(path + ": no audio module class" + (name.empty() ? std::string() : " \"" + name + "\""));
    auto plugin = vst3host::Plugin::create(*m, *c, &error, &classes);
    if (!plugin) return failure(path + ": " + error);
    std::printf("class \"%s\", id %s\n", c->name.c_str(), vst3host::uidText(c->cid).c_str());
    const bool named = !iidEqual(plugin->controllerClassId(), kNoClass);
    std::printf("controller: %s\n", named ? vst3host::uidText(plugin->controllerClassId()).c_str() : "the processor itself");
    std::printf("buses:\n");
    for (MediaType t : {kAudio, kEvent})
        for (BusDirection d : {kInput, kOutput}) {
            int index = 0;
            for (const auto& b : plugin->buses(t, d))
                std::printf("  %s %s %d: \"%s\", %d channel(s), %s%s\n", mediaText(t), d == kInput ? "input" : "output", index++,
                            b.name.c_str(), b.channelCount, b.busType == kMain ? "main" : "auxiliary",
                            (b.flags & BusInfo::kDefaultActive) ? ", default active" : "");
        }
    std::printf("parameters:\n");
    for (const auto& p : plugin->parameters())
        std::printf("  %u: \"%s\", units \"%s\", steps %d, default %.6g, flags %s\n", p.id, p.title.c_str(), p.units.c_str(), p.stepCount,
                    p.defaultValue, flagsText(static_cast<uint32>(p.flags)).c_str());
    std::printf("latency: %u samples, tail: %u samples\n", plugin->processor()->getLatencySamples(), plugin->processor()->getTailSamples());
    return 0;
}

// --- process and presets --------------------------------------------------------------------------

// The host's modules and the plug-in a command runs: every module named with --module (in their
// order) and every module of the build's folder, all of them the class manager's; the plug-in is
// the audio module class of that name in the named modules, or in the folder's when none is named.
struct Host {
    vst3host::ClassManager classes;
    const vst3host::Module* module = nullptr;
    const vst3host::ClassInfo* cls = nullptr;
};

bool loadHost(const std::vector<std::string>& modulePaths, const std::string& name, Host& host, std::string& error)
{
    for (const std::string& path : modulePaths)
        if (!host.classes.addModule(path, &error)) {
            error = path + ": " + error;
            return false;
        }
    // The extension's classes come before the folder's: its service getter is the one the
    // plug-ins find (a test module of the folder may carry the same class id).
    if (!gExtensionPath.empty() && !host.classes.addModule(gExtensionPath, &error)) {
        error = gExtensionPath + ": " + error;
        return false;
    }
    // A module of the folder that does not load is neither a plug-in nor a class of this run.
    (void)host.classes.addFolder(defaultFolder());
    std::string where;
    for (const std::string& path : modulePaths) where += (where.empty() ? "" : ", ") + path;
    if (where.empty()) where = defaultFolder();
    for (const auto& m : host.classes.modules()) {
        const bool named = std::find(modulePaths.begin(), modulePaths.end(), m->path()) != modulePaths.end();
        if (named != !modulePaths.empty()) continue;
        if ((host.cls = processorClass(*m, name))) {
            host.module = m.get();
            return true;
        }
    }
    error = "no plug-in \"" + name + "\" in " + where;
    return false;
}

bool loadPreset(vst3host::Plugin& plugin, const std::string& file, std::string& error)
{
    std::vector<std::uint8_t> bytes;
    vst3host::Preset preset;
    if (!vst3host::readPresetFile(file, bytes, &error) || !vst3host::readPreset(bytes.data(), bytes.size(), preset, &error)) {
        error = file + ": " + error;
        return false;
    }
    if (!iidEqual(preset.classId, plugin.processorClass().cid)) {
        error = file + ": a preset of class " + preset.classIdText + ", not of " + plugin.processorClass().name;
        return false;
    }
    const vst3host::PresetChunk* comp = preset.find("Comp");
    if (!comp) {
        error = file + ": no \"Comp\" chunk";
        return false;
    }
    if (plugin.loadComponentState(vst3host::chunkBytes(bytes.data(), *comp)) != kResultOk) {
        error = file + ": the plug-in refused the preset's state";
        return false;
    }
    return true;
}

// --bind: the unit's parameter memory for the plug-in, as the host extension's external-effect
// manager gives it (a ParmBank object made by class id, Initialize(1, 0, 0), Connect with the
// unit's unique id, then IJemoraPlugin::connectParmBank on the channel and setActive(true)); let go
// at the end.
struct Binding {
    std::uint64_t uniqueId = 0;
    int32 channel = 0;
    bool wanted = false;
    IZuParmBank* bank = nullptr;
    ~Binding()
    {
        if (!bank) return;
        (void)bank->Disconnect();  // the run is over either way
        bank->Release();
    }
};

// UNIQUEID:CHANNEL, the id in decimal or 0x hexadecimal (as simctl status prints it), the channel
// 0 to 31.
bool parseBind(const std::string& text, Binding& out)
{
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
    const std::string id = text.substr(0, colon), channel = text.substr(colon + 1);
    char* end = nullptr;
    errno = 0;
    const unsigned long long n = std::strtoull(id.c_str(), &end, 0);
    if (errno || *end || id[0] == '-') return false;
    errno = 0;
    const long c = std::strtol(channel.c_str(), &end, 10);
    if (errno || *end || c < 0 || c > 31) return false;
    out.uniqueId = n;
    out.channel = static_cast<int32>(c);
    out.wanted = true;
    return true;
}

bool bindUnit(vst3host::Plugin& plugin, Binding& binding, std::string& error)
{
    if (!binding.wanted) return true;
    void* p = nullptr;
    if (plugin.component()->queryInterface(IJemoraPlugin::iid, &p) != kResultOk || !p) {
        error = "the plug-in is not bound to units (no IJemoraPlugin)";
        return false;
    }
    auto* jemora = static_cast<IJemoraPlugin*>(p);
    IZuParmBank* bank = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_ParmBank, nullptr, CLSCTX_INPROC_SERVER, IID_IZuParmBank, reinterpret_cast<void**>(&bank));
    if (SUCCEEDED(hr) && bank) hr = bank->Initialize(1, 0, 0);
    if (SUCCEEDED(hr) && bank) hr = bank->Connect(static_cast<UINT32>(binding.uniqueId), static_cast<UINT32>(binding.uniqueId >> 32));
    if (FAILED(hr) || !bank) {
        if (bank) bank->Release();
        jemora->release();
        // A unit's editor port takes one client: the memory cannot connect to a unit that is
        // missing or whose port another client holds (HTEditor, or the extension's IO module of
        // this very run).
        char text[192];
        std::snprintf(text, sizeof text, "no unit 0x%016" PRIX64 " to bind, or its editor port is held by another client%s (0x%08X)",
                      binding.uniqueId, gHost ? " (the extension's IO module holds every unit's)" : "", static_cast<unsigned>(hr));
        error = text;
        return false;
    }
    binding.bank = bank;
    tresult r = jemora->connectParmBank(bank, binding.channel, 0);
    // Bound, the plug-in follows the unit (its editor leaves the inactive state).
    if (r == kResultOk) r = jemora->setActive(true);
    jemora->release();
    if (r != kResultOk) {
        error = "the plug-in refused the unit's memory";
        return false;
    }
    return true;
}

int process(int argc, char** argv)
{
    if (argc < 4) return usage();
    const std::string inFile = argv[2], outFile = argv[3];
    std::string name, presetFile, csvFile;
    std::vector<std::string> modulePaths;
    vst3host::ProcessOptions options;
    Binding binding;
    for (int i = 4; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        std::pair<ParamID, ParamValue> param;
        if (a == "--plugin" && more) name = argv[++i];
        else if (a == "--module" && more) modulePaths.push_back(argv[++i]);
        else if (a == "--preset" && more) presetFile = argv[++i];
        else if (a == "--params-out" && more) csvFile = argv[++i];
        else if (a == "--in-place") options.inPlace = true;
        else if (a == "--bind" && more) {
            if (!parseBind(argv[++i], binding))
                return usage("--bind is UNIQUEID:CHANNEL (the id as simctl status prints it, the channel 0 to 31)");
        } else if (a == "--block" && more) {
            if (!parseBlock(argv[++i], options.blockSize)) return usage("the block size must be a number from 1 to 65536");
        } else if (a == "--param" && more) {
            if (!parseParam(argv[++i], param)) return usage("a parameter is ID=VALUE with a normalised value from 0 to 1");
            options.parameters.push_back(param);
        } else {
            return usage(("unknown argument " + a).c_str());
        }
    }
    if (name.empty()) return usage("process needs --plugin NAME");
    jmwav::Audio in;
    std::string error;
    if (!jmwav::readFile(inFile, in, &error)) return failure(inFile + ": " + error);
    if (in.cutShort)
        std::fprintf(stderr, "vst3host: %s: the data chunk is cut short; processing the %zu frames there\n", inFile.c_str(), in.frames());
    Host host;
    if (!loadHost(modulePaths, name, host, error)) return failure(error);
    auto plugin = vst3host::Plugin::create(*host.module, *host.cls, &error, &host.classes);
    if (!plugin) return failure(error);
    if (!bindUnit(*plugin, binding, error)) return failure(error);
    if (!presetFile.empty() && !loadPreset(*plugin, presetFile, error)) return failure(error);
    jmwav::Audio out;
    vst3host::ProcessReport report;
    // The blocks on a processing thread of their own, the output changes to the controller here.
    vst3host::ProcessingThread engine(*plugin);
    if (!engine.runAudio(in, out, options, report, &error)) return failure(error);
    if (!jmwav::writeFile(outFile, out, &error)) return failure(outFile + ": " + error);
    if (!csvFile.empty()) {
        std::FILE* csv = std::fopen(csvFile.c_str(), "w");
        if (!csv) return failure(csvFile + ": " + std::strerror(errno));
        std::fprintf(csv, "block,id,offset,value\n");
        for (const auto& p : report.outputPoints) std::fprintf(csv, "%" PRIu64 ",%u,%d,%.17g\n", p.block, p.id, p.offset, p.value);
        if (std::fclose(csv) != 0) return failure(csvFile + ": cannot be written");
    }
    std::printf("%s: %" PRIu64 " frames of %u channel(s) at %u Hz (%s) in %" PRIu64 " blocks of %d through \"%s\"%s\n", outFile.c_str(),
                report.frames, in.channels, in.rate,
                in.format == jmwav::kFormatFloat ? "32-bit float" : (std::to_string(in.bits) + "-bit").c_str(), report.blocks,
                options.blockSize, name.c_str(), options.inPlace ? ", in place" : "");
    if (!csvFile.empty()) std::printf("%s: %zu output parameter points\n", csvFile.c_str(), report.outputPoints.size());
    return 0;
}

const char* editKind(vst3host::Edit::Kind k)
{
    switch (k) {
    case vst3host::Edit::Begin:
        return "begin";
    case vst3host::Edit::Perform:
        return "perform";
    case vst3host::Edit::End:
        return "end";
    default:
        return "restart";
    }
}

int editor(int argc, char** argv)
{
    if (argc < 3) return usage();
    const std::string name = argv[2];
    std::string scriptFile, pictureFile, presetFile;
    std::vector<std::string> modulePaths;
    int32 idle = 0;
    bool printEdits = false;
    Binding binding;
    for (int i = 3; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--module" && more) modulePaths.push_back(argv[++i]);
        else if (a == "--script" && more) scriptFile = argv[++i];
        else if (a == "--screenshot" && more) pictureFile = argv[++i];
        else if (a == "--preset" && more) presetFile = argv[++i];
        else if (a == "--print-edits") printEdits = true;
        else if (a == "--idle" && more) {
            if (!parseNumber(argv[++i], 0, 3600000, idle)) return usage("--idle is a number of milliseconds from 0 to 3600000");
        } else if (a == "--bind" && more) {
            if (!parseBind(argv[++i], binding))
                return usage("--bind is UNIQUEID:CHANNEL (the id as simctl status prints it, the channel 0 to 31)");
        } else {
            return usage(("unknown argument " + a).c_str());
        }
    }
    std::string script;
    if (!scriptFile.empty()) {
        std::ifstream in(scriptFile);
        if (!in) return failure(scriptFile + ": cannot be read");
        std::ostringstream text;
        text << in.rdbuf();
        script = text.str();
    }
    std::string error;
    Host host;
    if (!loadHost(modulePaths, name, host, error)) return failure(error);
    auto plugin = vst3host::Plugin::create(*host.module, *host.cls, &error, &host.classes);
    if (!plugin) return failure(error);
    if (!bindUnit(*plugin, binding, error)) return failure(error);
    if (!presetFile.empty() && !loadPreset(*plugin, presetFile, error)) return failure(error);
    IPlugView* view = plugin->controller()->createView(kEditor);
    if (!view) return failure("\"" + name + "\" has no editor");
    int result = 0;
    {
        vst3host::EditorWindow window(std::u16string(name.begin(), name.end()));
        const bool opened = window.open(view, &error);
        view->release();  // the window holds it while open
        if (!opened) return failure(name + ": " + error);
        // Silence through the plug-in on a processing thread while the editor is open, so that its
        // meters and output changes reach the controller as in a host.
        vst3host::ProcessingThread engine(*plugin);
        const auto outputs = plugin->buses(kAudio, kOutput);
        const int32 channels = !outputs.empty() && outputs.front().channelCount == 2 ? 2 : 1;
        if (!engine.startSilence(channels, 44100.0, 512, &error))
            std::fprintf(stderr, "vst3host: %s: the editor runs without processing: %s\n", name.c_str(), error.c_str());
        std::string bad;
        if (!script.empty() && !jmwin32::testing::playScript(window.window(), script, vst3host::runMessages, &bad, kMenuCommandBase))
            result = failure(scriptFile + ": this line cannot be played: " + bad);
        vst3host::runMessages(idle);
        if (!pictureFile.empty() && !jmgdiplus::writeWindowPng(window.window(), pictureFile.c_str()))
            result = failure(pictureFile + ": the window's picture cannot be written");
        engine.stop();
        window.close();
    }
    if (printEdits)
        for (const vst3host::Edit& e : plugin->handler().edits()) {
            if (e.kind == vst3host::Edit::Perform) std::printf("%s %u %.6f\n", editKind(e.kind), e.id, e.value);
            else std::printf("%s %u\n", editKind(e.kind), e.id);
        }
    // Timer messages posted before the editor's and the controller's timers stopped still name the
    // modules' code: they go before the modules unload.
    plugin.reset();
    vst3host::dispatchMessages();
    return result;
}

int presetSave(int argc, char** argv)
{
    if (argc < 5) return usage();
    const std::string name = argv[3], file = argv[4];
    std::vector<std::string> modulePaths;
    std::vector<std::pair<ParamID, ParamValue>> params;
    for (int i = 5; i < argc; ++i) {
        const std::string a = argv[i];
        std::pair<ParamID, ParamValue> param;
        if (a == "--module" && i + 1 < argc) modulePaths.push_back(argv[++i]);
        else if (a == "--param" && i + 1 < argc) {
            if (!parseParam(argv[++i], param)) return usage("a parameter is ID=VALUE with a normalised value from 0 to 1");
            params.push_back(param);
        } else {
            return usage(("unknown argument " + a).c_str());
        }
    }
    std::string error;
    Host host;
    if (!loadHost(modulePaths, name, host, error)) return failure(error);
    const vst3host::ClassInfo* cls = host.cls;
    auto plugin = vst3host::Plugin::create(*host.module, *cls, &error, &host.classes);
    if (!plugin) return failure(error);
    if (!params.empty()) {
        // The processor takes parameters in a block: one of no samples carries them.
        if (plugin->start(44100.0, 512) != kResultOk) return failure("the plug-in did not start processing");
        for (const auto& [id, value] : params) {
            (void)plugin->controller()->setParamNormalized(id, value);  // the processor's state decides the preset
            if (!plugin->inputChanges().add(id, 0, value)) return failure("too many parameters");
        }
        ProcessData data{kRealtime, kSample32, 0, 0, 0, nullptr, nullptr, &plugin->inputChanges(), nullptr, nullptr, nullptr, nullptr};
        if (plugin->process(data) != kResultOk) return failure("the plug-in's process failed");
        plugin->stop();
    }
    std::vector<std::uint8_t> component, controller;
    if (plugin->componentState(component) != kResultOk) return failure("the processor gave no state");
    if (plugin->controllerState(controller) != kResultOk) return failure("the controller gave no state");
    const auto bytes = vst3host::writePreset(cls->cid, component, controller);
    if (!vst3host::writePresetFile(file, bytes, &error)) return failure(file + ": " + error);
    std::printf("%s: preset of \"%s\" (%s), \"Comp\" %zu bytes%s\n", file.c_str(), name.c_str(), vst3host::uidText(cls->cid).c_str(),
                component.size(), controller.empty() ? "" : (", \"Cont\" " + std::to_string(controller.size()) + " bytes").c_str());
    return 0;
}

int presetShow(int argc, char** argv)
{
    if (argc != 4) return usage();
    const std::string file = argv[3];
    std::vector<std::uint8_t> bytes;
    vst3host::Preset preset;
    std::string error;
    if (!vst3host::readPresetFile(file, bytes, &error) || !vst3host::readPreset(bytes.data(), bytes.size(), preset, &error))
        return failure(file + ": " + error);
    std::string owner;
    for (const std::string& path : vst3host::findModules(defaultFolder())) {
        auto m = vst3host::Module::load(path);
        if (!m) continue;
        if (const vst3host::ClassInfo* c = m->findClass(preset.classId)) {
            owner = " (\"" + c->name + "\" in " + path + ")";
            break;
        }
    }
    std::printf("%s: preset version %d, class %s%s\n", file.c_str(), preset.version, preset.classIdText.c_str(), owner.c_str());
    std::printf("chunk list at %" PRId64 ", %zu chunk(s):\n", preset.listOffset, preset.chunks.size());
    for (const auto& c : preset.chunks) {
        std::printf("  \"%s\" at %" PRId64 ", %" PRId64 " bytes", c.id.c_str(), c.offset, c.size);
        const auto data = vst3host::chunkBytes(bytes.data(), c);
        for (std::size_t i = 0; i < data.size() && i < 32; ++i) std::printf("%s%02X", i ? " " : ": ", data[i]);
        std::printf("%s\n", data.size() > 32 ? " ..." : "");
    }
    return 0;
}

}  // namespace

// Ends the watch at an interrupt.
std::atomic<bool> gStopWatch{false};

// --- the hardware pane ---------------------------------------------------------------------------

// A value of the pane: PATH is the sub-controllers from the window's controller and the value's
// name ("hardware0/phonesLevel0").
Quellmark::IValue* paneValue(const vst3host::TemplateLoader::Window& w, const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    Quellmark::IPlugController* c = vst3host::subControllerAt(w.controller, slash == std::string::npos ? "" : path.substr(0, slash));
    Quellmark::IValue* v = nullptr;
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (!c || c->getValue(name.c_str(), &v) != Quellmark::kResultOk) return nullptr;
    return v;
}

// The last window the extension opened that is still open, or null.
vst3host::TemplateLoader::Window* openWindow(vst3host::ExtensionHost& host)
{
    auto& windows = host.integration().templates().windows();
    for (auto w = windows.rbegin(); w != windows.rend(); ++w)
        if ((*w)->controller && (*w)->opens > 0) return w->get();
    return nullptr;
}

// "PATH=VALUE" into its parts (VALUE a whole number); false when it is not one.
bool parsePaneSet(const std::string& text, std::string& path, long long& value)
{
    const std::size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == text.size()) return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtoll(text.c_str() + eq + 1, &end, 10);
    if (!end || *end || errno) return false;
    path = text.substr(0, eq);
    return true;
}

// The pane value's line: "PATH = N "text"", or "PATH: none".
std::string paneLine(const vst3host::TemplateLoader::Window* w, const std::string& path)
{
    Quellmark::IValue* v = w ? paneValue(*w, path) : nullptr;
    if (!v) return path + ": none";
    return path + " = " + std::to_string(v->getInt()) + " \"" + vst3host::shownText(v) + "\"";
}

// The pane's sets, as the user turns its controls: each "PATH=VALUE" refused or done.
bool setPaneValues(vst3host::TemplateLoader::Window* w, const std::vector<std::string>& sets)
{
    bool all = true;
    for (const std::string& s : sets) {
        std::string path;
        long long value = 0;
        Quellmark::IValue* v = w && parsePaneSet(s, path, value) ? paneValue(*w, path) : nullptr;
        if (v) (void)v->setInt(value);  // the host keeps the value in its range
        std::printf("set %s%s\n", s.c_str(), v ? "" : " refused");
        all = all && v;
    }
    return all;
}

// What the host made of the window's template: names the controllers do not answer.
void printResolution(const vst3host::TemplateLoader::Window& w)
{
    std::printf("window \"%s\" (%s)\n", w.title.c_str(), w.templateName.c_str());
    std::printf("unresolved:%s\n", w.resolution.unresolved.empty() ? " none" : "");
    for (const vst3host::SkinName& n : w.resolution.unresolved) {
        const char* kind = n.kind == vst3host::SkinName::Kind::Value       ? "value"
                           : n.kind == vst3host::SkinName::Kind::Condition ? "condition"
                                                                           : "sub-controller";
        std::printf("  %s %s in %s%s%s\n", kind, n.name.c_str(), n.templateName.c_str(), n.scope.empty() ? "" : " under ", n.scope.c_str());
    }
    std::printf("absent sub-controllers:%s", w.resolution.absentSubControllers.empty() ? " none" : "");
    for (const std::string& a : w.resolution.absentSubControllers) std::printf(" %s", a.c_str());
    std::printf("\n");
}

// A Qt GUI application for the pictures (offscreen unless a platform is named), with the project's
// faces only.
std::unique_ptr<QGuiApplication> pictureApplication(int& argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
    (void)qtwin::isolateFontconfig();  // without it the machine's faces could be drawn
    auto app = std::make_unique<QGuiApplication>(argc, argv);
    (void)qtwin::installFonts();  // Qt's own faces stand in when the project's are missing
    return app;
}

// The hardware pane as the co-brand host's user opens it: the host's idle loop (every 20 ms of the
// machine's clock) runs until the extension registered its hardware device, at most --wait MS
// (default 60000); the device's editor is opened; each --set PATH=VALUE is set as the user turns
// that control; the idle loop runs --idle MS more (default 500); then what the host made of the
// template is printed, the values named with --show, and --screenshot writes the window's picture.
int hardware(int argc, char** argv)
{
    if (!gHost) return usage("hardware needs --extension");
    int32 wait = 60000, idle = 500;
    std::vector<std::string> sets, shows;
    std::string pictureFile;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--set" && more) {
            std::string path;
            long long value = 0;
            if (!parsePaneSet(argv[++i], path, value)) return usage("--set is PATH=VALUE with a whole number");
            sets.push_back(argv[i]);
        } else if (a == "--show" && more) {
            shows.push_back(argv[++i]);
        } else if (a == "--screenshot" && more) {
            pictureFile = argv[++i];
        } else if (a == "--wait" && more) {
            if (!parseNumber(argv[++i], 0, 3600000, wait)) return usage("--wait is a number of milliseconds from 0 to 3600000");
        } else if (a == "--idle" && more) {
            if (!parseNumber(argv[++i], 0, 3600000, idle)) return usage("--idle is a number of milliseconds from 0 to 3600000");
        } else {
            return usage(("unknown hardware option " + a).c_str());
        }
    }
    std::unique_ptr<QGuiApplication> app;
    if (!pictureFile.empty()) app = pictureApplication(argc, argv);
    vst3host::HostMixer& mixer = gHost->integration().mixer();
    // The idle loop for ms, or until the device is registered.
    const auto runFor = [&](int32 ms, bool untilDevice) {
        const std::int64_t end = vst3host::machineTimeNs() + static_cast<std::int64_t>(ms) * 1'000'000;
        do {
            mixer.runIdle(1);
            if (untilDevice && !mixer.devices().empty()) return;
            Sleep(20);
        } while (vst3host::machineTimeNs() < end);
    };
    runFor(wait, true);
    std::string error;
    if (!gHost->openHardwareDevice(&error)) return failure(error);
    vst3host::TemplateLoader::Window* w = openWindow(*gHost);
    if (!w) return failure("the hardware device opened no window");
    const bool setAll = setPaneValues(w, sets);
    runFor(idle, false);
    w = openWindow(*gHost);
    if (!w) return failure("the hardware pane closed");
    printResolution(*w);
    for (const std::string& path : shows) std::printf("%s\n", paneLine(w, path).c_str());
    if (!pictureFile.empty()) {
        QImage picture;
        if (!vst3host::renderWindow(gHost->integration().templates(), *w, &picture, &error)) return failure(error);
        if (!picture.save(QString::fromStdString(pictureFile), "PNG")) return failure("cannot write " + pictureFile);
    }
    return setAll ? 0 : 1;
}

// A mixer change the watch makes at a second (--at).
// Pane and window steps wait for what they act on (the channel's pane, the open window): from their
// second on they are tried at each print, in their order, until done; a step still waiting when the
// watch ends is refused then.
struct WatchStep {
    int second = 0;
    std::string step;
    bool waits = false;
    bool done = false;
};
enum class StepResult { Done, Waiting, Refused };
std::vector<WatchStep> gWatchSteps;
// --pane PATH[=VALUE] (with --watch): the pane values shown in each print, those with a value set
// once the hardware pane opened.
std::vector<std::string> gPaneRequests;

// "pane CHANNEL NAME=VALUE": CHANNEL the text before the last blank ahead of the '='.
bool splitPaneStep(const std::string& step, std::string& channel, std::string& name, long long& value)
{
    const std::size_t eq = step.rfind('=');
    if (step.rfind("pane ", 0) != 0 || eq == std::string::npos) return false;
    const std::size_t blank = step.rfind(' ', eq);
    if (blank == std::string::npos || blank <= 5) return false;
    channel = step.substr(5, blank - 5);
    name = step.substr(blank + 1, eq - blank - 1);
    char* end = nullptr;
    const std::string number = step.substr(eq + 1);
    errno = 0;
    value = std::strtoll(number.c_str(), &end, 10);
    return !channel.empty() && !name.empty() && !number.empty() && end && !*end && errno == 0;
}

// "script TEMPLATE FILE" and "screenshot TEMPLATE FILE".
bool splitWindowStep(const std::string& step, std::string& verb, std::string& templateName, std::string& file)
{
    const std::size_t first = step.find(' ');
    const std::size_t second = first == std::string::npos ? std::string::npos : step.find(' ', first + 1);
    if (second == std::string::npos) return false;
    verb = step.substr(0, first);
    templateName = step.substr(first + 1, second - first - 1);
    file = step.substr(second + 1);
    return (verb == "script" || verb == "screenshot") && !templateName.empty() && !file.empty();
}

constexpr const char* kProjectSaveStep = "project save ";

// "SECONDS:track NAME=BUS", "SECONDS:select NAME", "SECONDS:pane CHANNEL NAME=VALUE",
// "SECONDS:project save FILE", "SECONDS:script TEMPLATE FILE" or "SECONDS:screenshot TEMPLATE FILE".
bool parseWatchStep(const std::string& text, WatchStep& out)
{
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    const std::string seconds = text.substr(0, colon);
    char* end = nullptr;
    const long n = std::strtol(seconds.c_str(), &end, 10);
    if (!end || *end || n <= 0 || n > 86400) return false;
    out.second = static_cast<int>(n);
    out.step = text.substr(colon + 1);
    if (out.step.rfind("track ", 0) == 0) {
        const std::size_t eq = out.step.find('=');
        return eq != std::string::npos && eq > 6 && eq + 1 < out.step.size();
    }
    if (out.step.rfind(kProjectSaveStep, 0) == 0) return out.step.size() > std::strlen(kProjectSaveStep);
    std::string a, b, c;
    long long value = 0;
    out.waits = splitPaneStep(out.step, a, b, value) || splitWindowStep(out.step, a, b, c);
    return (out.step.rfind("select ", 0) == 0 && out.step.size() > 7) || out.waits;
}

// The host's user sets a value of an input channel's pane (the controller its pane site shows),
// as a click in the channel's panel does.
StepResult setPaneValue(vst3host::HostMixer& mixer, const std::string& step)
{
    std::string channel, name;
    long long value = 0;
    if (!splitPaneStep(step, channel, name, value)) return StepResult::Refused;
    IHostNode* node = mixer.channel(true, channel);
    IHostChannelPane* site = nullptr;
    if (!node || node->queryInterface(IHostChannelPane::iid, reinterpret_cast<void**>(&site)) != kResultOk || !site)
        return StepResult::Waiting;
    IPlugController* controller = site->getController();
    site->release();
    if (!controller) return StepResult::Waiting;
    IValue* v = nullptr;
    return controller->getValue(name.c_str(), &v) == kResultOk && v && v->setInt(value) == kResultOk ? StepResult::Done
                                                                                                     : StepResult::Refused;
}

// The newest open pane window of a template: an input script played in it, or its picture written.
StepResult windowStep(vst3host::TemplateLoader& templates, const std::string& step)
{
    std::string verb, templateName, file;
    if (!splitWindowStep(step, verb, templateName, file)) return StepResult::Refused;
    HWND window = nullptr;
    for (const auto& w : templates.windows())
        if (w->templateName == templateName && w->pane) window = w->pane;
    if (!window) return StepResult::Waiting;
    if (verb == "screenshot") return jmgdiplus::writeWindowPng(window, file.c_str()) ? StepResult::Done : StepResult::Refused;
    std::ifstream in(file);
    if (!in) return StepResult::Refused;
    std::ostringstream text;
    text << in.rdbuf();
    std::string bad;
    if (jmwin32::testing::playScript(window, text.str(), vst3host::runMessages, &bad, kMenuCommandBase)) return StepResult::Done;
    std::fprintf(stderr, "vst3host: %s: this line cannot be played: %s\n", file.c_str(), bad.c_str());
    return StepResult::Refused;
}

StepResult runWatchStep(vst3host::Integration& integration, const std::string& step)
{
    vst3host::HostMixer& mixer = integration.mixer();
    if (step.rfind(kProjectSaveStep, 0) == 0) {
        vst3host::ProjectManager& projects = integration.projects();
        std::string error = "no current project";
        if (projects.current() && projects.save(projects.current(), step.substr(std::strlen(kProjectSaveStep)), &error))
            return StepResult::Done;
        std::fprintf(stderr, "vst3host: %s: %s\n", step.c_str(), error.c_str());
        return StepResult::Refused;
    }
    if (step.rfind("pane ", 0) == 0) return setPaneValue(mixer, step);
    if (step.rfind("script ", 0) == 0 || step.rfind("screenshot ", 0) == 0) return windowStep(integration.templates(), step);
    if (step.rfind("track ", 0) == 0) {
        const std::size_t eq = step.find('=');
        const std::string name = step.substr(6, eq - 6);
        mixer.addTrack(name, 2);
        return mixer.setTrackInput(name, step.substr(eq + 1)) ? StepResult::Done : StepResult::Refused;
    }
    return mixer.selectTrack(step.substr(7), true) ? StepResult::Done : StepResult::Refused;
}

// The steps due at this print: the mixer's at their second, the waiting ones from theirs on.
void runWatchSteps(vst3host::Integration& integration, int printed)
{
    bool earlierWaiting = false;  // a waiting step ahead in the list not done yet holds back the later ones
    for (WatchStep& w : gWatchSteps) {
        if (w.done || w.second > printed || (w.waits && earlierWaiting)) {
            earlierWaiting = earlierWaiting || (w.waits && !w.done);
            continue;
        }
        if (!w.waits && w.second != printed) continue;
        const StepResult r = runWatchStep(integration, w.step);
        if (r == StepResult::Waiting) {
            earlierWaiting = true;
            continue;
        }
        w.done = true;
        std::printf("step \"%s\"%s\n", w.step.c_str(), r == StepResult::Done ? "" : " refused");
    }
}

extern "C" void stopWatch(int)
{
    gStopWatch = true;
}

// The host's idle loop: the idle handlers every 20 ms of the machine's clock, and once a second
// what the host sees, with the extension's calls since the last print. seconds 0: until an
// interrupt.
int watch(vst3host::ExtensionHost& host, int seconds)
{
    std::signal(SIGINT, stopWatch);
    std::signal(SIGTERM, stopWatch);
    vst3host::HostMixer& mixer = host.integration().mixer();
    const vst3host::CallLog& log = host.integration().calls();
    std::uint64_t shown = 0;
    bool paneOpened = false;
    const std::int64_t start = vst3host::machineTimeNs();
    std::int64_t nextPrint = start + 1'000'000'000;
    for (int printed = 0; !gStopWatch && (seconds <= 0 || printed < seconds);) {
        mixer.runIdle(1);
        vst3host::dispatchMessages();  // the pane windows' painting, input and timers
        const std::int64_t now = vst3host::machineTimeNs();
        if (now < nextPrint) {
            Sleep(20);
            continue;
        }
        nextPrint += 1'000'000'000;
        ++printed;
        runWatchSteps(host.integration(), printed);
        if (!gPaneRequests.empty() && !paneOpened && !mixer.devices().empty()) {
            // The user opens the hardware device's editor as soon as the host offers it.
            paneOpened = true;
            std::string error;
            const bool opened = host.openHardwareDevice(&error);
            std::printf("step \"hardware\"%s\n", opened ? "" : (" refused: " + error).c_str());
            std::vector<std::string> sets;
            for (const std::string& r : gPaneRequests)
                if (r.find('=') != std::string::npos) sets.push_back(r);
            (void)setPaneValues(openWindow(host), sets);  // each says whether it was refused
        }
        std::printf("--- %d s\n%s", printed, mixer.describe().c_str());
        if (!gPaneRequests.empty()) {
            std::printf("pane values:\n");
            const vst3host::TemplateLoader::Window* pane = openWindow(host);
            for (const std::string& r : gPaneRequests) std::printf("  %s\n", paneLine(pane, r.substr(0, r.find('='))).c_str());
        }
        const auto entries = log.since(shown);
        std::printf("host calls:%s\n", entries.empty() ? " none new" : "");
        for (const vst3host::CallLog::Entry& e : entries) {
            if (e.count > 1) std::printf("  %s (x%" PRIu64 ")\n", e.text.c_str(), e.count);
            else std::printf("  %s\n", e.text.c_str());
            shown = e.serial;
        }
        std::fflush(stdout);
    }
    for (WatchStep& w : gWatchSteps)
        if (w.waits && !w.done) std::printf("step \"%s\" refused\n", w.step.c_str());
    std::fflush(stdout);
    return 0;
}

// The host's projects, step by step: what each step did goes to standard output.
int project(int argc, char** argv)
{
    if (!gHost) return usage("project needs --extension");
    vst3host::ProjectManager& projects = gHost->integration().projects();
    std::string error;
    for (int i = 2; i < argc; ++i) {
        const std::string step = argv[i];
        const bool more = i + 1 < argc;
        if (step == "new") {
            vst3host::Project* p = projects.create("untitled");
            projects.activate(p);
            std::printf("new project\n");
        } else if (step == "save" && more) {
            const std::string path = argv[++i];
            if (!projects.save(projects.current(), path, &error)) return failure(error);
            std::printf("saved %s\n", path.c_str());
        } else if (step == "open" && more) {
            const std::string path = argv[++i];
            if (!projects.open(path, &error)) return failure(error);
            std::printf("opened %s\n", path.c_str());
        } else if (step == "close") {
            if (!projects.current()) return failure("no project to close");
            projects.close(projects.current());
            std::printf("closed\n");
        } else {
            return usage(("unknown project step " + step).c_str());
        }
    }
    return 0;
}

static int command(int argc, char** argv)
{
    if (argc < 2) return usage();
    const std::string cmd = argv[1];
    if (cmd == "list") return list(argc, argv);
    if (cmd == "info") return info(argc, argv);
    if (cmd == "process") return process(argc, argv);
    if (cmd == "editor") return editor(argc, argv);
    if (cmd == "preset" && argc >= 3 && std::string(argv[2]) == "save") return presetSave(argc, argv);
    if (cmd == "preset" && argc >= 3 && std::string(argv[2]) == "show") return presetShow(argc, argv);
    if (cmd == "project") return project(argc, argv);
    if (cmd == "hardware") return hardware(argc, argv);
    return usage(("unknown command " + cmd).c_str());
}

int main(int argc, char** argv)
{
    // The host's own options, before the command.
    std::string extension, prefs, product = vst3host::ProductInfo::kDefaultName, version = vst3host::ProductInfo::kDefaultVersion;
    std::string language = vst3host::Localizer::kDefaultLanguage, answer = "first", setup;
    bool doNotAsk = false, watching = false;
    int watchFor = 0;
    int first = 1;
    for (; first < argc; first += 2) {
        const std::string a = argv[first];
        const bool more = first + 1 < argc;
        if (a == "--extension" && more) extension = argv[first + 1];
        else if (a == "--prefs" && more) prefs = argv[first + 1];
        else if (a == "--product" && more) product = argv[first + 1];
        else if (a == "--product-version" && more) version = argv[first + 1];
        else if (a == "--language" && more) language = argv[first + 1];
        else if (a == "--setup" && more) setup = argv[first + 1];
        else if (a == "--answer" && more) answer = argv[first + 1];
        else if (a == "--do-not-ask") doNotAsk = true, --first;  // no value
        else if (a == "--watch") watching = true, --first;       // no value
        else if (a == "--watch-for" && more) {
            char* end = nullptr;
            const long n = std::strtol(argv[first + 1], &end, 10);
            if (!end || *end || n <= 0 || n > 86400) return usage("--watch-for needs seconds (1 to 86400)");
            watchFor = static_cast<int>(n);
        } else if (a == "--at" && more) {
            WatchStep w;
            if (!parseWatchStep(argv[first + 1], w))
                return usage(
                    "--at is SECONDS:STEP, the step track NAME=BUS, select NAME, pane CHANNEL NAME=VALUE, project save FILE, "
                    "script TEMPLATE FILE or screenshot TEMPLATE FILE");
            gWatchSteps.push_back(w);
        } else if (a == "--pane" && more) {
            std::string path = argv[first + 1];
            long long value = 0;
            if (path.find('=') != std::string::npos && !parsePaneSet(path, path, value)) return usage("--pane is PATH or PATH=VALUE");
            gPaneRequests.push_back(argv[first + 1]);
        } else if (a == "--language" || a == "--answer" || a == "--setup" || a == "--watch-for" || a == "--at" || a == "--pane")
            return usage((a + " needs a value").c_str());
        else if (a.rfind("--", 0) == 0 && (a == "--extension" || a == "--prefs" || a == "--product" || a == "--product-version"))
            return usage((a + " needs a value").c_str());
        else break;
    }
    std::vector<char*> args{argv[0]};
    for (int i = first; i < argc; ++i) args.push_back(argv[i]);
    const int n = static_cast<int>(args.size());
    if (extension.empty()) {
        if (!prefs.empty()) return usage("--prefs needs --extension");
        if (watching || watchFor || !gWatchSteps.empty() || !gPaneRequests.empty()) return usage("--watch needs --extension");
        return command(n, args.data());
    }
    if (watchFor && !watching) return usage("--watch-for needs --watch");
    if (!gWatchSteps.empty() && !watching) return usage("--at needs --watch");
    if (!gPaneRequests.empty() && !watching) return usage("--pane needs --watch");
    gExtensionPath = extensionPath(extension);
    vst3host::ExtensionHost host;
    std::string error;
    if (!prefs.empty() && !host.integration().preferences().load(prefs, &error)) return failure(error);
    host.integration().product().set(product, version);
    if (language.size() != 2) return usage("--language needs two letters");
    if (answer != "first" && answer != "second") return usage("--answer is first or second");
    host.integration().localizer().setLanguage(language);
    host.integration().alert().setAnswer(answer == "first" ? vst3host::Alert::Answer::First : vst3host::Alert::Answer::Second);
    host.integration().alert().setDoNotAsk(doNotAsk);
    if (setup.empty()) {
        const std::string folder = defaultFolder();  // bin/vst3
        setup = folder.substr(0, folder.size() - 4) + "vst3host-data/default-setup.txt";
    }
    if (!host.integration().setup().loadFile(setup, &error)) return failure(error);
    // The host's class manager holds the extension and every plug-in of the build's folder: the
    // extension makes its embedded panes through it, and their processors find the extension's
    // service getter there (before a test module's of the folder).
    vst3host::ClassManager hostClasses;
    if (!hostClasses.addModule(gExtensionPath, &error)) return failure(gExtensionPath + ": " + error);
    (void)hostClasses.addFolder(defaultFolder());  // a module that does not load is no class of this run
    host.context().setClassManager(&hostClasses);
    gHost = &host;
    if (!host.start(gExtensionPath, &error)) return failure(error);
    if (!host.startDeviceIntegration(&error)) return failure(error);
    int result = 0;
    if (!watching || n >= 2) result = command(n, args.data());
    if (watching && result == 0) result = watch(host, watchFor);
    host.stop();
    host.context().setClassManager(nullptr);
    gHost = nullptr;
    return result;
}
