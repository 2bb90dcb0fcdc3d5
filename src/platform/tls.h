// TLS connections over the platform's TCP: relay tunnels, the development tools and test peers.
// A TLS connection is a Conn like any other: deadlines per direction, one reader and one writer
// at a time, and a close that is safe from any thread.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "base/result.h"
#include "platform/conn.h"

namespace pelicove::platform {

class TlsContext;  // the TLS library's settings and trusted roots
using TlsContextPtr = std::shared_ptr<TlsContext>;

// TLS 1.2 or newer; servers are verified against the system's trusted roots plus the PEM file
// caFile (when not empty), as the HTTPS client does. systemRoots, when not empty, is a PEM file
// that stands in for the system's roots (tests). On Windows the client is Schannel, the server
// side fails with "tls: server side is not available on Windows", and tlsErrorText gives the
// last security status of the calling thread.
Result<TlsContextPtr> tlsClientContext(const std::string& caFile,
                                       const std::string& systemRoots = {});
Result<TlsContextPtr> tlsServerContext(const std::string& certFile, const std::string& keyFile);

// The handshake must finish before the deadline. serverName is checked against the server's
// certificate: a DNS name, or an IP address text against its IP addresses.
Result<ConnPtr> tlsConnect(ConnPtr tcp, const TlsContextPtr& ctx, const std::string& serverName,
                           Deadline deadline);
Result<ConnPtr> tlsAccept(ConnPtr tcp, const TlsContextPtr& ctx, Deadline deadline);

// TCP (keep-alive every 30 s) and TLS within one time limit. The name checked is serverName, or
// host when it is empty. host is a name or an IP address (an IPv6 one without brackets).
Result<ConnPtr> dialTls(const std::string& host, int port, const std::string& serverName,
                        const TlsContextPtr& ctx, std::chrono::milliseconds timeout);

// The first queued error of the TLS library as text (and the queue cleared), for messages.
std::string tlsErrorText(const char* what);

}  // namespace pelicove::platform
