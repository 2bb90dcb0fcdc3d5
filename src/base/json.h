// Lenient JSON decoding shared by every message and file: keys match without regard to ASCII
// letter case (an exact match wins), unknown keys are ignored, missing keys and null leave zero
// values, but a value of the wrong JSON type, or a number that is not an integer in range for an
// integer field, fails the decode. Encoding keeps the caller's key order (ordered_json).
//
// A struct that is read and written lists its members once, in its own namespace:
//   template <class V>
//   void fields(V& v, MyType& t) {
//     v("transferId", t.TransferID);   // always written
//     v.omitEmpty("name", t.Name);     // written unless empty, false or zero
//     v.when(!t.OK, "error", t.Error); // written only when the condition holds
//   }
// Reader reads every listed key whatever the condition; Writer writes them in this order.
// A struct that is only read may declare instead:
//   void decodeFields(json::Reader& r, MyType& out) { r.field("transferId", out.TransferID); }
#pragma once

#include <concepts>
#include <functional>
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
class Writer;

template <class T>
concept HasDecodeFields = requires(Reader& r, T& t) {
  decodeFields(r, t);
};
template <class T>
concept HasFields = requires(Reader& r, Writer& w, T& t) {
  fields(r, t);
  fields(w, t);
};
template <class T>
concept Decodable = HasDecodeFields<T> || HasFields<T>;

template <Decodable T>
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
    if (!decodeValue(*v, out)) failField(key);
    return *this;
  }

  // The visitor of fields(): every key is read, whatever the writing rule.
  template <class T>
  Reader& operator()(std::string_view key, T& out) {
    return field(key, out);
  }
  template <class T>
  Reader& omitEmpty(std::string_view key, T& out) {
    return field(key, out);
  }
  template <class T>
  Reader& when(bool, std::string_view key, T& out) {
    return field(key, out);
  }
  // Read as stored; bringing a sealed text back is the caller's business.
  Reader& sealed(std::string_view key, std::string& out) { return field(key, out); }
  Reader& sealed(std::string_view key, std::string& out, std::string& /*unopened*/) {
    return field(key, out);
  }

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  void setError(std::string text) {
    if (error_.empty()) error_ = std::move(text);
  }

 private:
  // Out of line: inlined into every field list, GCC 12's optimiser misreads the concatenation
  // as an out-of-bounds copy.
  void failField(std::string_view key);

  const Json* obj_;
  std::string error_;
};

template <Decodable T>
void readFields(Reader& r, T& out) {
  if constexpr (HasFields<T>)
    fields(r, out);
  else
    decodeFields(r, out);
}

template <Decodable T>
bool decodeValue(const Json& v, T& out) {
  if (!v.is_object()) return false;
  Reader r(v);
  readFields(r, out);
  return r.ok();
}

template <class T>
bool isEmptyValue(const T& v) {
  if constexpr (requires { v.empty(); })
    return v.empty();
  else
    return v == T{};
}

// Writes the members fields() lists, in its order. Keys are appended without the ordered map's
// search for a duplicate, so an object of n members costs O(n): a field list names each key once
// and a std::map's keys are unique.
class Writer {
 public:
  // Turns a secret into the text stored for it.
  using Sealer = std::function<Result<std::string>(std::string_view)>;

  Writer() = default;
  explicit Writer(Sealer seal) : seal_(std::move(seal)) {}

  template <class T>
  OrderedJson value(const T& v) {
    if constexpr (HasFields<T>) {
      OrderedJson object = OrderedJson::object();
      OrderedJson* outer = obj_;
      obj_ = &object;
      // fields() takes a mutable reference so one list serves the Reader; nothing is changed.
      fields(*this, const_cast<T&>(v));
      obj_ = outer;
      return object;
    } else if constexpr (std::same_as<T, Time>) {
      return formatRFC3339(v);
    } else if constexpr (requires { typename T::mapped_type; }) {
      OrderedJson object = OrderedJson::object();
      for (const auto& [key, item] : v) put(object, key, value(item));
      return object;
    } else if constexpr (requires { typename T::value_type; } && !std::same_as<T, std::string>) {
      OrderedJson list = OrderedJson::array();
      list.get_ref<OrderedJson::array_t&>().reserve(v.size());
      for (const auto& item : v) list.push_back(value(item));
      return list;
    } else {
      return OrderedJson(v);
    }
  }

  template <class T>
  Writer& operator()(std::string_view key, const T& v) {
    put(*obj_, key, value(v));
    return *this;
  }
  template <class T>
  Writer& omitEmpty(std::string_view key, const T& v) {
    if (!isEmptyValue(v)) (*this)(key, v);
    return *this;
  }
  template <class T>
  Writer& when(bool condition, std::string_view key, const T& v) {
    if (condition) (*this)(key, v);
    return *this;
  }
  // An empty secret is written as ""; any other goes through the sealer, and without one, or
  // when it fails, the write fails rather than store the secret in clear.
  Writer& sealed(std::string_view key, const std::string& secret);
  // As above; an empty secret whose stored text could not be opened writes that text unchanged,
  // so the secret comes back once the key that sealed it does.
  Writer& sealed(std::string_view key, const std::string& secret, const std::string& unopened);

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  static void put(OrderedJson& object, std::string_view key, OrderedJson v) {
    object.get_ref<OrderedJson::object_t&>().emplace_back(std::string(key), std::move(v));
  }

  OrderedJson* obj_ = nullptr;
  Sealer seal_;
  std::string error_;
};

// Compact and indented text of a struct with fields().
template <HasFields T>
std::string encodeCompact(const T& v) {
  Writer w;
  return encodeCompact(w.value(v));
}
template <HasFields T>
std::string encodeIndented(const T& v) {
  Writer w;
  return encodeIndented(w.value(v));
}

// Parses and decodes text into a T. Top-level null gives a zero T.
template <class T>
Result<T> decode(std::string_view text) {
  auto parsed = parse(text);
  if (!parsed) return parsed.takeError();
  T out{};
  if (parsed->is_null()) return out;
  if constexpr (Decodable<T>) {
    Reader r(*parsed);
    readFields(r, out);
    if (!r.ok()) return fail(r.error());
  } else {
    if (!decodeValue(*parsed, out)) return fail("json: cannot decode value");
  }
  return out;
}

}  // namespace pelicove::json
