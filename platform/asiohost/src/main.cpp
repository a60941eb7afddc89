// asiohost: the stand-in ASIO host as a program.
//   asiohost list
//   asiohost play [--driver NAME] [--seconds N] [--rate R] [--clock I] [--out FILE.wav] [--record FILE.wav]
// play prints the channels, latencies and clock sources, plays the WAV file (or a 1 kHz tone) on
// every output, writes the inputs to a multichannel WAV file, and prints each second the switch
// count and every input's peak, and at its end the switches that came late (a switch missed) and when.
#include <objbase.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "asiohost/host.h"
#include "asiohost/recorder.h"
#include "jmbase/guidtext.h"
#include "jmwav/wav.h"
#include "sim/text.h"

namespace {

// A usage error: what was wrong (when given), then the usage; exit status 2.
int usage(const std::string& what = {})
{
    if (!what.empty()) std::fprintf(stderr, "asiohost: %s\n", what.c_str());
    std::fprintf(stderr,
                 "usage: asiohost list\n"
                 "       asiohost play [--driver NAME] [--seconds N] [--rate R] [--clock I] [--out FILE.wav] [--record FILE.wav]\n");
    return 2;
}

// A whole decimal number within [min, max], the whole text.
bool parseNumber(const char* text, long long min, long long max, long long& out)
{
    if (!*text || std::isspace(static_cast<unsigned char>(*text))) return false;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    if (errno || !end || *end || v < min || v > max) return false;
    out = v;
    return true;
}

// A failed request: its name and arguments, the error's name and code.
int failed(const std::string& request, ASIOError e)
{
    std::fprintf(stderr, "asiohost: %s failed: %s (%d)\n", request.c_str(), asiohost::errorName(e).c_str(), e);
    return 1;
}

std::string text(const std::u16string& s)
{
    return sim::utf16ToUtf8(s);
}

double dbfs(std::uint32_t peak)
{
    return peak ? 20.0 * std::log10(double(peak) / 2147483648.0) : -144.0;
}

int list()
{
    const auto drivers = asiohost::listDrivers();
    if (drivers.empty()) std::printf("no ASIO drivers registered\n");
    for (const auto& d : drivers)
        std::printf("%s  %s  %s\n", text(d.name).c_str(), text(sim::formatGuid16(d.clsid)).c_str(), text(d.description).c_str());
    return 0;
}

struct PlayOptions {
    std::string driverName, outFile, recordFile;
    long long seconds = 5, clock = -1, rate = 0;
};

// play's options; 0, or the exit status of a usage error.
int parsePlay(int argc, char** argv, PlayOptions& o)
{
    struct NumberOption {
        const char* name;
        long long* value;
        long long min, max;
    };
    const NumberOption numbers[] = {{"--seconds", &o.seconds, 1, 3600}, {"--rate", &o.rate, 8000, 192000}, {"--clock", &o.clock, 0, 31}};
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--", 0) != 0) return usage("unexpected argument \"" + a + "\"");
        if (i + 1 >= argc) return usage(a + " needs a value");
        const char* v = argv[++i];
        if (a == "--driver") {
            o.driverName = v;
            continue;
        }
        if (a == "--out" || a == "--record") {
            (a == "--out" ? o.outFile : o.recordFile) = v;
            continue;
        }
        const NumberOption* option = nullptr;
        for (const NumberOption& n : numbers)
            if (a == n.name) option = &n;
        if (!option) return usage("unknown option " + a);
        if (!parseNumber(v, option->min, option->max, *option->value)) {
            std::fprintf(stderr, "asiohost: %s takes a whole number from %lld to %lld, not \"%s\"\n", a.c_str(), option->min, option->max,
                         v);
            return 2;
        }
    }
    return 0;
}

int play(const PlayOptions& options)
{
    const std::string& driverName = options.driverName;
    const std::string& outFile = options.outFile;
    const std::string& recordFile = options.recordFile;
    const long long seconds = options.seconds, clock = options.clock, rate = options.rate;
    const auto drivers = asiohost::listDrivers();
    const asiohost::DriverEntry* chosen = nullptr;
    for (const auto& d : drivers)
        if (driverName.empty() || text(d.name) == driverName) {
            chosen = &d;
            break;
        }
    if (!chosen) {
        std::fprintf(stderr, "asiohost: no ASIO driver %s\n", driverName.empty() ? "registered" : driverName.c_str());
        return 1;
    }

    jmwav::Audio file;
    if (!outFile.empty()) {
        std::string error;
        if (!jmwav::readFile(outFile, file, &error)) {
            std::fprintf(stderr, "asiohost: %s: %s\n", outFile.c_str(), error.c_str());
            return 1;
        }
        if (file.cutShort)
            std::fprintf(stderr, "asiohost: warning: %s: the data chunk is cut short; the %zu whole frames it holds play\n",
                         outFile.c_str(), file.frames());
    }
    // A recording that cannot be written is said before the driver starts.
    if (!recordFile.empty()) {
        jmwav::Writer probe;
        std::string error;
        if (!probe.open(recordFile, 48000, 1, 24, &error)) {
            std::fprintf(stderr, "asiohost: %s: %s\n", recordFile.c_str(), error.c_str());
            return 1;
        }
        (void)probe.close();
        std::remove(recordFile.c_str());  // made again below with the driver's inputs and rate
    }
    // The recording is fed by the switch thread and written by a thread of its own (a file write
    // in the switch would make the switch wait for the disk). A re-initialised driver may have
    // fewer inputs: silent in the file.
    auto recorder = std::make_shared<asiohost::Recorder>();
    asiohost::AsioHost::Options hostOptions;
    hostOptions.captureFrames = 1024;
    hostOptions.sink = [recorder](const std::vector<const std::int32_t*>& inputs, std::size_t frames) { recorder->push(inputs, frames); };
    asiohost::AsioHost host(hostOptions);
    if (FAILED(host.create(chosen->clsid))) {
        std::fprintf(stderr, "asiohost: %s could not be created\n", text(chosen->name).c_str());
        return 1;
    }
    if (!host.init()) {
        std::fprintf(stderr, "asiohost: init failed: %s\n", host.errorMessage().c_str());
        return 1;
    }
    IASIO* d = host.driver();
    std::printf("driver: %s (version %d)\n", host.driverName().c_str(), d->getDriverVersion());
    if (rate > 0) {
        if (const ASIOError e = d->setSampleRate(double(rate)); e != ASE_OK)
            return failed("setSampleRate(" + std::to_string(rate) + ")", e);
    }
    if (clock >= 0) {
        if (const ASIOError e = d->setClockSource(std::int32_t(clock)); e != ASE_OK)
            return failed("setClockSource(" + std::to_string(clock) + ")", e);
    }
    std::int32_t inputs = 0, outputs = 0;
    d->getChannels(&inputs, &outputs);
    ASIOSampleRate current = 0;
    d->getSampleRate(&current);
    std::printf("channels: %d in, %d out at %.0f Hz\n", inputs, outputs, current);
    for (int dir = 0; dir < 2; ++dir) {
        const std::int32_t n = dir ? outputs : inputs;
        for (std::int32_t c = 0; c < n; ++c) {
            ASIOChannelInfo info{};
            info.channel = c;
            info.isInput = dir ? ASIOFalse : ASIOTrue;
            if (d->getChannelInfo(&info) == ASE_OK)
                std::printf("  %s %2d: %-32.32s type %d\n", dir ? "out" : "in ", c, info.name, info.type);
        }
    }
    std::int32_t inLatency = 0, outLatency = 0, minSize = 0, maxSize = 0, preferred = 0, granularity = 0;
    d->getLatencies(&inLatency, &outLatency);
    d->getBufferSize(&minSize, &maxSize, &preferred, &granularity);
    std::printf("buffer size: %d samples; latencies: %d in, %d out\n", preferred, inLatency, outLatency);
    ASIOClockSource clocks[32] = {};
    std::int32_t count = 32;
    if (d->getClockSources(clocks, &count) == ASE_OK)
        for (std::int32_t i = 0; i < count; ++i)
            std::printf("  clock %2d: %-32.32s%s\n", clocks[i].index, clocks[i].name, clocks[i].isCurrentSource ? " (current)" : "");

    const double playRate = current > 0 ? current : 48000.0;
    if (file.channels) {
        const auto audio = std::make_shared<jmwav::Audio>(std::move(file));
        host.setSource([audio](std::int32_t channel, std::uint64_t frame) -> std::int32_t {
            if (frame >= audio->frames()) return 0;
            return audio->at(std::size_t(frame), std::uint32_t(channel) % audio->channels);
        });
    } else {
        // A 1 kHz tone, 12 dB below full scale.
        host.setSource([playRate](std::int32_t, std::uint64_t frame) {
            return std::int32_t(0.25 * 2147483647.0 * std::sin(2.0 * M_PI * 1000.0 * double(frame) / playRate));
        });
    }
    if (const ASIOError e = host.createAllBuffers(); e != ASE_OK) return failed("createBuffers", e);
    if (!recordFile.empty() && inputs > 0) {
        std::string error;
        if (!recorder->open(recordFile, std::uint32_t(playRate), std::uint32_t(inputs), 24, &error)) {
            std::fprintf(stderr, "asiohost: %s: %s\n", recordFile.c_str(), error.c_str());
            return 1;
        }
    }
    if (const ASIOError e = host.start(); e != ASE_OK) return failed("start", e);
    std::fflush(stdout);
    // A reset request is served within 10 ms, as a host's message loop serves it; a
    // re-initialisation that failed (no unit yet) is tried again every 250 ms. The status line comes
    // once a second.
    using Clock = std::chrono::steady_clock;
    const Clock::time_point begun = Clock::now();
    const auto sinceStart = [&] { return std::chrono::duration<double>(Clock::now() - begun).count(); };
    Clock::time_point lastAttempt{};
    int failedAttempts = 0;  // of the re-initialisation under way; said at the first and at the end
    for (long long s = 1; s <= seconds; ++s) {
        const Clock::time_point second = begun + std::chrono::seconds(s);
        while (Clock::now() < second) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!host.resetRequested() && !(host.restarting() && Clock::now() - lastAttempt >= std::chrono::milliseconds(250))) continue;
            const double at = sinceStart();
            lastAttempt = Clock::now();
            if (!host.service()) continue;
            const double took = (sinceStart() - at) * 1000.0;
            if (host.lastResetOk()) {
                std::printf("reset request at %.3f s: driver re-initialised (ok) in %.0f ms", at, took);
                if (failedAttempts) std::printf(" after %d failed attempts", failedAttempts);
                std::printf("\n");
                failedAttempts = 0;
            } else if (failedAttempts++ == 0) {
                std::printf("reset request at %.3f s: driver re-initialised (failed: %s); tried again every 250 ms\n", at,
                            host.errorMessage().c_str());
            }
            std::fflush(stdout);
        }
        std::printf("%3lld s: %llu switches; peaks", s, static_cast<unsigned long long>(host.switches()));
        for (std::uint32_t peak : host.takePeaks()) std::printf(" %.1f", dbfs(peak));
        std::printf(" dBFS\n");
        std::fflush(stdout);
    }
    (void)host.stop();  // the run is over: a refused stop changes nothing the program reports
    // The switches that came late (a switch missed, or less than half a buffer left): how many and when.
    const asiohost::LateSwitches late = host.lateSwitches();
    std::printf("switches: %llu, %llu late (more than 1.5 buffers after the last), %llu missed, longest gap %.2f ms",
                static_cast<unsigned long long>(host.switches()), static_cast<unsigned long long>(late.late),
                static_cast<unsigned long long>(late.missedBuffers), late.longestGapMs);
    if (!late.atSeconds.empty()) {
        std::printf("; late at");
        for (double at : late.atSeconds) std::printf(" %.3f", at);
        std::printf(" s%s", late.late > late.atSeconds.size() ? " ..." : "");
    }
    std::printf("\n");
    host.release();
    if (recorder->isOpen()) {
        const bool written = recorder->close();
        std::printf("recorded %llu frames of %d inputs to %s\n", static_cast<unsigned long long>(recorder->framesWritten()), inputs,
                    recordFile.c_str());
        if (recorder->framesDropped() > 0)
            std::printf("recording: %llu frames dropped (the file was not written fast enough)\n",
                        static_cast<unsigned long long>(recorder->framesDropped()));
        if (!written) {
            std::fprintf(stderr, "asiohost: %s: the recording could not be written whole\n", recordFile.c_str());
            return 1;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) return usage("no command given");
    const std::string cmd = argv[1];
    if (cmd != "play" && !(cmd == "list" && argc == 2))
        return usage(cmd == "list" ? "list takes no arguments" : "unknown command \"" + cmd + "\"");
    // The arguments are checked before COM starts (and with it the connection to the machine).
    PlayOptions options;
    if (cmd == "play")
        if (const int bad = parsePlay(argc, argv, options)) return bad;
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
        std::fprintf(stderr, "asiohost: COM could not be initialised (no machine to run on)\n");
        return 1;
    }
    const int result = cmd == "list" ? list() : play(options);
    CoUninitialize();
    return result;
}
