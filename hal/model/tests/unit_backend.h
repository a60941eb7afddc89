// The simulated unit's register spaces as a backend of the fake register access: the model loads
// the images the unit simulator serves, without a bus.
#pragma once

#include <memory>

#include "halmodel/testing/fake_access.h"
#include "simunits/register_spaces.h"

namespace halmodel::testing {

class UnitBackend : public Backend {
public:
    explicit UnitBackend(std::shared_ptr<sim::units::RegisterSpaces> spaces) : spaces(std::move(spaces)) {}
    bool read(std::uint32_t offset, std::uint8_t* out, std::uint32_t length) override
    {
        return spaces->read(offset, out, length) == sim::units::RCode::Complete;
    }
    bool write(std::uint32_t offset, const std::uint8_t* data, std::uint32_t length) override
    {
        return spaces->write(offset, data, length) == sim::units::RCode::Complete;
    }
    std::shared_ptr<sim::units::RegisterSpaces> spaces;
};

// A unit of the model with its spaces, the backend and the fake access over it.
struct SimulatedUnit {
    explicit SimulatedUnit(sim::units::Model model, const sim::units::RegisterSpaceOptions& options = {})
        : backend(sim::units::RegisterSpaces::create(model, options)), access(backend)
    {}
    sim::units::RegisterSpaces& spaces() { return *backend.spaces; }
    UnitBackend backend;
    FakeRegisterAccess access;
};

}  // namespace halmodel::testing
