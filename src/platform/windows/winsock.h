// Winsock for every socket user of the Windows seams: started once for the process, before the
// first socket, whichever thread gets there first.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include <string>

namespace pelicove::platform::win {

// Starts Winsock 2.2 on the first call; later calls only report the first call's outcome. Empty
// when it is ready, else why not.
const std::string& startWinsock();

// A socket that child processes do not inherit; INVALID_SOCKET with WSAGetLastError() set.
SOCKET openSocket(int family, int type, int protocol);

// "<what>: <the system's text for a Winsock error code>".
std::string socketErrorText(const char* what, int code);

}  // namespace pelicove::platform::win
