// How a child's end reads in an error, the same on every system.
#include "base/text.h"
#include "platform/child_process.h"

namespace pelicove::platform {
namespace {

// Windows tools end their lines with CR LF.
std::string firstLine(std::string_view text) {
  // Trimmed first, so that blank lines at the start do not make the first line empty. Without a
  // line break, find_first_of gives npos and substr keeps the whole text.
  text = trimSpace(text);
  return oneLine(text.substr(0, text.find_first_of("\r\n")), 200);
}

}  // namespace

Status childStatus(const ChildRequest& request, const ChildResult& result) {
  const std::string program = request.argv.empty() ? std::string("child") : request.argv.front();
  std::string text = program + ": ";
  switch (result.end) {
    case ChildResult::End::Exited:
      // The one way to success, even when the child wrote to standard error; the other ends go on
      // to the suffix and fail below.
      if (result.exitCode == 0) return {};
      text += "exit status " + std::to_string(result.exitCode);
      break;
    case ChildResult::End::NotFound:
      text += "not found";
      break;
    case ChildResult::End::NotStarted:
      text += "cannot start: " + result.problem;
      break;
    case ChildResult::End::TimedOut: {
      const auto ms = request.limit.count();
      // Whole seconds are shortened without rounding: 4000 gives "4 s", while 2500 stays "2500
      // ms".
      text += ms % 1000 == 0 ? "timed out after " + std::to_string(ms / 1000) + " s"
                             : "timed out after " + std::to_string(ms) + " ms";
      break;
    }
    case ChildResult::End::Signalled:
      text += "ended by signal " + std::to_string(result.signal);
      break;
  }
  const std::string why = firstLine(result.err);
  if (!why.empty()) text += " (" + why + ")";
  return fail(text);
}

}  // namespace pelicove::platform
