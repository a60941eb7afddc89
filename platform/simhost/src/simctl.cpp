// simctl: controls a running simhost.
//   simctl [--socket PATH] status [--json] | stop | plug MODEL [BUS] | unplug UNIT [BUS] | reset [BUS] | fault UNIT KIND[:COUNT]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sim/protocol.h"
#include "sim/simhost.h"
#include "sim/text.h"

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
                 "  fault UNIT KIND[:COUNT]\n"
                 "                       inject a fault into a unit: busy, drop, conflict, data-error,\n"
                 "                       reset-after (its next COUNT requests, default 1, 0 until cleared),\n"
                 "                       vanish, skip-packets (its next COUNT data packets), clear\n");
    return 2;
}

unsigned busOf(const std::vector<std::string>& args, std::size_t i)
{
    return i < args.size() ? static_cast<unsigned>(std::strtoul(args[i].c_str(), nullptr, 10)) : 0;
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
