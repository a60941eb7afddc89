// simctl: controls a running simhost.
//   simctl [--socket PATH] status [--json] | stop | plug MODEL [BUS] | unplug UNIT [BUS] | reset [BUS] | card add | card remove BUS
//          | fault UNIT KIND[:COUNT]
//          | audio UNIT --feed FILE.wav | audio UNIT --record FILE.wav --seconds N   [--channel C] [--rate R] [--pcm P --midi M]
//          | write UNIT ADDRESS HEXBYTES | screenshot [PROCESS] DIR | reg get|list|set|delete KEY [NAME] [dword:N|sz:TEXT]
//          | param ... | select UNIT INPUT | input ... (simctl_commands.h)
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sim/protocol.h"
#include "sim/simhost.h"
#include "jmwav/wav.h"
#include "sim/text.h"
#include "simctl_commands.h"

namespace {

using sim::wire::Op;

// The bus number at args[i] (0 when not given); false when it is given and is no number.
bool busOf(const std::vector<std::string>& args, std::size_t i, unsigned& bus)
{
    // v starts at 0, so a missing word gives bus 0. On failure bus keeps its old value, and
    // because false implies args[i] exists, the caller may quote that word in its message.
    long long v = 0;
    if (i < args.size() && !simctl::parseNumber(args[i], 0, 63, v)) return false;
    bus = static_cast<unsigned>(v);
    return true;
}

}  // namespace

namespace simctl {

// Prints to standard error and returns 2, so a caller can end with "return usageError(...)". An
// empty what prints the usage alone.
int usageError(const std::string& what)
{
    if (!what.empty()) std::fprintf(stderr, "simctl: %s\n", what.c_str());
    // The usage text is itself the format string, so a literal percent sign added to it must be
    // doubled. The commands declared in simctl_commands.h supply their own part through the
    // closing %s.
    std::fprintf(stderr,
                 "usage: simctl [--socket PATH] COMMAND\n"
                 "  status [--json]      processes (elevation, image), drivers, buses (units, streams), device\n"
                 "                       tree, windows, notification-area icons, tasks, a recorded shutdown\n"
                 "  stop                 stop the daemon\n"
                 "  plug MODEL [BUS]     plug a unit (HT470DS, HT470R, TARVO:<id>)\n"
                 "  unplug UNIT [BUS]    unplug a unit\n"
                 "  reset [BUS]          raise a bus reset\n"
                 "  card add | card remove BUS\n"
                 "                       put a 1394 host controller card in (a bus of its own, the lowest\n"
                 "                       free number) or take the card of BUS out\n"
                 "  screenshot [PROCESS] DIR\n"
                 "                       every Qt main window (of PROCESS) writes its window and each tab\n"
                 "                       page, every other shown top-level window what GDI painted in it\n"
                 "                       (with its shown child windows), into DIR as PNGs named by window\n"
                 "                       title and tab text\n"
                 "  fault UNIT KIND[:COUNT]\n"
                 "                       inject a fault into a unit: busy, drop, conflict, data-error,\n"
                 "                       reset-after (its next COUNT requests, default 1, 0 until cleared),\n"
                 "                       vanish, skip-packets (its next COUNT data packets), clear\n"
                 "  audio UNIT --feed FILE.wav [--channel C] [--rate R] [--pcm P --midi M]\n"
                 "                       the unit's analogue inputs play the file (it sends on channel C,\n"
                 "                       default 5, when it sends nothing yet)\n"
                 "  audio UNIT --record FILE.wav --seconds N [--channel C] [--rate R] [--pcm P --midi M]\n"
                 "                       what the unit receives for N seconds (it listens on channel C,\n"
                 "                       default 0, when it hears nothing yet), as a multichannel WAV file\n"
                 "  reg get KEY [NAME] | reg list KEY | reg set KEY NAME dword:N|sz:TEXT | reg delete KEY [NAME]\n"
                 "                       the daemon's registry: a value, or a key's values and subkeys; the key's\n"
                 "                       whole tree; a value\n"
                 "                       written; a value or a key with everything below it removed (KEY: HKCU\\...,\n"
                 "                       HKLM\\..., HKU\\..., HKCR\\...)\n"
                 "  tray PROCESS click|dblclick|rclick\n"
                 "                       a click on the program's notification-area icon\n"
                 "  menu [CHOICE]        the open popup menu's items (id, text, state), or the item chosen\n"
                 "                       in it by its text or id\n"
                 "  shell restart        the shell restarts: the icons are forgotten and every top-level\n"
                 "                       window hears \"TaskbarCreated\"\n"
                 "  write UNIT ADDRESS HEXBYTES\n"
                 "                       the unit writes the bytes (1 to 512, as hex digits) to the 48-bit\n"
                 "                       address of the host on its bus\n"
                 "%s",
                 kCommandsUsage);
    return 2;
}

// Same exit status as usageError but without the usage text, so that the one line naming the bad
// value is not buried.
int badArgument(const std::string& what)
{
    std::fprintf(stderr, "simctl: %s\n", what.c_str());
    return 2;
}

// One request on a control connection; the reply's payload after its status.
bool control(const std::string& path, sim::wire::Writer& w, sim::wire::Op op, DWORD& status, std::vector<std::uint8_t>& reply)
{
    // The request is finished here, so callers hand over a Writer with its fields filled in but
    // not yet finished.
    w.finish();
    std::string error;
    const int fd = sim::connectSimhostSocket(path, error);
    if (fd < 0) {
        std::fprintf(stderr, "simctl: no simhost at %s (%s)\n", path.c_str(), error.c_str());
        return false;
    }
    // Each call opens its own connection, and the hello must be answered before the request is
    // written.
    sim::wire::Writer hello(Op::HelloControl);
    hello.finish();
    sim::wire::FrameHeader h{};
    // The && chain keeps the exchange in step: hello out, its reply in, request out, its reply in,
    // stopping at the first failure. Both replies are read into the same buffer, so what stays is
    // the second one. Its opcode must be that of the request with the reply flag set, and the
    // length check guards the four-byte copy of the status below.
    const bool ok = sim::wire::writeFrame(fd, hello.frame()) && sim::wire::readFrame(fd, h, reply) == sim::wire::ReadStatus::Ok &&
                    sim::wire::writeFrame(fd, w.frame()) && sim::wire::readFrame(fd, h, reply) == sim::wire::ReadStatus::Ok &&
                    h.opcode == (static_cast<std::uint16_t>(op) | sim::wire::kReplyFlag) && reply.size() >= 4;
    close(fd);
    if (!ok) {
        std::fprintf(stderr, "simctl: the daemon at %s did not answer\n", path.c_str());
        return false;
    }
    // True means only that the daemon answered; a refusal comes back as true with an error in
    // status. The status also stays in the first four bytes of reply, so a reader of the payload
    // has to step over it, as audio does.
    std::memcpy(&status, reply.data(), 4);
    return true;
}

}  // namespace simctl

namespace {

using simctl::control;

// What one audio request brought back. audioCommand uses a single object for all its requests, and
// each answered one overwrites every field, so a value needed later must be read before the next
// request.
struct AudioReply {
    DWORD status = 0;
    std::string text;
    // Channels per frame in samples; the recording loop takes 0 to mean that nothing has arrived
    // yet.
    std::uint32_t channels = 0;
    std::uint32_t rate = 0;  // FeedBegin, RecordBegin: the rate of the unit's stream
    // Frames one after another, so the number of frames is samples.size() / channels.
    std::vector<std::int32_t> samples;
};

// Sends one step of a feed or a recording, picked by action: audioCommand uses 1 to begin a feed,
// 2 for each block of its samples, 3 to begin a recording, 4 to collect what has arrived and 5 to
// end it. It returns false both when the daemon does not answer and when it refuses, and has then
// already printed why.
bool audio(const std::string& path, const std::string& unit, std::uint32_t action, const std::uint32_t (&params)[5],
           const std::vector<std::int32_t>& samples, AudioReply& out)
{
    sim::wire::Writer w(Op::ControlAudio, 1);
    w.text(sim::utf8ToUtf16(unit));
    w.u32(action);
    // The five parameters go out in the order audioCommand fills them: stream channel, rate, pcm,
    // midi, and the channel count of the fed file (0 for a recording).
    for (std::uint32_t p : params) w.u32(p);
    w.bytes(samples.data(), samples.size() * 4);
    std::vector<std::uint8_t> reply;
    if (!control(path, w, Op::ControlAudio, out.status, reply)) return false;
    sim::wire::Reader r(reply.data(), reply.size());
    // Steps over the status, which control has already copied into out.status.
    r.u32();
    out.text = sim::utf16ToUtf8(r.text());
    out.channels = r.u32();
    out.rate = r.u32();
    const std::vector<std::uint8_t> bytes = r.bytes();
    // Four bytes make one sample and an incomplete one at the end is dropped: 10 bytes give 2
    // samples. An earlier reply's samples are gone after this even when none came, since the
    // vector shrinks to zero.
    out.samples.resize(bytes.size() / 4);
    if (!bytes.empty()) std::memcpy(out.samples.data(), bytes.data(), out.samples.size() * 4);
    if (out.status != ERROR_SUCCESS) std::fprintf(stderr, "simctl: %s\n", out.text.empty() ? "audio failed" : out.text.c_str());
    return out.status == ERROR_SUCCESS;
}

// simctl audio UNIT --feed FILE | --record FILE --seconds N, with the stream options. Bad
// arguments (a value that does not parse or is out of range, a missing or unknown option) exit with
// 2 before the daemon is asked anything; a file that cannot be read or written, and a request the
// daemon refuses, with 1.
int audioCommand(const std::string& path, const std::vector<std::string>& args)
{
    if (args.size() < 2) return simctl::usageError("audio needs a unit and --feed FILE or --record FILE --seconds N");
    const std::string unit = args[1];
    std::string feed, record;
    // -1 marks an option that was not given. It cannot be typed in, because the ranges below start
    // at 0 or higher. The channel needs this mark since its default differs: 5 for a feed, 0 for a
    // recording.
    long long seconds = -1, channel = -1, rate = 48000, pcm = 0, midi = 0;
    // Ties an option's name to its range and to the local variable that receives the number, so a
    // new numeric option needs only a variable and a row in the table.
    struct NumberOption {
        const char* name;
        long long* value;
        long long min, max;
    };
    const NumberOption numbers[] = {
        {"--seconds", &seconds, 1, 3600}, {"--channel", &channel, 0, 63}, {"--rate", &rate, 8000, 192000},
        {"--pcm", &pcm, 0, 64},           {"--midi", &midi, 0, 32},
    };
    for (std::size_t i = 2; i < args.size(); ++i) {
        const std::string& a = args[i];
        // rfind with position 0 matches only at the start, so this tests for the "--" prefix.
        if (a.rfind("--", 0) != 0) return simctl::usageError("audio: unexpected argument \"" + a + "\"");
        if (i + 1 >= args.size()) return simctl::usageError("audio: " + a + " needs a value");
        // Steps i onto the value, so the loop's own ++i then moves to the next option. The value
        // is taken as it stands, even when it begins with "--".
        const std::string& v = args[++i];
        if (a == "--feed") {
            feed = v;
            continue;
        }
        if (a == "--record") {
            record = v;
            continue;
        }
        // A pointer into the table, null when no name matches; the table outlives the loop, so it
        // stays valid for the parse and the message below.
        const NumberOption* option = nullptr;
        for (const NumberOption& o : numbers)
            if (a == o.name) option = &o;
        if (!option) return simctl::usageError("audio: unknown option " + a);
        if (!simctl::parseNumber(v, option->min, option->max, *option->value))
            return simctl::badArgument(a + " takes a whole number from " + std::to_string(option->min) + " to " +
                                       std::to_string(option->max) + ", not \"" + v + "\"");
    }
    // Equal means both are missing or both are given, and either is an error. From here on exactly
    // one of the two is set.
    if (feed.empty() == record.empty()) return simctl::usageError("audio takes either --feed FILE or --record FILE");
    // Seconds has a minimum of 1, so a negative value can only mean that the option was left out.
    if (!record.empty() && seconds < 0) return simctl::usageError("audio --record needs --seconds N");
    if (!feed.empty() && seconds >= 0) return simctl::usageError("audio --feed plays the whole file: --seconds is for --record");
    AudioReply reply;
    // The rate of the unit's stream as its begin request answered: the connection manager's when
    // the stream runs already, else the --rate it was started at.
    const auto streamRate = [&] { return reply.rate ? reply.rate : std::uint32_t(rate); };
    if (!feed.empty()) {
        jmwav::Audio file;
        std::string error;
        // The whole file is read before the first request, so an unreadable file starts nothing on
        // the unit.
        if (!jmwav::readFile(feed, file, &error)) {
            std::fprintf(stderr, "simctl: %s: %s\n", feed.c_str(), error.c_str());
            return 1;
        }
        if (file.cutShort)
            std::fprintf(stderr, "simctl: warning: %s: the data chunk is cut short; the %zu whole frames it holds play\n", feed.c_str(),
                         file.frames());
        const std::uint32_t params[5] = {std::uint32_t(channel < 0 ? 5 : channel), std::uint32_t(rate), std::uint32_t(pcm),
                                         std::uint32_t(midi), file.channels};
        if (!audio(path, unit, 1, params, {}, reply)) return 1;
        std::printf("%s\n", reply.text.c_str());
        // Only a warning: the samples are sent unchanged, so a file at another rate plays faster
        // or slower. It has to come before the loop below, whose replies overwrite the rate that
        // streamRate reads.
        if (file.rate != streamRate())
            std::fprintf(stderr, "simctl: %s is %u Hz; the stream runs at %u Hz\n", feed.c_str(), file.rate, streamRate());
        // Counts samples, not frames or bytes: 1048576 samples of 4 bytes make 4 MiB a request. A
        // file of 2500000 samples goes out as two full blocks and one of 402848.
        constexpr std::size_t kChunk = 1u << 20;
        for (std::size_t at = 0; at < file.samples.size(); at += kChunk) {
            const std::size_t n = std::min(kChunk, file.samples.size() - at);
            std::vector<std::int32_t> part(file.samples.begin() + std::ptrdiff_t(at), file.samples.begin() + std::ptrdiff_t(at + n));
            if (!audio(path, unit, 2, params, part, reply)) return 1;
        }
        std::printf("fed %zu frames of %u channels\n", file.frames(), file.channels);
        return 0;
    }
    // The file is made before the unit is asked, so that a path that cannot be written is said at
    // once; its channel count is set when the first frames arrive (the header is rewritten at close).
    jmwav::Writer out;
    {
        std::string error;
        if (!out.open(record, std::uint32_t(rate), 1, 24, &error)) {
            std::fprintf(stderr, "simctl: %s: %s\n", record.c_str(), error.c_str());
            return 1;
        }
        (void)out.close();  // reopened with the stream's channel count below
    }
    // The same five values serve the begin request and each later collecting request, since take
    // captures them by reference.
    const std::uint32_t params[5] = {std::uint32_t(channel < 0 ? 0 : channel), std::uint32_t(rate), std::uint32_t(pcm), std::uint32_t(midi),
                                     0};
    if (!audio(path, unit, 3, params, {}, reply)) return 1;
    std::printf("%s\n", reply.text.c_str());
    // Exactly N seconds of frames at the stream's rate: the frames are counted, not the time, so
    // the file holds what the unit received from its first frame on, cut at the N-th second's last
    // frame.
    const std::uint32_t recordRate = streamRate();
    // For example, 10 seconds at 48000 Hz make 480000 frames.
    const std::uint64_t wanted = std::uint64_t(seconds) * recordRate;
    // Collects once what the unit has received and appends it to the file. False ends the
    // recording: the request failed, or the file could not be opened or written.
    const auto take = [&]() {
        if (!audio(path, unit, 4, params, {}, reply)) return false;
        // Nothing received yet is no error; the loop simply asks again, which covers the time a
        // stream needs to start.
        if (!reply.channels || reply.samples.empty()) return true;
        std::string error;
        // Runs at the first frames only, as the file stays open afterwards. It replaces the
        // one-channel file made above, now with the real channel count and the stream's own rate.
        if (!out.isOpen() && !out.open(record, recordRate, reply.channels, 24, &error)) {
            std::fprintf(stderr, "simctl: %s: %s\n", record.c_str(), error.c_str());
            return false;
        }
        // Cuts the last block to the frames still missing. With 480000 wanted, 478000 written and
        // a reply of 9600 samples in 2 channels, 4800 frames arrived and 2000 are kept. The
        // subtraction cannot wrap, because the loop calls take only while fewer than wanted are
        // written.
        const std::uint64_t frames = std::min<std::uint64_t>(reply.samples.size() / reply.channels, wanted - out.framesWritten());
        return out.append(reply.samples.data(), std::size_t(frames));
    };
    // The streams may take a few seconds to start; a unit that receives nothing for that long
    // more ends the recording short.
    constexpr auto kStartAllowance = std::chrono::seconds(10);
    // A steady clock, so that a change of the system time neither shortens nor lengthens the wait.
    // Recording 5 seconds gives up after about 15.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds) + kStartAllowance;
    bool ok = true;
    // Ends on a failure, on the full number of frames or at the deadline; the checks after the
    // loop tell these apart.
    while (ok && out.framesWritten() < wanted && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ok = take();
    }
    // The end request goes out however the loop ended, also after a failed take. It carries no
    // stream options, so its parameters are all zero.
    const std::uint32_t none[5] = {};
    (void)audio(path, unit, 5, none, {}, reply);  // the recording's end: a refusal leaves nothing to undo
    const auto frames = out.framesWritten();
    // When no frames came the file was never reopened, so there is nothing to close and that
    // counts as success. Otherwise the close has to succeed too, since it rewrites the header.
    const bool closed = !out.isOpen() || out.close();
    // Done before the failure returns below, so the placeholder file made at the start also goes
    // when a request failed.
    if (frames == 0) std::remove(record.c_str());  // nothing arrived: no empty file is left behind
    if (!ok) return 1;
    if (!closed) {
        std::fprintf(stderr, "simctl: %s: write failed\n", record.c_str());
        return 1;
    }
    if (frames == 0) {
        // The time named includes the start allowance: with --seconds 5 the message says 15 s.
        std::fprintf(stderr, "simctl: %s received nothing in %lld s; no file written\n", unit.c_str(),
                     static_cast<long long>(seconds + kStartAllowance.count()));
        return 1;
    }
    // A short recording is kept but still exits with 1, so a script can tell it from a complete
    // one.
    if (frames < wanted) {
        std::fprintf(stderr, "simctl: %s received %llu of the %llu frames of %lld s; %s holds what arrived\n", unit.c_str(),
                     static_cast<unsigned long long>(frames), static_cast<unsigned long long>(wanted), seconds, record.c_str());
        return 1;
    }
    std::printf("recorded %llu frames to %s\n", static_cast<unsigned long long>(frames), record.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string path;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Recognised only ahead of the command; later it is an ordinary argument. "simctl status
        // --socket X" therefore ends as wrong arguments for status.
        if (a == "--socket" && args.empty()) {
            if (i + 1 >= argc) return simctl::usageError("--socket needs a path");
            path = argv[++i];
        } else {
            args.push_back(a);
        }
    }
    // The order is --socket, then the environment variable, then the default path. A variable that
    // is unset, empty or "none" counts as not given.
    if (path.empty()) {
        const char* env = std::getenv(sim::kSimhostSocketVariable);
        path = env && *env && std::string(env) != "none" ? env : sim::defaultSimhostSocketPath();
    }
    if (args.empty()) return simctl::usageError("no command given");
    const std::string& cmd = args[0];
    // Commands with a bus number (plug, unplug: the third word; reset: the second).
    unsigned bus = 0;
    // Checked ahead of the chain below, so that a bad bus gets its own message instead of the
    // whole usage. Quoting args[busAt] is in range, because busOf fails only on a word that is
    // there.
    const std::size_t busAt = cmd == "reset" ? 1 : 2;
    if ((cmd == "plug" || cmd == "unplug" || cmd == "reset") && !busOf(args, busAt, bus))
        return simctl::badArgument("the bus is a number from 0 to 63, not \"" + args[busAt] + "\"");
    // These four parse their own arguments and talk to the daemon themselves, so they never reach
    // the chain or the exchange below.
    if (cmd == "audio") return audioCommand(path, args);
    if (cmd == "param") return simctl::paramCommand(path, args);
    if (cmd == "select") return simctl::selectCommand(path, args);
    if (cmd == "input") return simctl::inputCommand(path, args);
    // Each branch that goes on to the exchange sets op while it makes its Writer; the others
    // return. A new branch must do the same, because op is compared with the reply's opcode and
    // also picks the exit status and the closing message.
    Op op;
    // Only a start value, replaced by the branch taken.
    sim::wire::Writer w(Op::ControlStatus);
    if (cmd == "status" && args.size() == 1) {
        w = sim::wire::Writer(op = Op::ControlStatus, 1);
    } else if (cmd == "status" && args.size() == 2 && args[1] == "--json") {
        w = sim::wire::Writer(op = Op::ControlStatusJson, 1);
    } else if (cmd == "stop" && args.size() == 1) {
        w = sim::wire::Writer(op = Op::ControlStop, 1);
    } else if (cmd == "plug" && (args.size() == 2 || args.size() == 3)) {
        w = sim::wire::Writer(op = Op::ControlPlug, 1);
        w.text(sim::utf8ToUtf16(args[1]));
        w.u32(bus);
    } else if (cmd == "unplug" && (args.size() == 2 || args.size() == 3)) {
        w = sim::wire::Writer(op = Op::ControlUnplug, 1);
        w.text(sim::utf8ToUtf16(args[1]));
        w.u32(bus);
    } else if (cmd == "reset" && args.size() <= 2) {
        w = sim::wire::Writer(op = Op::ControlBusReset, 1);
        w.u32(bus);
    } else if (cmd == "card" && ((args.size() == 2 && args[1] == "add") || (args.size() == 3 && args[1] == "remove"))) {
        // Only remove names a bus; for add, bus keeps its 0.
        if (args[1] == "remove" && !busOf(args, 2, bus))
            return simctl::badArgument("the bus is a number from 0 to 63, not \"" + args[2] + "\"");
        w = sim::wire::Writer(op = Op::ControlCard, 1);
        w.u32(args[1] == "add" ? 0 : 1);
        w.u32(bus);
    } else if (cmd == "fault" && args.size() == 3) {
        w = sim::wire::Writer(op = Op::ControlFault, 1);
        w.text(sim::utf8ToUtf16(args[1]));
        // KIND[:COUNT] is passed on as typed; nothing here splits or checks it.
        w.text(sim::utf8ToUtf16(args[2]));
    } else if (cmd == "screenshot" && (args.size() == 2 || args.size() == 3)) {
        // The folder as the daemon's programs see it: absolute.
        std::error_code ec;
        // A relative folder is resolved against simctl's own working directory. With ec a failure
        // does not throw, and the folder is then sent as given.
        const std::string folder = std::filesystem::absolute(args.back(), ec).string();
        w = sim::wire::Writer(op = Op::ControlScreenshot, 1);
        w.text(sim::utf8ToUtf16(args.size() == 3 ? args[1] : std::string()));
        w.text(sim::utf8ToUtf16(ec ? args.back() : folder));
    } else if (cmd == "reg" && args.size() >= 3 && args.size() <= 5 &&
               ((args[1] == "get" && args.size() <= 4) || (args[1] == "list" && args.size() == 3) ||
                (args[1] == "set" && args.size() == 5) || (args[1] == "delete" && args.size() <= 4))) {
        // All four reg actions send the same four texts: action, key, name, value. Words that were
        // not given go as empty texts, so the message has one layout.
        w = sim::wire::Writer(op = Op::ControlRegistry, 1);
        w.text(sim::utf8ToUtf16(args[1]));
        w.text(sim::utf8ToUtf16(args[2]));
        w.text(sim::utf8ToUtf16(args.size() > 3 ? args[3] : std::string()));
        w.text(sim::utf8ToUtf16(args.size() > 4 ? args[4] : std::string()));
    } else if (cmd == "tray" && args.size() == 3 && (args[2] == "click" || args[2] == "dblclick" || args[2] == "rclick")) {
        w = sim::wire::Writer(op = Op::ControlTray, 1);
        w.text(sim::utf8ToUtf16(args[1]));
        w.u32(args[2] == "click" ? 0x0202u : args[2] == "dblclick" ? 0x0203u : 0x0205u);
    } else if (cmd == "menu" && args.size() <= 2) {
        w = sim::wire::Writer(op = Op::ControlMenu, 1);
        // 1 when an item is to be chosen, 0 to list the menu; the text that follows is empty for a
        // listing.
        w.u32(args.size() == 2 ? 1 : 0);
        w.text(sim::utf8ToUtf16(args.size() == 2 ? args[1] : std::string()));
    } else if (cmd == "shell" && args.size() == 2 && args[1] == "restart") {
        w = sim::wire::Writer(op = Op::ControlShellRestart, 1);
    } else if (cmd == "write" && args.size() == 4) {
        char* end = nullptr;
        const unsigned long long address = std::strtoull(args[2].c_str(), &end, 0);
        std::vector<std::uint8_t> data;
        const std::string& hex = args[3];
        // An odd number of digits is refused here, so each substr below yields two characters.
        // "C0ff" becomes the bytes 0xC0 and 0xFF.
        bool ok = end && *end == 0 && !hex.empty() && hex.size() % 2 == 0;
        for (std::size_t i = 0; ok && i < hex.size(); i += 2) {
            char* stop = nullptr;
            const std::string pair = hex.substr(i, 2);
            const unsigned long v = std::strtoul(pair.c_str(), &stop, 16);
            ok = stop && *stop == 0;
            data.push_back(static_cast<std::uint8_t>(v));
        }
        if (!ok) return simctl::badArgument("write takes a 48-bit ADDRESS and 1 to 512 bytes as pairs of hex digits");
        w = sim::wire::Writer(op = Op::ControlWrite, 1);
        w.text(sim::utf8ToUtf16(args[1]));
        w.u64(address);
        w.bytes(data.data(), data.size());
    } else {
        // Tells a known command with wrong arguments from an unknown one. A command added to the
        // chain above belongs in this list too, or its misuse is reported as an unknown command.
        static const char* const kKnown[] = {"status",     "stop", "plug",  "unplug", "reset", "card", "fault",
                                             "screenshot", "reg",  "write", "tray",   "shell", "menu"};
        for (const char* known : kKnown)
            if (cmd == known) return simctl::usageError("wrong arguments for " + cmd);
        return simctl::usageError("unknown command \"" + cmd + "\"");
    }
    w.finish();

    std::string error;
    const int fd = sim::connectSimhostSocket(path, error);
    if (fd < 0) {
        std::fprintf(stderr, "simctl: no simhost at %s (%s)\n", path.c_str(), error.c_str());
        return 1;
    }
    sim::wire::Writer hello(Op::HelloControl);
    hello.finish();
    sim::wire::FrameHeader h{};
    std::vector<std::uint8_t> payload;
    // The same exchange as in control: the hello and its reply first, then the request, with
    // payload left holding the second reply.
    if (!sim::wire::writeFrame(fd, hello.frame()) || sim::wire::readFrame(fd, h, payload) != sim::wire::ReadStatus::Ok ||
        !sim::wire::writeFrame(fd, w.frame()) || sim::wire::readFrame(fd, h, payload) != sim::wire::ReadStatus::Ok ||
        h.opcode != (static_cast<std::uint16_t>(op) | sim::wire::kReplyFlag)) {
        std::fprintf(stderr, "simctl: the daemon at %s did not answer\n", path.c_str());
        close(fd);
        return 1;
    }
    // The reply is already in memory, so the connection is not needed for reading it.
    close(fd);
    sim::wire::Reader r(payload.data(), payload.size());
    const DWORD status = r.u32();
    // The text is optional: a reply that ends after its status gives an empty string.
    const std::string text = r.remaining() ? sim::utf16ToUtf8(r.text()) : std::string();
    // Adds a newline only when the text has none at its end. Output of a refused request goes to
    // standard error, so redirected standard output holds results only.
    if (!text.empty()) std::fputs((text.back() == '\n' ? text : text + "\n").c_str(), status == ERROR_SUCCESS ? stdout : stderr);
    if (status != ERROR_SUCCESS) {
        if (text.empty()) std::fprintf(stderr, "simctl: %s failed (error %u)\n", cmd.c_str(), status);
        return op == Op::ControlMenu ? 2 : 1;  // no menu open, or the choice names no item of it
    }
    if (op == Op::ControlStop) std::printf("simhost stopping\n");
    return 0;
}
