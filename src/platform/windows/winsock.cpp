/*
 * Starts Winsock in the initialiser of a function-local static, which C++ runs once even when
 * several threads arrive together, and keeps the outcome as text that openSocket checks before it
 * creates a socket.
 */
#include "platform/windows/winsock.h"

#include "platform/windows/wide.h"

namespace pelicove::platform::win {

const std::string& startWinsock() {
  // Never cleaned up: sockets may live until the process ends.
  static const std::string problem = [] {
    WSADATA data{};
    const int rc = WSAStartup(MAKEWORD(2, 2), &data);
    return rc == 0 ? std::string() : socketErrorText("winsock", rc);
  }();
  return problem;
}

SOCKET openSocket(int family, int type, int protocol) {
  if (!startWinsock().empty()) {
    // WSAStartup returns its error directly, so the last error is set here for callers that read
    // WSAGetLastError().
    WSASetLastError(WSANOTINITIALISED);
    return INVALID_SOCKET;
  }
  return WSASocketW(family, type, protocol, nullptr, 0,
                    WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

std::string socketErrorText(const char* what, int code) {
  return std::string(what) + ": " + windowsErrorText(static_cast<DWORD>(code));
}

}  // namespace pelicove::platform::win
