/*
 * Checks Json parsing and serialization of Value trees. It covers integers beyond a double's
 * precision kept through a round trip, value kinds that are preserved, and top-level fragments
 * accepted only with allowFragments. It also covers depth, value-count and byte limits, which
 * refuse large input with an error that isTooLarge recognizes. isValidJSONObject must agree with
 * whether serialize succeeds.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/storage/Json.h"

namespace platform {
namespace {

// 9007199254740993 is 2^53 + 1, which no double holds. It must stay an integer so stringValue and
// the re-serialized text match the input exactly, as must the uint64 and int64 extremes.
TEST(JsonTest, IntegersAbove2To53SurviveARoundTrip) {
  const std::string text =
      R"({"android_id":9007199254740993,"security_token":18446744073709551615,"neg":-9223372036854775808})";
  Result<Value> parsed = Json::parse(text);
  ASSERT_TRUE(parsed) << parsed.error().description();
  EXPECT_EQ(parsed.value()["android_id"].asInt64(), 9007199254740993LL);
  EXPECT_EQ(parsed.value()["security_token"].asUInt64(), std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(parsed.value()["neg"].asInt64(), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(parsed.value()["android_id"].stringValue(), "9007199254740993");
  Result<std::string> written = Json::serialize(parsed.value());
  ASSERT_TRUE(written);
  EXPECT_EQ(written.value(), text);
}

TEST(JsonTest, KindsAreKept) {
  // 1.0 and 1e2 stay floating numbers and write back as "1.0" and "100.0", while 1 stays an
  // integer.
  Result<Value> v = Json::parse(R"([true, 1, 1.0, 1e2, null, "s", {"a": false}])");
  ASSERT_TRUE(v);
  const Value& a = v.value();
  EXPECT_TRUE(a[0].isBool());
  EXPECT_TRUE(a[1].isInteger());
  EXPECT_TRUE(a[2].isFloatingNumber());
  EXPECT_TRUE(a[3].isFloatingNumber());
  EXPECT_TRUE(a[4].isNull());
  EXPECT_TRUE(a[6]["a"].isFalseObject());
  EXPECT_EQ(Json::serialize(a).valueOr("?"), R"([true,1,1.0,100.0,null,"s",{"a":false}])");
}

TEST(JsonTest, FragmentsNeedTheOption) {
  struct Case {
    const char* text;
    bool withoutOption;
    bool withOption;
  };
  // Without the option only an object or array parses at the top level; with it, strings, numbers
  // and null parse too. Empty, unterminated or trailing text and invalid UTF-8 fail either way.
  for (const Case& c :
       {Case{"\"just text\"", false, true}, Case{"12", false, true}, Case{"null", false, true}, Case{"{}", true, true},
        Case{"[1]", true, true}, Case{"", false, false}, Case{"{\"a\":1", false, false},
        Case{"[1] trailing", false, false}, Case{"\"\xff\"", false, false}}) {
    EXPECT_EQ(Json::parse(c.text).ok(), c.withoutOption) << c.text;
    EXPECT_EQ(Json::parse(c.text, {.allowFragments = true}).ok(), c.withOption) << c.text;
  }
  EXPECT_EQ(Json::parse("\"x\"").error().code, Json::kErrorCode);
}

TEST(JsonTest, DepthIsLimited) {
  // 100000 nested arrays exceed the default depth. With maxDepth 3, "[[[1]]]" and its three arrays
  // fit, and 2 refuses it.
  std::string deep(100000, '[');
  deep += std::string(100000, ']');
  EXPECT_FALSE(Json::parse(deep));
  EXPECT_TRUE(Json::parse("[[[1]]]", {.maxDepth = 3}));
  EXPECT_FALSE(Json::parse("[[[1]]]", {.maxDepth = 2}));
}

TEST(JsonTest, WhatOneParseBuildsIsBounded) {
  // Megabytes of empty objects: small text, a large tree.
  std::string flood = "[";
  // About 5.1 MB of text (1,700,001 empty objects) and a 41,943,040-byte string must each be
  // refused as too large.
  for (int i = 0; i < 1700000; ++i) flood += "{},";
  flood += "{}]";
  std::string text(40 << 20, 'x');
  text = "[\"" + text + "\"]";
  for (const std::string* hostile : {&flood, &text}) {
    auto parsed = Json::parse(*hostile);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().code, Json::kErrorCode);
    EXPECT_TRUE(Json::isTooLarge(parsed.error())) << parsed.error().localizedDescription();
  }
  // Truncated text is a plain syntax error, not too large.
  EXPECT_FALSE(Json::isTooLarge(Json::parse("[1,").error()));

  struct Case {
    const char* text;
    size_t maxValues;
    size_t maxBytes;
    bool ok;
  };
  // Every value counts, containers included; keys and strings count their bytes.
  const size_t many = 100;
  // "[1,2]" is three values (the array and two numbers). {"ab":{"c":[]}} is also three, since keys
  // are not values. "ab" plus "cd" is 4 bytes, so a limit of 3 fails, and two empty strings fit in
  // 0.
  for (const Case& c :
       {Case{"[1,2]", 3, many, true}, Case{"[1,2]", 2, many, false}, Case{"{\"ab\":{\"c\":[]}}", 3, many, true},
        Case{"{\"ab\":{\"c\":[]}}", 2, many, false}, Case{"{\"ab\":\"cd\"}", many, 4, true},
        Case{"{\"ab\":\"cd\"}", many, 3, false}, Case{"[\"\",\"\"]", many, 0, true}}) {
    JsonReadOptions options;
    options.maxValues = c.maxValues;
    options.maxBytes = c.maxBytes;
    EXPECT_EQ(Json::parse(c.text, options).ok(), c.ok) << c.text << " " << c.maxValues << " " << c.maxBytes;
  }
}

TEST(JsonTest, ValidJsonObjectDetection) {
  struct Case {
    const char* name;
    Value value;
    bool valid;
  };
  std::vector<Case> cases = {
      {"dictionary", Value::dict({{"a", Value::array({Value(1), Value(true), Value(), Value("s")})}}), true},
      {"array", Value::array({}), true},
      {"top-level string", Value("s"), false},
      {"top-level number", Value(1), false},
      {"date inside", Value::dict({{"d", Value::date(0)}}), false},
      {"data inside", Value::array({Value::data(Bytes{1})}), false},
      {"NaN inside", Value::array({Value(std::nan(""))}), false},
      {"infinity inside", Value::dict({{"x", Value(std::numeric_limits<double>::infinity())}}), false},
      {"set inside", Value::array({Value::set({})}), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Json::isValidJSONObject(c.value), c.valid) << c.name;
    EXPECT_EQ(Json::serialize(c.value).ok(), c.valid) << c.name;
  }
  Array cyclic;
  // The array ends up inside itself; isValidJSONObject must return false, and clear() afterward
  // drops the self-reference.
  cyclic.append(Value(cyclic));
  EXPECT_FALSE(Json::isValidJSONObject(Value(cyclic)));
  cyclic.clear();  // break the cycle so the storage is freed
  // With allowFragments a top-level string serializes, unlike the "top-level string" case above.
  EXPECT_TRUE(Json::serialize(Value("text"), {.allowFragments = true}));
}

TEST(JsonTest, PrettyOutputReadsBack) {
  Value v = Value::dict({{"b", Value(1)}, {"a", Value::array({Value("x")})}});
  // The pretty output must contain line breaks, put "a" before "b" because the keys are sorted,
  // and parse back to a Value equal to v.
  Result<std::string> pretty = Json::serialize(v, {.pretty = true, .sortedKeys = true});
  ASSERT_TRUE(pretty);
  EXPECT_NE(pretty->find('\n'), std::string::npos);
  EXPECT_LT(pretty->find("\"a\""), pretty->find("\"b\""));
  EXPECT_EQ(Json::parse(pretty.value()).valueOr(Value()), v);
}

}  // namespace
}  // namespace platform
