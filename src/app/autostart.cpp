#include "app/autostart.h"

#include "platform/system.h"

namespace pelicove {

void applyAutoStart(const Config& config, bool wanted) {
  if (!config.autostart || (config.startAtLoginChoice && !wanted)) {
    platform::removeAutoStart(config.userConfigDir);
    return;
  }
  // The running program's absolute path, also when it is /usr/bin/pelicove: the entry starts the
  // program that wrote it, whatever PATH the login session has.
  auto exe = config.executable.empty() ? platform::executablePath()
                                       : Result<std::filesystem::path>(config.executable);
  if (exe) platform::ensureAutoStart(config.userConfigDir, *exe);
}

std::function<void(bool on)> productionAutoStart(const Config& config) {
  return [&config](bool on) { applyAutoStart(config, on); };
}

}  // namespace pelicove
