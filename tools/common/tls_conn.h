// TLS on top of any connection, for the relay node, the reference sender and test peers. One
// thread may read while another writes, which the relay node's two-way pipe relies on.
#pragma once

#include <openssl/ssl.h>

#include <chrono>
#include <memory>
#include <string>

#include "base/result.h"
#include "platform/conn.h"

namespace pelicove::tools {

using SslContext = std::shared_ptr<SSL_CTX>;

// Verifies servers against caFile only; an empty caFile means the system's trusted roots.
Result<SslContext> tlsClientContext(const std::string& caFile);
Result<SslContext> tlsServerContext(const std::string& certFile, const std::string& keyFile);

// The handshake must finish before the deadline. serverName is checked against the server's
// certificate (a DNS name or an IP address text).
Result<platform::ConnPtr> tlsConnect(platform::ConnPtr tcp, const SslContext& ctx,
                                     const std::string& serverName, platform::Deadline deadline);
Result<platform::ConnPtr> tlsAccept(platform::ConnPtr tcp, const SslContext& ctx,
                                    platform::Deadline deadline);

// TCP and TLS within one time limit. The name checked is serverName, or host when it is empty.
Result<platform::ConnPtr> dialTls(const std::string& host, int port, const std::string& serverName,
                                  const SslContext& ctx, std::chrono::milliseconds timeout);

// The first queued OpenSSL error as text (and the queue cleared), for messages.
std::string openSslErrorText(const char* what);

}  // namespace pelicove::tools
