/*
 * Holds the parts of the JSON layer that need no templates: parsing, printing, scalar decoding and
 * the sealing of secrets. Failures travel as values: decodeValue returns false, Reader turns that
 * into an error naming the key, and Writer keeps its error, after which sealed writes nothing
 * more. Scalar decoders test the JSON type first, because get_ref throws on a mismatch.
 */
#include "base/json.h"

#include "base/text.h"

namespace pelicove::json {

const Json* findKey(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto& members = object.get_ref<const Json::object_t&>();
  if (auto it = members.find(std::string(key)); it != members.end()) return &it->second;
  // Members are in byte order, so with "ID" and "Id" stored, a search for "id" finds "ID".
  for (const auto& [name, value] : members) {
    if (equalFoldAscii(name, key)) return &value;
  }
  return nullptr;
}

void Reader::failField(std::string_view key) {
  std::string text = "json: cannot decode \"";
  text.append(key);
  text += '"';
  setError(std::move(text));
}

Result<Json> parse(std::string_view text) {
  Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return fail("json: invalid input");
  return value;
}

std::string encodeIndented(const OrderedJson& value) {
  // Invalid UTF-8 is replaced by U+FFFD; the default handler would throw.
  return value.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}

std::string encodeCompact(const OrderedJson& value) {
  return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

bool decodeValue(const Json& v, std::string& out) {
  if (!v.is_string()) return false;
  out = v.get_ref<const std::string&>();
  return true;
}

bool decodeValue(const Json& v, bool& out) {
  if (!v.is_boolean()) return false;
  out = v.get<bool>();
  return true;
}

bool decodeValue(const Json& v, double& out) {
  if (!v.is_number()) return false;
  out = v.get<double>();
  return true;
}

bool decodeValue(const Json& v, Time& out) {
  if (!v.is_string()) return false;
  auto t = parseRFC3339(v.get_ref<const std::string&>());
  if (!t) return false;
  out = *t;
  return true;
}

Writer& Writer::sealed(std::string_view key, const std::string& secret) {
  if (!ok()) return *this;
  // Comes before the sealer check, so a Writer without a sealer can still write an empty secret.
  if (secret.empty()) return (*this)(key, secret);
  if (!seal_) {
    error_ = "json: no way to seal \"" + std::string(key) + "\"";
    return *this;
  }
  auto stored = seal_(secret);
  if (!stored) {
    error_ = stored.error();
    return *this;
  }
  return (*this)(key, *stored);
}

Writer& Writer::sealed(std::string_view key, const std::string& secret,
                       const std::string& unopened) {
  // A secret held in memory takes precedence and is sealed afresh; the unopened text is then not
  // written.
  if (secret.empty() && !unopened.empty()) return (*this)(key, unopened);
  return sealed(key, secret);
}

}  // namespace pelicove::json
