/*
 * Repeats readSome on the unfilled rest of the buffer; an empty buffer reads nothing.
 */
#include "platform/conn.h"

namespace pelicove::platform {

Status Conn::readFull(std::span<uint8_t> buf) {
  size_t done = 0;
  while (done < buf.size()) {
    auto n = readSome(buf.subspan(done));
    if (!n) return n.takeError();
    done += *n;
  }
  return {};
}

}  // namespace pelicove::platform
