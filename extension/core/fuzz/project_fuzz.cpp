// Random attribute lists through the hardware setup's reader: each record of the input is one
// attribute, its key made of a key word of the stored format and up to three numbers, its value an
// integer, a text, a block of the input's bytes or an object. Whatever the list holds, the reader fills the
// cache within its fields; what it read is written again and read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "htext/attributes.h"
#include "htext/projectfile.h"
#include "vst3host/integration.h"

namespace {

using namespace Quellmark;

const char* const kWords[] = {"NUMS",   "HWSETNAME", "HWSETTAB", "Name",      "HWPHONE",  "HPASSIGN", "ORBZ",   "RTYPE",   "RTIME",
                              "RVDIFF", "INTYPE",    "EXTFX",    "IOMODE",    "RTNLVL",   "REVSND",   "MSTLVL", "OBSNAME", "HWPNAME",
                              "CRMODE", "SENDBUS",   "PNNUMS",   "IBSNAME",   "PNAME",    "CSTRIP",   "PNUMS",  "PAD",     "+48V",
                              "DRIVE",  "MORPH",     "FXLINK",   "FXPEQGAIN", "MORPHTBL", "MORPHPRST"};
const char* const kForms[] = {"%s", "%s%d", "%s%d-%d", "%s%d%d", "%s%d%d %d", "%s%d %d"};

struct Input {
    const std::uint8_t* p;
    std::size_t n;
    std::uint8_t byte() { return n ? (--n, *p++) : 0; }
    std::string bytes(std::size_t count)
    {
        count = count < n ? count : n;
        std::string s(reinterpret_cast<const char*>(p), count);
        p += count;
        n -= count;
        return s;
    }
};

bool sameBlock(const HWUnitBlock& a, const HWUnitBlock& b)
{
    if (std::strcmp(a.unitName, b.unitName) || a.reverbType != b.reverbType || a.inputs.count() != b.inputs.count()) return false;
    if (std::memcmp(a.reverb, b.reverb, sizeof a.reverb)) return false;
    for (int32 r = 0; r < a.inputs.count(); ++r)
        if (std::memcmp(a.inputs.at(r)->kade, b.inputs.at(r)->kade, kKadeBlockSize) ||
            std::memcmp(a.inputs.at(r)->strip, b.inputs.at(r)->strip, sizeof a.inputs.at(r)->strip))
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Input in{data, size};
    IAttributes* list = vst3host::newAttributes();
    IAttributes* object = vst3host::newAttributes();
    (void)setAttributeInt(list, "NUMS", 1 + (in.byte() % 4));
    while (in.n) {
        const std::uint8_t word = in.byte(), form = in.byte(), a = in.byte(), b = in.byte(), c = in.byte(), kind = in.byte();
        char key[96];
        std::snprintf(key, sizeof key, kForms[form % 6], kWords[word % (sizeof kWords / sizeof kWords[0])], a % 24, b % 24, c % 4);
        const std::size_t length = (static_cast<std::size_t>(in.byte()) << 4) | (kind >> 4);
        switch (kind % 4) {
        case 0: {
            std::int64_t v = 0;
            for (int i = 0; i < 8; ++i) v = (v << 8) | in.byte();
            (void)setAttributeInt(list, key, v);
            break;
        }
        case 1:
            (void)setAttributeString(list, key, in.bytes(length).c_str());
            break;
        case 2: {
            const std::string block = in.bytes(length);
            (void)list->setBinaryData(key, block.data(), static_cast<uint32>(block.size()), true);
            break;
        }
        default:
            (void)list->set(key, FVariant(static_cast<FUnknown*>(object), false));  // an object where a value belongs
            break;
        }
    }
    HWSetupCash read;
    if (CProjectFile::readList(list, read)) {
        CProjectFile writer(nullptr, nullptr);
        IAttributes* again = vst3host::newAttributes();
        writer.writeList(read, again);
        HWSetupCash second;
        const bool units = read.units[0].unitName[0] != 0;
        if (units && (!CProjectFile::readList(again, second) || !sameBlock(read.units[0], second.units[0]))) __builtin_trap();
        again->release();
    }
    list->release();
    object->release();
    return 0;
}
