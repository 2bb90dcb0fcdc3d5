#include "base/threads.h"

#include <atomic>
#include <exception>
#include <system_error>

namespace pelicove {
namespace {

std::atomic<bool> refuseStarts{false};

}  // namespace

Result<std::thread> startThread(std::function<void()> work) {
  // The one place the standard library's exceptions are caught: std::thread reports a refused
  // start (std::system_error) or no memory for its state (std::bad_alloc) only by throwing.
  try {
    if (refuseStarts.load()) {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
    return std::thread(std::move(work));
  } catch (const std::system_error& e) {
    return fail("cannot start a thread: " + e.code().message());
  } catch (const std::exception& e) {
    return fail(std::string("cannot start a thread: ") + e.what());
  }
}

void refuseThreadStartsForTesting(bool refuse) {
  refuseStarts.store(refuse);
}

}  // namespace pelicove
