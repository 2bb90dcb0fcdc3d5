// Windows Firewall. The inspection and the rule's installation are not part of this build yet:
// both fail openly, so the window keeps offering the button and the elevated instance exits
// with its failure. The elevation itself is the shell's "runas".
#include "platform/firewall.h"

#include <objbase.h>
#include <shellapi.h>
#include <windows.h>

#include "platform/windows/argv_quoting.h"
#include "platform/windows/wide.h"

namespace pelicove::platform {

FirewallTools systemFirewallTools() {
  return {runChild, {}};
}

Result<std::string> inspectFirewallRule(const FirewallRule&, const FirewallTools&,
                                        std::chrono::milliseconds) {
  return fail("firewall inspection: not available in this build yet");
}

Status replaceFirewallRule(const FirewallRule&, const FirewallTools&) {
  return fail("firewall rule: not available in this build yet");
}

// The shell returns once the user has answered the prompt and the elevated instance has
// started; its end is not waited for (the caller watches for the rule instead).
ElevationResult runElevated(const std::string& program, const std::vector<std::string>& arguments,
                            const CommandRunner&, std::chrono::milliseconds) {
  std::vector<std::wstring> argv{L"program"};
  for (const auto& a : arguments) argv.push_back(win::wideOf(a));
  auto line = win::commandLineOf(argv);
  if (program.empty() || !line) return {0, std::nullopt, ""};
  // Only what follows the stand-in program name: the shell takes the program on its own.
  const std::wstring parameters = line->substr(std::wstring(L"program").size());
  const std::wstring file = win::wideOf(program);

  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"runas";
  info.lpFile = file.c_str();
  info.lpParameters = parameters.c_str();
  info.nShow = SW_HIDE;
  const BOOL started = ShellExecuteExW(&info);
  const DWORD err = started ? ERROR_SUCCESS : GetLastError();
  if (SUCCEEDED(com)) CoUninitialize();

  if (started) return {42, std::nullopt, ""};
  switch (err) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return {2, std::nullopt, ""};
    case ERROR_CANCELLED:
    case ERROR_ACCESS_DENIED:
      return {5, std::nullopt, ""};
    default:
      return {0, std::nullopt, win::windowsErrorText(err)};
  }
}

// The elevated instance is the same user with the same LOCALAPPDATA.
bool elevatedInstanceSharesDataFolder() {
  return true;
}

}  // namespace pelicove::platform
