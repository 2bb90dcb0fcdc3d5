// Lenient JSON decoding shared by every message and file: keys match without regard to ASCII
// letter case (an exact match wins), unknown keys are ignored, missing keys and null leave zero
// values, but a value of the wrong JSON type, or a number that is not an integer in range for an
// integer field, fails the decode. Encoding keeps the caller's key order (ordered_json).
//
// A struct becomes decodable by declaring, in its own namespace:
//   void decodeFields(json::Reader& r, MyType& out) { r.field("transferId", out.TransferID); }
#pragma once

#include <concepts>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/rfc3339.h"

namespace pelicove::json {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Exact key first, else the first key equal to it without regard to ASCII letter case.
const Json* findKey(const Json& object, std::string_view key);

// Parses text; never throws. Invalid JSON gives an error.
Result<Json> parse(std::string_view text);

// Two-space indentation, no trailing line feed (the form of the state files).
std::string encodeIndented(const OrderedJson& value);
// No white space (the form of messages).
std::string encodeCompact(const OrderedJson& value);

bool decodeValue(const Json& v, std::string& out);
bool decodeValue(const Json& v, bool& out);
bool decodeValue(const Json& v, double& out);
bool decodeValue(const Json& v, Time& out);

template <std::integral T>
requires(!std::same_as<T, bool>) bool decodeValue(const Json& v, T& out) {
  if (v.is_number_unsigned()) {
    auto u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<T>::max())) return false;
    out = static_cast<T>(u);
    return true;
  }
  if (v.is_number_integer()) {
    auto s = v.get<int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      if (s < 0 || static_cast<uint64_t>(s) > std::numeric_limits<T>::max()) return false;
    } else {
      if (s < std::numeric_limits<T>::min() || s > std::numeric_limits<T>::max()) return false;
    }
    out = static_cast<T>(s);
    return true;
  }
  return false;
}

class Reader;

template <class T>
concept HasDecodeFields = requires(Reader& r, T& t) {
  decodeFields(r, t);
};

template <HasDecodeFields T>
bool decodeValue(const Json& v, T& out);
template <class T>
bool decodeValue(const Json& v, std::vector<T>& out);
template <class T>
bool decodeValue(const Json& v, std::map<std::string, T>& out);

template <class T>
bool decodeValue(const Json& v, std::vector<T>& out) {
  if (!v.is_array()) return false;
  out.clear();
  out.reserve(v.size());
  for (const auto& item : v) {
    T element{};
    if (!item.is_null() && !decodeValue(item, element)) return false;
    out.push_back(std::move(element));
  }
  return true;
}

template <class T>
bool decodeValue(const Json& v, std::map<std::string, T>& out) {
  if (!v.is_object()) return false;
  for (auto it = v.begin(); it != v.end(); ++it) {
    T element{};
    if (!it.value().is_null() && !decodeValue(it.value(), element)) return false;
    out[it.key()] = std::move(element);
  }
  return true;
}

// Reads the members of one JSON object into fields; remembers the first failure.
class Reader {
 public:
  // A null value reads as an object without members; anything but an object or null fails.
  explicit Reader(const Json& value) : obj_(&value) {
    if (!value.is_object() && !value.is_null()) setError("json: value is not an object");
  }

  template <class T>
  Reader& field(std::string_view key, T& out) {
    if (!ok() || !obj_->is_object()) return *this;
    const Json* v = findKey(*obj_, key);
    if (v == nullptr || v->is_null()) return *this;
    if (!decodeValue(*v, out)) setError("json: cannot decode \"" + std::string(key) + "\"");
    return *this;
  }

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  void setError(std::string text) {
    if (error_.empty()) error_ = std::move(text);
  }

 private:
  const Json* obj_;
  std::string error_;
};

template <HasDecodeFields T>
bool decodeValue(const Json& v, T& out) {
  if (!v.is_object()) return false;
  Reader r(v);
  decodeFields(r, out);
  return r.ok();
}

// Parses and decodes text into a T. Top-level null gives a zero T.
template <class T>
Result<T> decode(std::string_view text) {
  auto parsed = parse(text);
  if (!parsed) return parsed.takeError();
  T out{};
  if (parsed->is_null()) return out;
  if constexpr (HasDecodeFields<T>) {
    Reader r(*parsed);
    decodeFields(r, out);
    if (!r.ok()) return fail(r.error());
  } else {
    if (!decodeValue(*parsed, out)) return fail("json: cannot decode value");
  }
  return out;
}

}  // namespace pelicove::json
