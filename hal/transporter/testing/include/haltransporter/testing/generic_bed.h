// The transporters' bed (an HT470DS, an HT470R and a TARVO on jmdbus, the library's objects open)
// with generic transporters made and driven on the library's thread while the clock moves.
#pragma once

#include <atomic>

#include <haltransporter/generic_transporter.h>
#include <simunits/register_spaces.h>

#include "lib1394/testing/transport_testing.h"

namespace haltransporter::testing {

// A generic transporter that counts its retrying register accesses (every bus access of the model).
class CountingTransporter : public CGenericTransporter {
public:
    using CGenericTransporter::CGenericTransporter;
    ~CountingTransporter() override { EndUnitWords(); }
    ULONG ReadQuadletWithRetry(ULONG lo, ULONG hi, ULONG* value) override
    {
        ++accesses;
        return CGenericTransporter::ReadQuadletWithRetry(lo, hi, value);
    }
    ULONG ReadBlockWithRetry(ULONG lo, ULONG hi, ULONG* length, void* buffer) override
    {
        ++accesses;
        return CGenericTransporter::ReadBlockWithRetry(lo, hi, length, buffer);
    }
    ULONG WriteQuadletWithRetry(ULONG lo, ULONG hi, ULONG value) override
    {
        ++accesses;
        return CGenericTransporter::WriteQuadletWithRetry(lo, hi, value);
    }
    ULONG WriteBlockWithRetry(ULONG lo, ULONG hi, ULONG* length, const void* data) override
    {
        ++accesses;
        return CGenericTransporter::WriteBlockWithRetry(lo, hi, length, data);
    }
    std::atomic<int> accesses{0};
};

class GenericBed : public lib1394::testing::TransportBed {
public:
    std::shared_ptr<sim::units::RegisterSpaces> spaces(const char* name) { return sim::units::registerSpaces(*unit(name)); }

    // An open transporter of the unit (null on failure).
    std::unique_ptr<CountingTransporter> open(const char* name)
    {
        ULONG status = 0;
        auto t = make<CountingTransporter>(&status, bus.get(), recordOf(*unit(name)), static_cast<void*>(this));
        EXPECT_EQ(status, 0u);
        if (t) {
            EXPECT_EQ(whileAdvancing([&] { return t->Open(); }), 0u);
        }
        return t;
    }
    ULONG attach(CGenericTransporter& t)
    {
        return whileAdvancing([&] { return t.Attach(); });
    }
    // Runs an operation of the transporter on the library's thread.
    template <class F>
    auto run(F fn)
    {
        return whileAdvancing(fn);
    }
    // Moves the clock until the transporter's change counter reaches `generation`.
    bool reaches(CGenericTransporter& t, ULONG generation)
    {
        return settle([&] { return t.GetGeneration() >= generation; }, std::chrono::seconds(5));
    }
};

}  // namespace haltransporter::testing
