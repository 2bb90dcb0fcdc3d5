// What a child process run by a fake CommandRunner ended with: tests answer with these in place of
// real programs.
#pragma once

#include <string>

#include "platform/child_process.h"

namespace pelicove::testing {

inline platform::ChildResult exited(int code, std::string out = "", std::string err = "") {
  platform::ChildResult r;
  r.end = platform::ChildResult::End::Exited;
  r.exitCode = code;
  r.out = std::move(out);
  r.err = std::move(err);
  return r;
}

// A child that did not exit by itself (not found, timed out, could not start).
inline platform::ChildResult ended(platform::ChildResult::End how) {
  platform::ChildResult r;
  r.end = how;
  return r;
}

}  // namespace pelicove::testing
