// simctl: controls a running simhost.
//   simctl [--socket PATH] status [--json] | stop | plug MODEL [BUS] | unplug UNIT [BUS] | reset [BUS] | fault UNIT KIND[:COUNT]
//          | audio UNIT --feed FILE.wav | audio UNIT --record FILE.wav --seconds N   [--channel C] [--rate R] [--pcm P --midi M]
//          | write UNIT ADDRESS HEXBYTES | screenshot [PROCESS] DIR | reg get|set|delete KEY [NAME] [dword:N|sz:TEXT]
//          | param ... | input ... (simctl_commands.h)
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

int usage()
{
    std::fprintf(stderr,
                 "usage: simctl [--socket PATH] COMMAND\n"
                 "  status [--json]      processes, drivers, buses (units, streams), device tree, windows\n"
                 "  stop                 stop the daemon\n"
                 "  plug MODEL [BUS]     plug a unit (HT470DS, HT470R, TARVO:<id>)\n"
                 "  unplug UNIT [BUS]    unplug a unit\n"
                 "  reset [BUS]          raise a bus reset\n"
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
                 "  reg get KEY [NAME] | reg set KEY NAME dword:N|sz:TEXT | reg delete KEY [NAME]\n"
                 "                       the daemon's registry: a value, or a key's values and subkeys; a value\n"
                 "                       written; a value or a key with everything below it removed (KEY: HKCU\\...,\n"
                 "                       HKLM\\..., HKU\\..., HKCR\\...)\n"
                 "  write UNIT ADDRESS HEXBYTES\n"
                 "                       the unit writes the bytes (1 to 512, as hex digits) to the 48-bit\n"
                 "                       address of the host on its bus\n"
                 "%s",
                 simctl::kCommandsUsage);
    return 2;
}

unsigned busOf(const std::vector<std::string>& args, std::size_t i)
{
    return i < args.size() ? static_cast<unsigned>(std::strtoul(args[i].c_str(), nullptr, 10)) : 0;
}

}  // namespace

namespace simctl {

// One request on a control connection; the reply's payload after its status.
bool control(const std::string& path, sim::wire::Writer& w, sim::wire::Op op, DWORD& status, std::vector<std::uint8_t>& reply)
{
    w.finish();
    std::string error;
    const int fd = sim::connectSimhostSocket(path, error);
    if (fd < 0) {
        std::fprintf(stderr, "simctl: no simhost at %s (%s)\n", path.c_str(), error.c_str());
        return false;
    }
    sim::wire::Writer hello(Op::HelloControl);
    hello.finish();
    sim::wire::FrameHeader h{};
    const bool ok = sim::wire::writeFrame(fd, hello.frame()) && sim::wire::readFrame(fd, h, reply) == sim::wire::ReadStatus::Ok &&
                    sim::wire::writeFrame(fd, w.frame()) && sim::wire::readFrame(fd, h, reply) == sim::wire::ReadStatus::Ok &&
                    h.opcode == (static_cast<std::uint16_t>(op) | sim::wire::kReplyFlag) && reply.size() >= 4;
    close(fd);
    if (!ok) {
        std::fprintf(stderr, "simctl: the daemon at %s did not answer\n", path.c_str());
        return false;
    }
    std::memcpy(&status, reply.data(), 4);
    return true;
}

}  // namespace simctl

namespace {

using simctl::control;

struct AudioReply {
    DWORD status = 0;
    std::string text;
    std::uint32_t channels = 0;
    std::vector<std::int32_t> samples;
};

bool audio(const std::string& path, const std::string& unit, std::uint32_t action, const std::uint32_t (&params)[5],
           const std::vector<std::int32_t>& samples, AudioReply& out)
{
    sim::wire::Writer w(Op::ControlAudio, 1);
    w.text(sim::utf8ToUtf16(unit));
    w.u32(action);
    for (std::uint32_t p : params) w.u32(p);
    w.bytes(samples.data(), samples.size() * 4);
    std::vector<std::uint8_t> reply;
    if (!control(path, w, Op::ControlAudio, out.status, reply)) return false;
    sim::wire::Reader r(reply.data(), reply.size());
    r.u32();
    out.text = sim::utf16ToUtf8(r.text());
    out.channels = r.u32();
    const std::vector<std::uint8_t> bytes = r.bytes();
    out.samples.resize(bytes.size() / 4);
    if (!bytes.empty()) std::memcpy(out.samples.data(), bytes.data(), out.samples.size() * 4);
    if (out.status != ERROR_SUCCESS) std::fprintf(stderr, "simctl: %s\n", out.text.empty() ? "audio failed" : out.text.c_str());
    return out.status == ERROR_SUCCESS;
}

// simctl audio UNIT --feed FILE | --record FILE --seconds N, with the stream options.
int audioCommand(const std::string& path, const std::vector<std::string>& args)
{
    if (args.size() < 4) return usage();
    const std::string unit = args[1];
    std::string feed, record;
    long seconds = -1, channel = -1, rate = 48000, pcm = 0, midi = 0;
    for (std::size_t i = 2; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (i + 1 >= args.size()) return usage();
        const std::string& v = args[++i];
        if (a == "--feed") feed = v;
        else if (a == "--record") record = v;
        else if (a == "--seconds") seconds = std::strtol(v.c_str(), nullptr, 10);
        else if (a == "--channel") channel = std::strtol(v.c_str(), nullptr, 10);
        else if (a == "--rate") rate = std::strtol(v.c_str(), nullptr, 10);
        else if (a == "--pcm") pcm = std::strtol(v.c_str(), nullptr, 10);
        else if (a == "--midi") midi = std::strtol(v.c_str(), nullptr, 10);
        else return usage();
    }
    if (feed.empty() == record.empty() || channel > 63 || rate <= 0 || pcm < 0 || pcm > 64 || midi < 0 || midi > 32) return usage();
    AudioReply reply;
    if (!feed.empty()) {
        jmwav::Audio file;
        std::string error;
        if (!jmwav::readFile(feed, file, &error)) {
            std::fprintf(stderr, "simctl: %s: %s\n", feed.c_str(), error.c_str());
            return 1;
        }
        if (file.rate != std::uint32_t(rate))
            std::fprintf(stderr, "simctl: %s is %u Hz; the stream runs at %ld Hz\n", feed.c_str(), file.rate, rate);
        const std::uint32_t params[5] = {std::uint32_t(channel < 0 ? 5 : channel), std::uint32_t(rate), std::uint32_t(pcm),
                                         std::uint32_t(midi), file.channels};
        if (!audio(path, unit, 1, params, {}, reply)) return 1;
        std::printf("%s\n", reply.text.c_str());
        constexpr std::size_t kChunk = 1u << 20;
        for (std::size_t at = 0; at < file.samples.size(); at += kChunk) {
            const std::size_t n = std::min(kChunk, file.samples.size() - at);
            std::vector<std::int32_t> part(file.samples.begin() + std::ptrdiff_t(at), file.samples.begin() + std::ptrdiff_t(at + n));
            if (!audio(path, unit, 2, params, part, reply)) return 1;
        }
        std::printf("fed %zu frames of %u channels\n", file.frames(), file.channels);
        return 0;
    }
    if (seconds < 0 || seconds > 3600) return usage();
    const std::uint32_t params[5] = {std::uint32_t(channel < 0 ? 0 : channel), std::uint32_t(rate), std::uint32_t(pcm), std::uint32_t(midi),
                                     0};
    if (!audio(path, unit, 3, params, {}, reply)) return 1;
    std::printf("%s\n", reply.text.c_str());
    jmwav::Writer out;
    const auto take = [&]() {
        if (!audio(path, unit, 4, params, {}, reply)) return false;
        if (!reply.channels || reply.samples.empty()) return true;
        std::string error;
        if (!out.isOpen() && !out.open(record, std::uint32_t(rate), reply.channels, 24, &error)) {
            std::fprintf(stderr, "simctl: %s: %s\n", record.c_str(), error.c_str());
            return false;
        }
        return out.append(reply.samples.data(), reply.samples.size() / reply.channels);
    };
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    bool ok = true;
    while (ok && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ok = take();
    }
    ok = ok && take();
    const std::uint32_t none[5] = {};
    audio(path, unit, 5, none, {}, reply);
    const auto frames = out.framesWritten();
    if (out.isOpen()) out.close();
    if (!ok) return 1;
    std::printf("recorded %llu frames to %s\n", static_cast<unsigned long long>(frames), record.c_str());
    return frames > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string path;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--socket" && i + 1 < argc) path = argv[++i];
        else args.push_back(a);
    }
    if (path.empty()) {
        const char* env = std::getenv(sim::kSimhostSocketVariable);
        path = env && *env && std::string(env) != "none" ? env : sim::defaultSimhostSocketPath();
    }
    if (args.empty()) return usage();
    const std::string& cmd = args[0];
    if (cmd == "audio") return audioCommand(path, args);
    if (cmd == "param") return simctl::paramCommand(path, args);
    if (cmd == "input") return simctl::inputCommand(path, args);
    Op op;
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
        w.u32(busOf(args, 2));
    } else if (cmd == "unplug" && (args.size() == 2 || args.size() == 3)) {
        w = sim::wire::Writer(op = Op::ControlUnplug, 1);
        w.text(sim::utf8ToUtf16(args[1]));
        w.u32(busOf(args, 2));
    } else if (cmd == "reset" && args.size() <= 2) {
        w = sim::wire::Writer(op = Op::ControlBusReset, 1);
        w.u32(busOf(args, 1));
    } else if (cmd == "fault" && args.size() == 3) {
        w = sim::wire::Writer(op = Op::ControlFault, 1);
        w.text(sim::utf8ToUtf16(args[1]));
        w.text(sim::utf8ToUtf16(args[2]));
    } else if (cmd == "screenshot" && (args.size() == 2 || args.size() == 3)) {
        // The folder as the daemon's programs see it: absolute.
        std::error_code ec;
        const std::string folder = std::filesystem::absolute(args.back(), ec).string();
        w = sim::wire::Writer(op = Op::ControlScreenshot, 1);
        w.text(sim::utf8ToUtf16(args.size() == 3 ? args[1] : std::string()));
        w.text(sim::utf8ToUtf16(ec ? args.back() : folder));
    } else if (cmd == "reg" && args.size() >= 3 && args.size() <= 5 &&
               ((args[1] == "get" && args.size() <= 4) || (args[1] == "set" && args.size() == 5) ||
                (args[1] == "delete" && args.size() <= 4))) {
        w = sim::wire::Writer(op = Op::ControlRegistry, 1);
        w.text(sim::utf8ToUtf16(args[1]));
        w.text(sim::utf8ToUtf16(args[2]));
        w.text(sim::utf8ToUtf16(args.size() > 3 ? args[3] : std::string()));
        w.text(sim::utf8ToUtf16(args.size() > 4 ? args[4] : std::string()));
    } else if (cmd == "write" && args.size() == 4) {
        char* end = nullptr;
        const unsigned long long address = std::strtoull(args[2].c_str(), &end, 0);
        std::vector<std::uint8_t> data;
        const std::string& hex = args[3];
        bool ok = end && *end == 0 && !hex.empty() && hex.size() % 2 == 0;
        for (std::size_t i = 0; ok && i < hex.size(); i += 2) {
            char* stop = nullptr;
            const std::string pair = hex.substr(i, 2);
            const unsigned long v = std::strtoul(pair.c_str(), &stop, 16);
            ok = stop && *stop == 0;
            data.push_back(static_cast<std::uint8_t>(v));
        }
        if (!ok) return usage();
        w = sim::wire::Writer(op = Op::ControlWrite, 1);
        w.text(sim::utf8ToUtf16(args[1]));
        w.u64(address);
        w.bytes(data.data(), data.size());
    } else {
        return usage();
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
    if (!sim::wire::writeFrame(fd, hello.frame()) || sim::wire::readFrame(fd, h, payload) != sim::wire::ReadStatus::Ok ||
        !sim::wire::writeFrame(fd, w.frame()) || sim::wire::readFrame(fd, h, payload) != sim::wire::ReadStatus::Ok ||
        h.opcode != (static_cast<std::uint16_t>(op) | sim::wire::kReplyFlag)) {
        std::fprintf(stderr, "simctl: the daemon at %s did not answer\n", path.c_str());
        close(fd);
        return 1;
    }
    close(fd);
    sim::wire::Reader r(payload.data(), payload.size());
    const DWORD status = r.u32();
    const std::string text = r.remaining() ? sim::utf16ToUtf8(r.text()) : std::string();
    if (!text.empty()) std::fputs((text.back() == '\n' ? text : text + "\n").c_str(), status == ERROR_SUCCESS ? stdout : stderr);
    if (status != ERROR_SUCCESS) {
        if (text.empty()) std::fprintf(stderr, "simctl: %s failed (error %u)\n", cmd.c_str(), status);
        return 1;
    }
    if (op == Op::ControlStop) std::printf("simhost stopping\n");
    return 0;
}
