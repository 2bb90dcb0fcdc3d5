// A small receive engine for the phone's tests, until the receiver's own lands: plugged in as
// App::services.newRxContext, it answers manifests with resume plans from what it holds (in
// memory, across streams), checks chunks and finishes as the receiver does, acknowledges every
// 4 MiB, and answers the Auto Backup messages from sets the test fills in. It records what the
// phone sent so the tests can check the phone's side of each exchange.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/app.h"
#include "base/bytes.h"
#include "wire/receive_context.h"

namespace pelicove::testing {

class StandInReceiver {
 public:
  struct File {
    std::string name;
    int64_t size = 0;
    std::string sha256;
    std::string assetKey;
    int64_t component = 0;
    Bytes data;
    bool completed = false;
  };
  struct Transfer {
    std::string sessionID;
    bool automatic = false;
    std::vector<std::string> order;  // file ids in manifest order
    std::map<std::string, File> files;
  };
  struct Begin {
    std::string fileName;
    int64_t offset = 0;
  };

  explicit StandInReceiver(App& app) : app_(app) {}
  std::unique_ptr<ReceiveContext> make(const StreamStart& start);

  // Waits until pred (called under the lock) holds.
  bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout);

  // Set by the test.
  std::set<std::string> completedAssets;   // keys the status query reports as stored
  std::set<std::string> storedComponents;  // "assetKey/index": completed in the plan
  int hashFailures = 0;                    // the next finishes answer with a hash mismatch

  // Seen, under mu.
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> streams;  // session id and receive mode
  std::map<std::string, Transfer> transfers;
  std::vector<std::string> manifests;  // raw bodies
  std::vector<Begin> begins;
  std::vector<uint8_t> kinds;  // every record kind, in order
  std::vector<std::string> baseline;
  std::vector<std::vector<std::string>> statusQueries;
  size_t maxChunkData = 0;
  int acksSent = 0;
  int streamsEnded = 0;
  std::vector<std::string> cancelled;

 private:
  friend class StandInContext;
  App& app_;
  std::condition_variable cv_;
};

}  // namespace pelicove::testing
