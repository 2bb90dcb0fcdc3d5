#include "receive/transfer_cleanup.h"

namespace pelicove {

void cleanupOldTransfers(const TransferStore& transfers, std::filesystem::file_time_type now) {
  transfers.removeOlderThan(now, std::chrono::hours(168));
}

}  // namespace pelicove
