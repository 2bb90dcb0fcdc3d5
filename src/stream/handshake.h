// Serving one stream: the "PLV5" (paired session) and "PLA6" (trusted device) handshakes, the
// acknowledgement and the record loop that feeds the receive context.
#pragma once

#include <string>

#include "stream/stream_host.h"
#include "wire/modes.h"

namespace pelicove {

inline constexpr std::string_view kMagicManual = "PLV5";
inline constexpr std::string_view kMagicTrusted = "PLA6";
inline constexpr uint8_t kRecordHandshakeReply = 20;
inline constexpr std::string_view kHandshakeReply = R"({"ok":true})";

// Serves conn to its end, then untracks and closes it. mode is the connection mode.
void handleStream(StreamHost& a, const platform::ConnPtr& conn, ConnMode mode);
// After the magic "PLA6" has been read; closing is left to handleStream.
void handleAutoTrustedStream(StreamHost& a, const platform::ConnPtr& conn, ConnMode mode);

}  // namespace pelicove
