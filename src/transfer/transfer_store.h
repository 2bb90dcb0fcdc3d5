// The "Transfers" folder of the data directory: one folder per transfer holding its "state.json"
// and its partial files. The only code that knows that layout; it holds no state of its own, so
// any thread may use it.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "transfer/transfer_state.h"

namespace pelicove {

class TransferStore {
 public:
  explicit TransferStore(const std::filesystem::path& dataDir);

  const std::filesystem::path& root() const { return root_; }
  // The transfer's folder; the id has passed safeID.
  std::filesystem::path dir(const std::string& transferID) const;
  // Where a file of the transfer is received before it is published.
  std::string partPath(const std::string& transferID, const std::string& fileID) const;

  // Creates the "Transfers" folder (0700) when missing.
  Status ensureRoot() const;
  // Creates the transfer's folder (0700) when missing.
  Status ensureDir(const std::string& transferID) const;
  // "transfer state not found" when there is no readable file, "transfer state unreadable" when
  // it does not decode.
  Result<transferState> read(const std::string& transferID) const;
  // Makes sure the transfer's folder exists and writes its "state.json" atomically (0600).
  Status save(const transferState& t) const;
  // The same with the state already encoded.
  Status saveText(const std::string& transferID, std::string_view text) const;

  // The text of every transfer folder's "state.json", for the scans at start-up. Entries that
  // are not folders and state files that cannot be read are skipped; never fails.
  void forEachStateText(const std::function<void(std::string_view text)>& visit) const;
  // Removes the transfer folders last modified more than maxAge before now; entries that are not
  // folders, and symbolic links, stay. Every error is ignored.
  void removeOlderThan(std::filesystem::file_time_type now, std::chrono::hours maxAge) const;

 private:
  void forEachFolder(
      const std::function<void(const std::filesystem::directory_entry&)>& visit) const;

  std::filesystem::path root_;
};

}  // namespace pelicove
