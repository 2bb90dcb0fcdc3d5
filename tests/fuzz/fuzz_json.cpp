// Decodes arbitrary bytes into a struct with every kind of field; whatever decodes must encode
// and parse again, and its time must survive a format and parse round trip.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/rfc3339.h"

namespace {

using namespace pelicove;

struct Leaf {
  std::string Name;
  int32_t Size = 0;
  std::vector<uint8_t> Small;
};

void decodeFields(json::Reader& r, Leaf& out) {
  r.field("name", out.Name).field("size", out.Size).field("small", out.Small);
}

struct Everything {
  std::string Text;
  bool Flag = false;
  int32_t I32 = 0;
  uint32_t U32 = 0;
  int64_t I64 = 0;
  uint64_t U64 = 0;
  double Real = 0;
  Time When;
  std::vector<std::string> List;
  std::vector<std::vector<int64_t>> Grid;
  std::map<std::string, uint64_t> Counts;
  std::map<std::string, Leaf> Leaves;
  Leaf One;
  std::vector<Leaf> Many;
};

void decodeFields(json::Reader& r, Everything& out) {
  r.field("text", out.Text)
      .field("flag", out.Flag)
      .field("i32", out.I32)
      .field("u32", out.U32)
      .field("i64", out.I64)
      .field("u64", out.U64)
      .field("real", out.Real)
      .field("when", out.When)
      .field("list", out.List)
      .field("grid", out.Grid)
      .field("counts", out.Counts)
      .field("leaves", out.Leaves)
      .field("one", out.One)
      .field("many", out.Many);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto decoded = json::decode<Everything>(text);
  // Times are also read straight from the input, as a header field would be.
  auto direct = parseRFC3339(text);
  if (direct.ok() && !(*parseRFC3339(formatRFC3339(*direct)) == *direct)) std::abort();
  if (!decoded.ok()) return 0;

  const Everything& e = *decoded;
  auto again = parseRFC3339(formatRFC3339(e.When));
  if (!again.ok() || !(*again == e.When)) std::abort();

  json::OrderedJson out;
  out["text"] = e.Text;
  out["list"] = e.List;
  out["one"] = {{"name", e.One.Name}};
  for (const auto& [key, leaf] : e.Leaves) out["leaves"][key] = leaf.Name;
  if (!json::parse(json::encodeIndented(out)).ok()) std::abort();
  if (!json::parse(json::encodeCompact(out)).ok()) std::abort();
  return 0;
}
