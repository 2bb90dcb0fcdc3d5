// Stand-ins until transfer tasks exist: a step is only shown as a repaint request.
#include "status/progress_events.h"

namespace pelicove {

void startReceiving(App& a, const std::string&, const transferState&) {
  refresh(a);
}
void beginReceivingFile(App& a, const std::string&, const transferState&, const fileState&) {
  refresh(a);
}
void updateReceivingProgress(App&, const std::string&, const transferState&, const fileState&) {}
void fileVerified(App& a, const std::string&, const transferState&, const fileState&, bool) {
  refresh(a);
}
void transferPaused(App& a, const std::string&, const transferState&) {
  refresh(a);
}
void transferCancelled(App& a, const transferState&) {
  refresh(a);
}

}  // namespace pelicove
