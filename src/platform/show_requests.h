// How a second start reaches the receiver that already runs with the data folder: a local
// channel in that folder, open to this user only, that takes exactly one request, "show" (bring
// the window forward). Anything else is dropped unanswered; a client that says nothing is let go
// after a second, so garbage can neither crash nor hold up the receiver. On Windows the channel
// is a named pipe named after the path; it ends with its process, and a name someone else holds
// is refused.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "base/result.h"

namespace pelicove::platform {

// Listens while it lives; its destructor stops the listening thread and removes the channel.
class ShowRequestListener {
 public:
  virtual ~ShowRequestListener() = default;
};

// Opens the channel at path, replacing what a process that ended left there (the caller holds
// the folder's instance lock, so no living receiver owns it), and calls onShow on a thread of
// its own for every "show" request, one at a time.
Result<std::unique_ptr<ShowRequestListener>> listenForShowRequests(
    const std::filesystem::path& path, std::function<void()> onShow);

// Sends "show" to the channel at path and waits up to limit for the listener to take it.
Status requestShow(const std::filesystem::path& path, std::chrono::milliseconds limit);

}  // namespace pelicove::platform
