/*
 * Checks how JSON text becomes typed values and how ordered values become text. A struct takes
 * part by an overload of decodeFields that binds keys to members; json::decode runs it and reports
 * failures as a result instead of throwing. Message holds one member of each supported kind, so
 * one type serves nearly all decoding tests. Missing keys and null leave a member at its zero
 * value, while a wrong type or a number out of range fails the whole decode.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/json.h"

namespace pelicove {
namespace {

struct Inner {
  std::string Name;
  int32_t Count = 0;
};

// Bound for Inner as a child of Message and as an element of a list; a count that does not fit
// makes the outer decode fail too.
void decodeFields(json::Reader& r, Inner& out) {
  r.field("name", out.Name).field("count", out.Count);
}

struct Message {
  std::string TransferID;
  bool Ok = false;
  int32_t I32 = 0;
  uint32_t U32 = 0;
  int64_t I64 = 0;
  uint64_t U64 = 0;
  double Ratio = 0;
  Time At;
  std::vector<std::string> Tags;
  std::map<std::string, int> Counts;
  Inner Child;
  std::vector<Inner> Children;
};

// The order of the calls matters when several keys are bad: the error names the first failing key
// in this order, not in the order of the text.
void decodeFields(json::Reader& r, Message& out) {
  r.field("transferId", out.TransferID)
      .field("ok", out.Ok)
      .field("i32", out.I32)
      .field("u32", out.U32)
      .field("i64", out.I64)
      .field("u64", out.U64)
      .field("ratio", out.Ratio)
      .field("at", out.At)
      .field("tags", out.Tags)
      .field("counts", out.Counts)
      .field("child", out.Child)
      .field("children", out.Children);
}

// On failure the test is marked failed but goes on with an empty Message, so that a loop over many
// cases still reports the later ones.
Message decodeOk(const std::string& text) {
  auto m = json::decode<Message>(text);
  EXPECT_TRUE(m.ok()) << text << ": " << (m.ok() ? "" : m.error());
  return m.ok() ? *m : Message{};
}

// The exact key wins whichever of the two comes first in the text, and an underscore is not
// ignored as case is.
TEST(JsonDecode, MatchesKeysWithoutRegardToCaseButPrefersTheExactKey) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"TRANSFERID":"a"})", "a"},
      {R"({"transferid":"a"})", "a"},
      // "TransferID" sorts before "transferId", yet the exact key wins.
      {R"({"TransferID":"folded","transferId":"exact"})", "exact"},
      {R"({"transferId":"exact","transferid":"folded"})", "exact"},
      {R"({"transfer_id":"a"})", ""},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(decodeOk(text).TransferID, want) << text;
}

// Null is tried for each kind of member and also as the whole document, where it gives an empty
// Message just as "{}" does.
TEST(JsonDecode, IgnoresUnknownKeysAndLeavesZeroForMissingAndNull) {
  Message m = decodeOk(R"({"extra":{"deep":[1,2,3]},"transferId":null,"ok":null,"i32":null,
      "at":null,"tags":null,"counts":null,"child":null,"children":null})");
  EXPECT_EQ(m.TransferID, "");
  EXPECT_FALSE(m.Ok);
  EXPECT_EQ(m.I32, 0);
  EXPECT_TRUE(m.At.isZero());
  EXPECT_TRUE(m.Tags.empty());
  EXPECT_TRUE(m.Counts.empty());
  EXPECT_EQ(m.Child.Name, "");
  EXPECT_TRUE(m.Children.empty());

  EXPECT_EQ(decodeOk("{}").TransferID, "");
  EXPECT_EQ(decodeOk("null").TransferID, "");
}

// The largest uint64_t fits neither int64_t nor, exactly, a double, so this fails if integers take
// a detour through either.
TEST(JsonDecode, AcceptsIntegersAtTheEdgesOfTheirRange) {
  Message m = decodeOk(R"({"i32":-2147483648,"u32":4294967295,"i64":-9223372036854775808,
      "u64":18446744073709551615})");
  EXPECT_EQ(m.I32, INT32_MIN);
  EXPECT_EQ(m.U32, UINT32_MAX);
  EXPECT_EQ(m.I64, INT64_MIN);
  EXPECT_EQ(m.U64, UINT64_MAX);
  m = decodeOk(R"({"i32":2147483647,"i64":9223372036854775807,"u32":0,"u64":0})");
  EXPECT_EQ(m.I32, INT32_MAX);
  EXPECT_EQ(m.I64, INT64_MAX);
  EXPECT_EQ(m.U64, 0u);
}

// 18446744073709551615 has no exact double; the literal in the test is rounded in the same way, so
// the two still agree.
TEST(JsonDecode, ReadsAnyNumberIntoADouble) {
  const std::pair<std::string, double> cases[] = {
      {R"({"ratio":1})", 1.0},
      {R"({"ratio":-3})", -3.0},
      {R"({"ratio":1.5})", 1.5},
      {R"({"ratio":1e3})", 1000.0},
      {R"({"ratio":18446744073709551615})", 18446744073709551615.0},
  };
  for (const auto& [text, want] : cases) EXPECT_DOUBLE_EQ(decodeOk(text).Ratio, want) << text;
}

TEST(JsonDecode, FailsOnWrongTypesAndOutOfRangeNumbers) {
  // Integers must be written as such: 1.0 and 1e3 are refused although their values are whole. The
  // range rows lie one beyond each limit, such as 2147483648 for int32_t. A date must exist, so
  // February 30 fails.
  const std::string cases[] = {
      R"({"transferId":5})",
      R"({"transferId":["a"]})",
      R"({"ok":"true"})",
      R"({"ok":1})",
      R"({"i32":"5"})",
      R"({"i32":true})",
      R"({"i32":1.0})",
      R"({"i32":1e3})",
      R"({"i32":2147483648})",
      R"({"i32":-2147483649})",
      R"({"u32":-1})",
      R"({"u32":4294967296})",
      R"({"i64":9223372036854775808})",
      R"({"i64":-9223372036854775809})",
      R"({"u64":-1})",
      R"({"u64":18446744073709551616})",
      R"({"ratio":"1.5"})",
      R"({"ratio":true})",
      R"({"at":5})",
      R"({"at":"yesterday"})",
      R"({"at":"2024-02-30T00:00:00Z"})",
      R"({"tags":"a"})",
      R"({"tags":[1]})",
      R"({"tags":{"a":"b"}})",
      R"({"counts":[1]})",
      R"({"counts":{"a":"1"}})",
      R"({"child":"x"})",
      R"({"child":[]})",
      R"({"child":{"count":0.5}})",
      R"({"children":[{"name":1}]})",
      R"({"children":[5]})",
  };
  for (const auto& text : cases) EXPECT_FALSE(json::decode<Message>(text).ok()) << text;
}

TEST(JsonDecode, ErrorNamesTheFirstFailingKey) {
  // "u32" comes first in the text, but decodeFields asks for "i32" before it, so "i32" is the key
  // named.
  auto m = json::decode<Message>(R"({"u32":-1,"i32":"x"})");
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.error(), R"(json: cannot decode "i32")");
}

TEST(JsonDecode, RefusesInvalidJsonAndNonObjects) {
  // Some of these are valid JSON, such as [1,2] or 5, and fail only because a struct needs an
  // object; "\xff" is not valid UTF-8.
  for (const char* text :
       {"", "{", "{} x", "{'a':1}", "[1,2]", "\"text\"", "5", "true", "{\"a\":1,}", "\xff"}) {
    EXPECT_FALSE(json::decode<Message>(text).ok()) << text;
  }
}

TEST(JsonDecode, ReadsNestedStructsVectorsMapsAndTimes) {
  Message m = decodeOk(R"({
    "at":"2023-11-14T23:13:20.5+01:00",
    "tags":["a",null,"c"],
    "counts":{"x":1,"y":null,"Z":-2},
    "child":{"NAME":"inner","count":7,"other":true},
    "children":[{"name":"a"},null,{"count":2}]
  })");
  // 23:13:20.5 at one hour ahead is 22:13:20.5 UTC, which is 1700000000 seconds and 500000000
  // nanoseconds; the offset is kept beside them.
  EXPECT_EQ(m.At.unixSeconds, 1'700'000'000);
  EXPECT_EQ(m.At.nanos, 500'000'000);
  EXPECT_EQ(m.At.offsetSeconds, 3600);
  // A null element keeps its place as a zero value, so later elements do not move up.
  EXPECT_EQ(m.Tags, (std::vector<std::string>{"a", "", "c"}));
  // Keys of a map are data and keep their case, unlike the names of struct members.
  EXPECT_EQ(m.Counts, (std::map<std::string, int>{{"x", 1}, {"y", 0}, {"Z", -2}}));
  EXPECT_EQ(m.Child.Name, "inner");
  EXPECT_EQ(m.Child.Count, 7);
  ASSERT_EQ(m.Children.size(), 3u);
  EXPECT_EQ(m.Children[0].Name, "a");
  EXPECT_EQ(m.Children[1].Name, "");
  EXPECT_EQ(m.Children[2].Count, 2);
}

TEST(JsonDecode, DecodesPlainValuesAtTheTop) {
  auto list = json::decode<std::vector<int>>("[1,2,3]");
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(*list, (std::vector<int>{1, 2, 3}));
  // A list accepts null, as an empty list, but not an empty object.
  EXPECT_FALSE(json::decode<std::vector<int>>("{}").ok());
  auto none = json::decode<std::vector<int>>("null");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

TEST(JsonFindKey, FindsNothingOutsideObjects) {
  // The array contains the text "a", but an element is not a key.
  auto v = json::parse(R"(["a"])");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(json::findKey(*v, "a"), nullptr);
}

TEST(JsonEncode, IndentsByTwoSpacesKeepsKeyOrderAndEndsWithoutLineFeed) {
  json::OrderedJson v;
  // "zeta" is added before "alpha" and must stay first; a map that sorts its keys would swap them.
  v["zeta"] = 1;
  v["alpha"] = json::OrderedJson::array({true, "x"});
  v["empty"] = json::OrderedJson::object();
  EXPECT_EQ(json::encodeIndented(v),
            "{\n  \"zeta\": 1,\n  \"alpha\": [\n    true,\n    \"x\"\n  ],\n  \"empty\": {}\n}");
  EXPECT_EQ(json::encodeCompact(v), R"({"zeta":1,"alpha":[true,"x"],"empty":{}})");
}

TEST(JsonEncode, ReplacesInvalidUtf8InsteadOfThrowing) {
  json::OrderedJson v;
  v["name"] = std::string("bad\xff\xfe");
  std::string indented;
  std::string compact;
  EXPECT_NO_THROW(indented = json::encodeIndented(v));
  EXPECT_NO_THROW(compact = json::encodeCompact(v));
  // Each of the two invalid bytes becomes its own replacement character, U+FFFD, which is EF BF BD
  // in UTF-8.
  EXPECT_EQ(compact, "{\"name\":\"bad\xef\xbf\xbd\xef\xbf\xbd\"}");
  EXPECT_TRUE(json::parse(indented).ok());
}

}  // namespace
}  // namespace pelicove
