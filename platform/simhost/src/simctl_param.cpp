// simctl param and select: a unit's own parameter memory and its input select (simhost/param.h).
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim/text.h"
#include "simctl_commands.h"
#include "simhost/param.h"

namespace simctl {

// Succeeds only if the whole text is one number from min to max, and leaves out untouched
// otherwise. Leading white space, which strtoll would skip, is refused up front.
bool parseNumber(const std::string& text, long long min, long long max, long long& out)
{
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
    // strtoll sets errno on overflow but never clears it, so a stale value would make a good
    // number fail the check below.
    errno = 0;
    char* end = nullptr;
    // Base 0 takes the radix from the prefix: "0x10" reads as 16 and "010" as 8.
    const long long v = std::strtoll(text.c_str(), &end, 0);
    if (errno || !end || *end || v < min || v > max) return false;
    out = v;
    return true;
}

// Sends the request and turns the answer into output and an exit code: 0 only for ERROR_SUCCESS, 1
// otherwise. Text goes to stdout on success and to stderr on failure, so a script reading stdout
// gets nothing but results.
int report(const std::string& path, sim::wire::Writer& w, sim::wire::Op op)
{
    DWORD status = 0;
    std::vector<std::uint8_t> reply;
    if (!control(path, w, op, status, reply)) return 1;
    sim::wire::Reader r(reply.data(), reply.size());
    r.u32();
    const std::string text = r.remaining() ? sim::utf16ToUtf8(r.text()) : std::string();
    std::FILE* to = status == ERROR_SUCCESS ? stdout : stderr;
    if (!text.empty()) std::fputs((status == ERROR_SUCCESS ? "" : "simctl: "), to), std::fputs(text.c_str(), to);
    if (!text.empty() && text.back() != '\n') std::fputc('\n', to);
    if (status != ERROR_SUCCESS && text.empty()) std::fprintf(stderr, "simctl: failed (error %u)\n", status);
    return status == ERROR_SUCCESS ? 0 : 1;
}

// Sorts the arguments first, so options may stand before, between or after the positional ones,
// then checks their number and only then converts them. Nothing is sent until the whole line has
// passed.
int paramCommand(const std::string& path, const std::vector<std::string>& args)
{
    const auto usage = [] {
        return usageError("param takes UNIT ADDRESS [CHANNEL] [ELEMENT] [--set VALUE] [--json] or UNIT --dump [--json]");
    };
    simhost::ParamRequest p;
    std::vector<std::string> numbers;
    bool set = false, dump = false;
    long long value = 0;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--json") p.json = true;
        else if (a == "--dump") dump = true;
        else if (a == "--set") {
            if (set || i + 1 >= args.size()) return usage();
            set = true;
            // The range is that of a signed 32-bit value, so 0xFFFFFFFF (4294967295) is refused
            // and -1 is accepted.
            if (!parseNumber(args[++i], INT32_MIN, INT32_MAX, value)) {
                return badArgument("--set takes a whole number, not \"" + args[i] + "\"");
            }
        } else if (a.rfind("--", 0) == 0) return usage();
        else numbers.push_back(a);
    }
    if (numbers.empty()) return usage();
    p.unit = numbers[0];
    numbers.erase(numbers.begin());
    // A dump takes the unit alone; a read or set needs the address and at most the channel and
    // element after it.
    if (dump ? (set || !numbers.empty()) : (numbers.empty() || numbers.size() > 3)) return usage();
    std::uint32_t* fields[3] = {&p.address, &p.channel, &p.element};
    static const char* const kWhat[3] = {"address", "channel", "element"};
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        long long v = 0;
        if (!parseNumber(numbers[i], 0, 65535, v)) {
            return badArgument(std::string("the ") + kWhat[i] + " is a number from 0 to 65535, not \"" + numbers[i] + "\"");
        }
        *fields[i] = static_cast<std::uint32_t>(v);
    }
    p.action = dump ? simhost::ParamAction::Dump : set ? simhost::ParamAction::Set : simhost::ParamAction::Read;
    p.value = static_cast<std::int32_t>(value);
    // The receiver reads these fields by position, so their order and widths must match on both
    // sides.
    sim::wire::Writer w(sim::wire::Op::ControlParam, 1);
    w.text(sim::utf8ToUtf16(p.unit));
    w.u32(static_cast<std::uint32_t>(p.action));
    w.u32(p.address);
    w.u32(p.channel);
    w.u32(p.element);
    w.i32(p.value);
    w.u32(p.json ? 1 : 0);
    return report(path, w, sim::wire::Op::ControlParam);
}

int selectCommand(const std::string& path, const std::vector<std::string>& args)
{
    if (args.size() != 3) return usageError("select takes UNIT INPUT");
    long long input = 0;
    // Inputs count from 1 here and are sent as typed, without shifting them to start at 0.
    if (!parseNumber(args[2], 1, simhost::kSelectableInputs, input))
        return badArgument("the input is a number from 1 to " + std::to_string(simhost::kSelectableInputs) + ", not \"" + args[2] + "\"");
    sim::wire::Writer w(sim::wire::Op::ControlSelect, 1);
    w.text(sim::utf8ToUtf16(args[1]));
    w.u32(static_cast<std::uint32_t>(input));
    return report(path, w, sim::wire::Op::ControlSelect);
}

}  // namespace simctl
