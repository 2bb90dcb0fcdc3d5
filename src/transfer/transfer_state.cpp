/*
 * Encoding and decoding share the header's fields() lists, so both follow one key set.
 */
#include "transfer/transfer_state.h"

namespace pelicove {

std::string encodeTransferState(const transferState& t) {
  return json::encodeIndented(t);
}

Result<transferState> decodeTransferState(std::string_view text) {
  return json::decode<transferState>(text);
}

}  // namespace pelicove
