#include "platform/folder_picker.h"

namespace pelicove::platform {

// The PowerShell dialog is not part of this build yet: the choice fails openly, and the
// folders stay as they are.
Result<std::string> runFolderPicker(const std::string&, const std::string&, const CommandRunner&,
                                    std::chrono::milliseconds) {
  return fail("folder dialog: not available in this build yet");
}

}  // namespace pelicove::platform
