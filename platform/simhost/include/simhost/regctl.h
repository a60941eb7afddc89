// simctl's reg command: the daemon's registry read and changed by a person (the settings the
// programs keep there, such as the editor's "useDriver"), as the Windows registry tool does.
//   get KEY [NAME]            a value ("dword:N", "sz:TEXT", or its type and size), or every value
//                             and subkey of the key
//   list KEY                  the key's tree: each key's path on a line, its values indented below
//   set KEY NAME dword:N|sz:TEXT
//   delete KEY [NAME]         a value, or the key with everything below it
// KEY starts with its root: HKCU (HKEY_CURRENT_USER), HKLM (HKEY_LOCAL_MACHINE), HKU (HKEY_USERS)
// or HKCR (HKEY_CLASSES_ROOT), then '\' and the path.
#pragma once

#include <string>

#include "jmbase/base.h"

namespace sim {
class RegistryStore;
}

namespace simhost {

// ERROR_SUCCESS, or the error (ERROR_INVALID_PARAMETER for a malformed request); text says what
// was read or done, or why not.
DWORD registryControl(sim::RegistryStore& registry, const std::string& action, const std::string& key, const std::string& name,
                      const std::string& data, std::string& text);

}  // namespace simhost
