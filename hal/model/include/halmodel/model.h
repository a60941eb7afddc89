// The register-space model of one unit: the five spaces of the register window, loaded from the
// unit in one block read each (register directory, configuration, core, node controller), the
// connection records of the current plug layout, and the bank commit that ends every load.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "halmodel/spaces.h"

namespace halmodel {

// One connection of the current plug layout: a direction-1 channel (seven signed words).
struct ConnectionRecord {
    LONG plug = -1;
    LONG channelClass = -1;
    LONG channelId = -1;
    LONG isochChannel = -1;
    LONG offset = -1;
    LONG port = -1;
    LONG format = -1;
    bool complete() const { return isochChannel != -1 && offset != -1 && port != -1 && format != -1; }
};

class CRegisterModel {
public:
    CRegisterModel();
    virtual ~CRegisterModel() = default;

    CPrivateSpace& privateSpace() { return *private_; }
    CConfigurationSpace& configuration() { return *config_; }
    CCoreSpace& core() { return *core_; }
    CNodeControllerSpace& nodeController() { return *nc_; }
    CNodeApplicationSpace& nodeApplication() { return *na_; }
    const std::vector<ConnectionRecord>& connections() const { return connections_; }
    std::vector<ConnectionRecord>& connections() { return connections_; }

    // Reads and parses the register directory, places the four spaces, then reads and parses the
    // configuration, core and node controller spaces and selects the current plug layout.
    [[nodiscard]] ULONG Load(IRegisterAccess& t);
    void PlaceSpaces();
    [[nodiscard]] ULONG BuildConnections();
    [[nodiscard]] ULONG SetupBanks(IRegisterAccess& t);
    void ReleaseConnections() { connections_.clear(); }

private:
    // One space read whole: 4611 when the unit gave fewer bytes than asked.
    static ULONG readSpace(IRegisterAccess& t, std::uint64_t address, ULONG size, std::vector<std::uint8_t>& out);

    std::unique_ptr<CPrivateSpace> private_;
    std::unique_ptr<CNodeControllerSpace> nc_;
    std::unique_ptr<CCoreSpace> core_;
    std::unique_ptr<CConfigurationSpace> config_;
    std::unique_ptr<CNodeApplicationSpace> na_;
    std::vector<ConnectionRecord> connections_;
};

}  // namespace halmodel
