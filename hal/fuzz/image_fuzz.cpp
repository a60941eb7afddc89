// libFuzzer target: the default bed's HT470DS serves the input as its register window (the register
// directory at offset 0 and the spaces it names; zeros after the input up to 64 KiB, address errors
// past that, writes and locks kept in the image), and the server's generic transporter of that unit
// loads it over the bus as a space-changed word makes it (the four block reads, the connection
// records, the bank commit), then answers the plug, stream and sync queries from what it loaded.
// Every result must be a status: no crash, hang, leak or sanitizer report. The machine (on the real
// clock), the library and the attached transporter are made once, with the unit's own window; the
// window is then swapped for the input's image. Seeds: the simulator's window images, the register-
// space model's seeds (hal/model/fuzz/seeds).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include <simunits/register_window.h>
#include <simunits/unit.h>

#include "jmdbus/testing/bench_bed.h"
#include "opened_transporter.h"

namespace {

namespace su = sim::units;
using haltransporter::CGenericTransporter;

constexpr std::uint32_t kServed = 0x10000;  // bytes of the window the image answers

// The register window as the input's bytes.
class ImageWindow final : public su::CsrHandler {
public:
    void serve(const std::uint8_t* data, std::size_t size)
    {
        std::lock_guard g(m_);
        image_.assign(kServed, 0);
        std::memcpy(image_.data(), data, size < kServed ? size : kServed);
    }
    su::RCode read(std::uint64_t offset, std::uint8_t* out, std::uint32_t length, const su::RequestInfo&) override
    {
        std::lock_guard g(m_);
        if (offset + length > image_.size()) return su::RCode::AddressError;
        std::memcpy(out, image_.data() + offset, length);
        return su::RCode::Complete;
    }
    su::RCode write(std::uint64_t offset, const std::uint8_t* data, std::uint32_t length, const su::RequestInfo&) override
    {
        std::lock_guard g(m_);
        if (offset + length > image_.size()) return su::RCode::AddressError;
        std::memcpy(image_.data() + offset, data, length);
        return su::RCode::Complete;
    }
    su::RCode lock(std::uint64_t offset, std::uint16_t extTcode, const std::uint8_t* arg, const std::uint8_t* data, std::uint8_t* old,
                   std::uint32_t size, const su::RequestInfo&) override
    {
        std::lock_guard g(m_);
        if (offset + size > image_.size() || !arg) return su::RCode::AddressError;
        std::uint8_t* at = image_.data() + offset;
        std::memcpy(old, at, size);
        if (extTcode == 2 && std::memcmp(at, arg, size) == 0) std::memcpy(at, data, size);  // compare_swap
        return su::RCode::Complete;
    }

private:
    std::mutex m_;
    std::vector<std::uint8_t> image_ = std::vector<std::uint8_t>(kServed, 0);
};

struct Environment {
    jmdbus::testing::BenchBed bed;
    hal::testing::OpenedTransporter opened;
    std::shared_ptr<ImageWindow> window = std::make_shared<ImageWindow>();
    bool ready = false;

    Environment()
    {
        if (!bed.start() || !opened.open()) return;
        for (const auto& u : bed.buses->bed().units()) {
            if (u->name() != "HT470DS") continue;
            u->unmapCsr(su::kRegisterWindow);
            ready = u->mapCsr(su::kRegisterWindow, su::kRegisterWindowSize, window);
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Environment* env = new Environment;  // lives to the end of the process
    if (!env->ready) return 0;
    env->window->serve(data, size);
    CGenericTransporter& t = *env->opened.transporter;
    if (t.Reinitialize(haltransporter::kReinitializeReload, 0, 0) != 0) return 0;
    for (UCHAR kind : {UCHAR(0), UCHAR(1)}) {
        ULONG plugs = 0;
        if (t.GetPlugCount(kind, &plugs) != 0) continue;
        bool streaming = false;
        (void)t.IsStreaming(kind, &streaming);
        for (ULONG p = 0; p < plugs && p < 8; ++p) {
            ULONG n = 0, rates[16] = {}, count = 0;
            (void)t.GetPlugChannelCount(kind, p, 0, &n);
            (void)t.GetPlugChannelCount(kind, p, 128, &n);
            (void)t.GetSupportedSampleRates(kind, p, 16, rates, &count);
            (void)t.GetPlugChannel(kind, p, &n);
        }
    }
    return 0;
}
