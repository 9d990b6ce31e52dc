/*
 * Exercises the decoder front end through its error texts and results. Each test builds an input
 * with tree() or a scripted FakeValue and decodes it, either through the shared default decoder
 * plain or through a freshly configured one. It then compares the decoded value, or the text of
 * the thrown error in the form kind: description. failurePath() reports the coding path carried by
 * the same error, so container tests can tell whether a failure was charged to a member, an index
 * or the container itself. Small helper types choose the container a decode goes through, so one
 * input can be checked against keyed, unkeyed and single-value wording.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <vector>

#include "sdk/data-coder/tests/CoderTestSupport.h"

namespace {

using codertest::failure;
using codertest::failurePath;
using codertest::tree;
using coding::Decoder;
using platform::Value;

// Default-configured decoder shared by the tests below. It is only ever passed to decode here and
// never reconfigured, so every expectation made with it reflects the defaults checked in
// DefaultsAndSnapshot.
RirivuduDataDecoder plain;

// Asks for a keyed container and decodes T under "value".
template <class T>
struct Keyed {
  T value;
  // KeyStrategies uses it with the key "value", which has no uppercase letter, so the snake-case
  // miss there reports no converted spelling.
  static Keyed decode(Decoder& decoder) { return {decoder.container().decode<T>("value")}; }
};

// Asks for an unkeyed container and decodes one T.
template <class T>
struct Unkeyed {
  T value;
  // Over [null], the element check fails before any Bool conversion, giving the unkeyed
  // valueNotFound wording.
  static Unkeyed decode(Decoder& decoder) { return {decoder.unkeyedContainer().decode<T>()}; }
};

// Decodes T from its single-value container.
template <class T>
struct Single {
  T value;
  // Over null, the error names the requested type, which for Person comes from its
  // kCodingTypeName.
  static Single decode(Decoder& decoder) { return {decoder.singleValueContainer().decode<T>()}; }
};

struct Person {
  // Supplies the name shown in single-value errors, as in "Expected Person but found null value
  // instead."
  static constexpr const char* kCodingTypeName = "Person";
  std::string firstName;
  // Reads only firstName, so other members of the input are ignored. A missing firstName surfaces
  // as keyNotFound, and the snake-case strategy adds the converted spelling to that text.
  static Person decode(Decoder& decoder) { return {decoder.container().decode<std::string>("firstName")}; }
};

// A remote-configuration style value with scripted views.
struct FakeValue : RirivuduRemoteConfigValueDecoding {
  // The numeric view holds 42.0, which decodes as Int 42 because an integral double converts.
  Value number = Value(42.0);
  std::optional<platform::Array> array;
  std::optional<platform::Dictionary> dictionary;
  Value numberValue() const override { return number; }
  bool boolValue() const override { return true; }
  std::string stringValue() const override { return "text"; }
  platform::Bytes dataValue() const override { return {7, 8}; }
  // The array and dictionary views stay empty unless fake() sets them. With neither set, container
  // requests fail with a typeMismatch naming typeName().
  std::optional<platform::Array> arrayValue() const override { return array; }
  std::optional<platform::Dictionary> dictionaryValue() const override { return dictionary; }
  // This name replaces the usual "a number" or "an array" wording in type-mismatch texts.
  std::string typeName() const override { return "FakeValue"; }
};

// Both views default to absent, so fake() alone gives a protocol value that offers scalars only.
// Passing an array or a dictionary lets it be decoded as that container form.
Value fake(std::optional<platform::Array> array = {}, std::optional<platform::Dictionary> dictionary = {}) {
  auto value = std::make_shared<FakeValue>();
  value->array = std::move(array);
  value->dictionary = std::move(dictionary);
  return RirivuduRemoteConfigValueDecoding::node(value);
}

// Pins the top-level error texts. A type read as a single value over null reports a missing
// top-level value. Types that ask for a keyed or unkeyed container instead report which container
// could not be made and what was found.
TEST(DecoderTest, ErrorTextsOfTheFront) {
  struct Case {
    std::string actual;
    std::string expected;
  };
  const Case cases[] = {
      {failure([] { plain.decode<coding::Date>(Value()); }),
       "valueNotFound: The given data did not contain a top-level value."},
      {failure([] { plain.decode<Person>(Value()); }),
       "valueNotFound: Cannot get keyed decoding container -- found null value instead."},
      {failure([] { plain.decode<Person>(tree("1")); }),
       "typeMismatch: Expected to decode Dictionary<String, Any> but found a number instead."},
      {failure([] { plain.decode<Person>(tree("\"x\"")); }),
       "typeMismatch: Expected to decode Dictionary<String, Any> but found a string/data instead."},
      {failure([] { plain.decode<Person>(tree("[]")); }),
       "typeMismatch: Expected to decode Dictionary<String, Any> but found an array instead."},
      {failure([] { plain.decode<Person>(fake()); }),
       "typeMismatch: Expected to decode Dictionary<String, Any> but found FakeValue instead."},
      {failure([] { plain.decode<std::vector<int32_t>>(Value()); }),
       "valueNotFound: Cannot get unkeyed decoding container -- found null value instead."},
      {failure([] { plain.decode<std::vector<int32_t>>(tree("{}")); }),
       "typeMismatch: Expected to decode Array<Any> but found a dictionary instead."},
      {failure([] { plain.decode<std::vector<int32_t>>(fake()); }),
       "typeMismatch: Expected to decode Array<Any> but found FakeValue instead."},
  };
  // Every case already ran when the array was built; this loop only compares the texts.
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected);

  // The protocol's dictionary and array forms stand for the value.
  EXPECT_EQ(plain.decode<Person>(fake({}, platform::Dictionary{{"firstName", "Ann"}})).firstName, "Ann");
  // The array view is walked like a plain array, so each element converts to int32_t on its own.
  EXPECT_EQ(plain.decode<std::vector<int32_t>>(fake(platform::Array{Value(1), Value(2)})),
            (std::vector<int32_t>{1, 2}));
  // The single-value container never fails to be made, also over null.
  EXPECT_EQ(plain.decode<std::optional<int32_t>>(Value()), std::nullopt);
}

// Checks the defaults of a fresh decoder, and that the strategies are fixed for the length of one
// decode call.
TEST(DecoderTest, DefaultsAndSnapshot) {
  // A local decoder is used because the custom strategy below changes its settings, which would
  // otherwise leak into plain.
  RirivuduDataDecoder decoder;
  EXPECT_EQ(decoder.dateDecodingStrategy().kind, coding::DateDecodingStrategy::Kind::DeferredToDate);
  EXPECT_EQ(decoder.dataDecodingStrategy().kind, coding::DataDecodingStrategy::Kind::Base64);
  EXPECT_EQ(decoder.nonConformingFloatDecodingStrategy().kind, coding::NonConformingFloatDecodingStrategy::Kind::Throw);
  EXPECT_EQ(decoder.keyDecodingStrategy().kind, coding::KeyDecodingStrategy::Kind::UseDefaultKeys);
  // By default no type is passed through untouched; Passthrough shows what changes when a resolver
  // is set.
  EXPECT_EQ(decoder.passthroughTypeResolver(), &coding::NoPassthroughTypes::passesThrough);
  EXPECT_TRUE(decoder.userInfo().empty());

  // A date strategy changed during a decode applies from the next call on.
  decoder.setDateDecodingStrategy(coding::DateDecodingStrategy::custom([&](Decoder& d) {
    decoder.setDateDecodingStrategy(coding::DateDecodingStrategy::secondsSince1970());
    return coding::Date{d.singleValueContainer().decode<double>() * 2};
  }));
  // Both elements are doubled, so [1, 2] gives {2, 4}. The second element still sees the custom
  // strategy after the first call replaced it, which shows the strategy is read once at the start
  // of decode.
  EXPECT_EQ(decoder.decode<std::vector<coding::Date>>(tree("[1, 2]")), (std::vector<coding::Date>{{2}, {4}}));
  // The next decode uses secondsSince1970, so 1 and 2 come back unchanged.
  EXPECT_EQ(decoder.decode<std::vector<coding::Date>>(tree("[1, 2]")), (std::vector<coding::Date>{{1}, {2}}));
}

// Covers how numbers, booleans and strings convert to scalar types, including the range check at
// each integer width and float overflow.
TEST(DecoderTest, ScalarConversions) {
  // The largest int64 and uint64 values as decimal text, used to check the exact bounds.
  const std::string int64Max = "9223372036854775807";
  const std::string uint64Max = "18446744073709551615";
  struct Case {
    std::string actual;
    std::string expected;
  };
  // Booleans are reported as numbers in these texts. So true and false fail as Int, Double and
  // Decimal, and 1 and 0 fail as Bool; Decimal mismatches are named Double. Integer overflow texts
  // put the number in angle brackets, float ones print it bare. NaN and infinity never fit Float
  // under the default Throw strategy.
  const Case cases[] = {
      {failure([] { plain.decode<bool>(tree("1")); }),
       "typeMismatch: Expected to decode Bool but found a number instead."},
      {failure([] { plain.decode<bool>(tree("0")); }),
       "typeMismatch: Expected to decode Bool but found a number instead."},
      {failure([] { plain.decode<coding::Int>(tree("true")); }),
       "typeMismatch: Expected to decode Int but found a number instead."},
      {failure([] { plain.decode<double>(tree("false")); }),
       "typeMismatch: Expected to decode Double but found a number instead."},
      {failure([] { plain.decode<coding::Decimal>(tree("true")); }),
       "typeMismatch: Expected to decode Double but found a number instead."},
      {failure([] { plain.decode<coding::Int>(tree("3.5")); }),
       "dataCorrupted: Parsed JSON number <3.5> does not fit in Int."},
      {failure([] { plain.decode<int8_t>(tree("300")); }),
       "dataCorrupted: Parsed JSON number <300> does not fit in Int8."},
      {failure([] { plain.decode<uint8_t>(tree("256")); }),
       "dataCorrupted: Parsed JSON number <256> does not fit in UInt8."},
      {failure([&] { plain.decode<int64_t>(tree(uint64Max)); }),
       "dataCorrupted: Parsed JSON number <18446744073709551615> does not fit in Int64."},
      {failure([] { plain.decode<uint64_t>(tree("-1")); }),
       "dataCorrupted: Parsed JSON number <-1> does not fit in UInt64."},
      {failure([] { plain.decode<float>(tree("1e39")); }),
       "dataCorrupted: Parsed JSON number 1e+39 does not fit in Float."},
      {failure([] { plain.decode<float>(Value(std::nan(""))); }),
       "dataCorrupted: Parsed JSON number nan does not fit in Float."},
      {failure([] { plain.decode<float>(Value(INFINITY)); }),
       "dataCorrupted: Parsed JSON number inf does not fit in Float."},
      {failure([] { plain.decode<double>(tree("\"nan\"")); }),
       "typeMismatch: Expected to decode Double but found a string/data instead."},
      {failure([] { plain.decode<std::string>(tree("5")); }),
       "typeMismatch: Expected to decode String but found a number instead."},
      {failure([] { plain.decode<std::string>(Value()); }),
       "valueNotFound: Expected String but found null value instead."},
      {failure([] { plain.decode<int32_t>(Value()); }), "valueNotFound: Expected Int32 but found null value instead."},
      {failure([] { plain.decode<int16_t>(tree("[1]")); }),
       "typeMismatch: Expected to decode Int16 but found an array instead."},
  };
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected);

  // An integral double converts to Int, whereas 3.5 fails with dataCorrupted.
  EXPECT_EQ(plain.decode<coding::Int>(tree("3.0")), 3);
  EXPECT_EQ(plain.decode<int64_t>(tree(int64Max)), std::numeric_limits<int64_t>::max());
  // INT64_MAX fits both the signed and the unsigned 64-bit type; UINT64_MAX fits only the unsigned
  // one.
  EXPECT_EQ(plain.decode<uint64_t>(tree(int64Max)), uint64_t(std::numeric_limits<int64_t>::max()));
  EXPECT_EQ(plain.decode<uint64_t>(tree(uint64Max)), std::numeric_limits<uint64_t>::max());
  // 1e39 exceeds the float range but not the double range, so only the Float decode fails.
  EXPECT_EQ(plain.decode<double>(tree("1e39")), 1e39);
  EXPECT_EQ(plain.decode<float>(tree("0.5")), 0.5f);
  EXPECT_TRUE(plain.decode<bool>(tree("true")));
  // Decimal keeps the text 0.1 rather than a binary approximation of it.
  EXPECT_EQ(plain.decode<coding::Decimal>(tree("0.1")).text(), "0.1");

  // Separate decoder, so the string mapping does not reach plain.
  RirivuduDataDecoder strings;
  // The three strings stand for positive infinity, negative infinity and NaN, in that order, and
  // are matched exactly, case included.
  strings.setNonConformingFloatDecodingStrategy(
      coding::NonConformingFloatDecodingStrategy::convertFromString("+inf", "-inf", "nan"));
  EXPECT_TRUE(std::isnan(strings.decode<double>(tree("\"nan\""))));
  EXPECT_TRUE(std::isnan(strings.decode<float>(tree("\"nan\""))));
  EXPECT_EQ(strings.decode<double>(tree("\"-inf\"")), -INFINITY);
  EXPECT_EQ(strings.decode<float>(tree("\"+inf\"")), INFINITY);
  // "NaN" differs in case from the configured "nan", so it falls back to the ordinary type
  // mismatch for each of Double and Float.
  EXPECT_EQ(failure([&] { strings.decode<double>(tree("\"NaN\"")); }),
            "typeMismatch: Expected to decode Double but found a string/data instead.");
  EXPECT_EQ(failure([&] { strings.decode<float>(tree("\"NaN\"")); }),
            "typeMismatch: Expected to decode Float but found a string/data instead.");
}

// A protocol value answers each scalar request from its matching view, and each container request
// from its array or dictionary view.
TEST(DecoderTest, ProtocolValuesAnswerForTheirViews) {
  RirivuduDataDecoder decoder;
  // Blob lets Data come straight from the value's data view.
  decoder.setDataDecodingStrategy(coding::DataDecodingStrategy::blob());
  EXPECT_EQ(decoder.decode<coding::Int>(fake()), 42);
  EXPECT_TRUE(decoder.decode<bool>(fake()));
  EXPECT_EQ(decoder.decode<std::string>(fake()), "text");
  EXPECT_EQ(decoder.decode<coding::Data>(fake()).bytes, (platform::Bytes{7, 8}));
  // Even a custom data strategy is bypassed: the bytes still come from dataValue(), not from the
  // lambda's empty Data.
  decoder.setDataDecodingStrategy(coding::DataDecodingStrategy::custom([](Decoder&) { return coding::Data{}; }));
  EXPECT_EQ(decoder.decode<coding::Data>(fake()).bytes, (platform::Bytes{7, 8}));
  // A dictionary form is taken as the requested dictionary type without converting entries.
  EXPECT_EQ((decoder.decode<std::map<std::string, int64_t>>(fake({}, platform::Dictionary{{"a", 1}}))),
            (std::map<std::string, int64_t>{{"a", 1}}));
  // One that is no such dictionary gives no value: at the top level that is no top-level value.
  EXPECT_EQ(failure([&] {
              decoder.decode<std::map<std::string, int64_t>>(fake({}, platform::Dictionary{{"a", "x"}}));
            }),
            "valueNotFound: The given data did not contain a top-level value.");
  // With no dictionary view, the mismatch text names the full map type together with the value's
  // typeName().
  EXPECT_EQ(failure([&] { decoder.decode<std::map<std::string, int64_t>>(fake()); }),
            "typeMismatch: Expected to decode Dictionary<String, Int64> but found FakeValue instead.");
}

// Runs each date strategy on its own fresh decoder and records either the decoded seconds since
// 1970 or the error text, in the same kind: description form.
TEST(DecoderTest, DateAndDataStrategies) {
  // UTC formatter for a date-only pattern. The third day decodes to two days, 172800 seconds, and
  // a string in another layout is rejected.
  auto formatter = std::make_shared<platform::DateFormatter>(platform::DateFormatter::utc("yyyy-MM-dd"));
  struct Case {
    coding::DateDecodingStrategy strategy;
    std::string json;
    std::string expected;  // seconds since 1970, or the error
  };
  // For deferredToDate, -978307198.5 gives 1.5, so its reference point lies 978307200 seconds
  // after 1970. ISO 8601 needs the full date-time form: midnight of the second day gives 86400,
  // while the bare date fails. The custom lambda returns the string's length, so "four" gives 4.
  // Numeric strategies, deferredToDate included, reject strings as Double mismatches.
  const Case cases[] = {
      {coding::DateDecodingStrategy::deferredToDate(), "-978307198.5", "1.5"},
      {coding::DateDecodingStrategy::secondsSince1970(), "1.5", "1.5"},
      {coding::DateDecodingStrategy::millisecondsSince1970(), "1500", "1.5"},
      {coding::DateDecodingStrategy::iso8601(), "\"1970-01-02T00:00:00Z\"", "86400"},
      {coding::DateDecodingStrategy::iso8601(), "\"1970-01-02\"",
       "dataCorrupted: Expected date string to be ISO8601-formatted."},
      {coding::DateDecodingStrategy::formatted(formatter), "\"1970-01-03\"", "172800"},
      {coding::DateDecodingStrategy::formatted(formatter), "\"03.01.1970\"",
       "dataCorrupted: Date string does not match format expected by formatter."},
      {coding::DateDecodingStrategy::custom(
           [](Decoder& d) { return coding::Date{double(d.singleValueContainer().decode<std::string>().size())}; }),
       "\"four\"", "4"},
      {coding::DateDecodingStrategy::secondsSince1970(), "\"x\"",
       "typeMismatch: Expected to decode Double but found a string/data instead."},
      {coding::DateDecodingStrategy::deferredToDate(), "\"x\"",
       "typeMismatch: Expected to decode Double but found a string/data instead."},
  };
  for (const Case& c : cases) {
    RirivuduDataDecoder decoder;
    decoder.setDateDecodingStrategy(c.strategy);
    std::string got;
    try {
      // The seconds are wrapped in a Value and printed with stringValue(), so numbers like 1.5 and
      // 86400 compare as text alongside the error strings.
      got = Value(decoder.decode<coding::Date>(tree(c.json)).secondsSince1970).stringValue();
    } catch (const coding::DecodingError& error) {
      got = error.kindName() + ": " + error.debugDescription();
    }
    // The JSON is streamed into the failure message so a failing case can be identified.
    EXPECT_EQ(got, c.expected) << c.json;
  }

  RirivuduDataDecoder decoder;
  // The default Base64 strategy reads a string, and a number is a Data type mismatch.
  EXPECT_EQ(decoder.decode<coding::Data>(tree("\"AQID\"")).bytes, (platform::Bytes{1, 2, 3}));
  EXPECT_EQ(failure([&] { decoder.decode<coding::Data>(tree("\"%%\"")); }),
            "dataCorrupted: Encountered Data is not valid Base64.");
  EXPECT_EQ(failure([&] { decoder.decode<coding::Data>(tree("5")); }),
            "typeMismatch: Expected to decode Data but found a number instead.");
  // Blob accepts a data value directly, and also a string that is valid Base64. An invalid string
  // is then reported as a type mismatch instead of as corrupted Base64.
  decoder.setDataDecodingStrategy(coding::DataDecodingStrategy::blob());
  EXPECT_EQ(decoder.decode<coding::Data>(Value::data(platform::Bytes{4})).bytes, (platform::Bytes{4}));
  EXPECT_EQ(decoder.decode<coding::Data>(tree("\"AQID\"")).bytes, (platform::Bytes{1, 2, 3}));
  EXPECT_EQ(failure([&] { decoder.decode<coding::Data>(tree("\"%%\"")); }),
            "typeMismatch: Expected to decode Data but found a string/data instead.");
  // deferredToData reads an array of byte values; 255 is the top of the byte range.
  decoder.setDataDecodingStrategy(coding::DataDecodingStrategy::deferredToData());
  EXPECT_EQ(decoder.decode<coding::Data>(tree("[1, 255]")).bytes, (platform::Bytes{1, 255}));

  // A URL keeps its string as given, while text that does not parse as a URL is dataCorrupted.
  EXPECT_EQ(plain.decode<coding::URL>(tree("\"https://example.com/x\"")).string(), "https://example.com/x");
  EXPECT_EQ(failure([] { plain.decode<coding::URL>(tree("\"not a url\"")); }), "dataCorrupted: Invalid URL string.");
}

// Checks the keyed container's errors and the path each one carries, using members that are null,
// absent, numbers, or meant as nested containers.
TEST(DecoderTest, KeyedContainer) {
  // Keys, null members and the path around each member.
  const Value person = tree(R"({"firstName": null, "age": 3, "nested": null, "list": 5})");
  struct Probe {
    static void run(Decoder& decoder, const std::function<void(coding::KeyedDecodingContainer&)>& body) {
      // The container is made once and used by body for its whole run.
      auto container = decoder.container();
      body(container);
    }
  };
  auto with = [&](const std::function<void(coding::KeyedDecodingContainer&)>& body) {
    // A Decoder is built directly over the tree with default options, rather than through
    // RirivuduDataDecoder.
    auto decoder = std::make_shared<Decoder>(person, coding::DecoderOptions{});
    Probe::run(*decoder, body);
    // After the body, failures included, the decoder's coding path is empty again, so a failed
    // member decode leaves no key pushed.
    EXPECT_TRUE(decoder->codingPath().empty());
  };
  struct Case {
    std::function<void(coding::KeyedDecodingContainer&)> body;
    std::string expected;
    std::string path;
  };
  // Key description expected inside the keyNotFound texts for the absent member name.
  const std::string nameKey = "CodingKeys(stringValue: \"name\", intValue: nil) (\"name\")";
  // A failure decoding a member value carries that member's key as its path. Missing keys and
  // failed nested-container requests carry the container's own empty path instead. A null member
  // is valueNotFound for values but typeMismatch for a nested keyed container, and decodeNil on an
  // absent key throws keyNotFound.
  const Case cases[] = {
      {[](auto& c) { c.template decode<coding::Int>("name"); },
       "keyNotFound: No value associated with key " + nameKey + ".", "[]"},
      {[](auto& c) { c.decodeNil("name"); }, "keyNotFound: No value associated with key " + nameKey + ".", "[]"},
      {[](auto& c) { c.template decode<coding::Int>("firstName"); },
       "valueNotFound: Expected Int value but found null instead.", "[firstName]"},
      {[](auto& c) { c.template decode<Person>("firstName"); },
       "valueNotFound: Cannot get keyed decoding container -- found null value instead.", "[firstName]"},
      {[](auto& c) { c.template decodeIfPresent<std::string>("age"); },
       "typeMismatch: Expected to decode String but found a number instead.", "[age]"},
      {[](auto& c) { c.nestedContainer("nested"); },
       "typeMismatch: Expected to decode Dictionary<String, Any> but found a null value instead.", "[]"},
      {[](auto& c) { c.nestedContainer("name", "Inner"); },
       "keyNotFound: Cannot get KeyedDecodingContainer<Inner> -- no value found for key " + nameKey, "[]"},
      {[](auto& c) { c.nestedUnkeyedContainer("name"); },
       "keyNotFound: Cannot get UnkeyedDecodingContainer -- no value found for key " + nameKey, "[]"},
      {[](auto& c) { c.nestedUnkeyedContainer("list"); },
       "typeMismatch: Expected to decode Array<Any> but found a number instead.", "[]"},
  };
  for (const Case& c : cases) {
    // Each body runs twice on the same container, once for the text and once for the path, so a
    // failed call must leave the container usable.
    with([&](coding::KeyedDecodingContainer& container) {
      EXPECT_EQ(failure([&] { c.body(container); }), c.expected);
      EXPECT_EQ(failurePath([&] { c.body(container); }), c.path) << c.expected;
    });
  }
  with([&](coding::KeyedDecodingContainer& c) {
    // A null member counts as contained; only absent keys do not.
    EXPECT_TRUE(c.contains("firstName"));
    EXPECT_FALSE(c.contains("name"));
    // decodeIfPresent gives nullopt for both null and absent members, and still decodes a present
    // number.
    EXPECT_EQ(c.decodeIfPresent<coding::Int>("firstName"), std::nullopt);
    EXPECT_EQ(c.decodeIfPresent<coding::Int>("name"), std::nullopt);
    EXPECT_EQ(c.decodeIfPresent<coding::Int>("age"), 3);
    // The input has no super key, so the super decoder sees null; its path is the single key
    // super.
    std::shared_ptr<Decoder> super = c.superDecoder();
    EXPECT_TRUE(super->decodeNil());
    EXPECT_EQ(coding::describePath(super->codingPath()), "[super]");
    // All four members are listed, null ones included.
    EXPECT_EQ(c.allKeys().size(), 4u);
  });
}

// Covers snake-case key conversion, the extra detail it adds to keyNotFound texts, and a custom
// key mapping.
TEST(DecoderTest, KeyStrategies) {
  RirivuduDataDecoder snake;
  snake.setKeyDecodingStrategy(coding::KeyDecodingStrategy::convertFromSnakeCase());
  // firstName is found under its snake-case spelling first_name.
  EXPECT_EQ(snake.decode<Person>(tree(R"({"first_name": "Ann"})")).firstName, "Ann");
  // Both spellings present: the first in the dictionary's order wins.
  EXPECT_EQ(snake.decode<Person>(tree(R"({"first_name": "Ann", "firstName": "Bob"})")).firstName, "Ann");
  // The miss names both the key and the snake-case spelling that was looked for.
  EXPECT_EQ(failure([&] { snake.decode<Person>(tree("{}")); }),
            "keyNotFound: No value associated with key CodingKeys(stringValue: \"firstName\", intValue: nil) "
            "(\"firstName\"), converted to first_name.");
  EXPECT_EQ(failure([&] { snake.decode<Keyed<int32_t>>(tree("{}")); }),
            "keyNotFound: No value associated with key CodingKeys(stringValue: \"value\", intValue: nil) "
            "(\"value\").");
  // myURLValue converts to my_url_value, and converting that back gives myUrlValue, which differs
  // from the key. The error then reports that divergent spelling as well.
  struct Divergent {
    static Divergent decode(Decoder& d) {
      d.container().decode<int32_t>("myURLValue");
      return {};
    }
  };
  EXPECT_EQ(failure([&] { snake.decode<Divergent>(tree("{}")); }),
            "keyNotFound: No value associated with key CodingKeys(stringValue: \"myURLValue\", intValue: nil) "
            "(\"myURLValue\"), with divergent representation myUrlValue, converted to my_url_value.");

  std::vector<coding::CodingPath> seen;
  RirivuduDataDecoder custom;
  // The mapping receives the coding path with the input key last, and returns the key it should
  // match.
  custom.setKeyDecodingStrategy(coding::KeyDecodingStrategy::custom([&](const coding::CodingPath& path) {
    seen.push_back(path);
    return coding::CodingKey("firstName");
  }));
  // The key whatever maps to firstName, so its value fills the member.
  EXPECT_EQ(custom.decode<Person>(tree(R"({"whatever": "Cy"})")).firstName, "Cy");
  // The mapping ran once, for the input's only key, with a path of that key alone: string form
  // set, integer form absent.
  ASSERT_EQ(seen.size(), 1u);
  ASSERT_EQ(seen[0].size(), 1u);
  EXPECT_EQ(seen[0][0].stringValue, "whatever");
  EXPECT_EQ(seen[0][0].intValue, std::nullopt);
}

// kUncodedUnkeyed marks a type that a keyed container decodes straight from its decoder rather
// than from a member value. depth records the coding path length seen during decode.
struct Marked {
  static constexpr bool kUncodedUnkeyed = true;
  int depth = 0;
  static Marked decode(Decoder& d) { return {int(d.codingPath().size())}; }
};

TEST(DecoderTest, MarkedTypesDecodeStraightFromTheDecoder) {
  struct Holder {
    Marked marked;
    static Holder decode(Decoder& d) { return {d.container().decode<Marked>("absent")}; }
  };
  // The key absent is missing from {}, yet no keyNotFound is raised, and depth 0 shows the path
  // was not extended with that key.
  EXPECT_EQ(plain.decode<Holder>(tree("{}")).marked.depth, 0);
}

// Checks the unkeyed container's index handling: which calls consume an element, which leave the
// index unchanged on failure, and the texts at the end.
TEST(DecoderTest, UnkeyedContainer) {
  auto over = [](const std::string& json) {
    auto decoder = std::make_shared<Decoder>(tree(json), coding::DecoderOptions{});
    // The decoder is returned together with its container, so each block keeps it in scope while
    // using the container.
    return std::make_pair(decoder, decoder->unkeyedContainer());
  };
  {
    auto [decoder, unkeyed] = over("[]");
    auto& c = unkeyed;  // lambdas below capture it: clang 14 cannot capture a binding
    EXPECT_EQ(c.count(), 0u);
    EXPECT_TRUE(c.isAtEnd());
    EXPECT_EQ(failure([&] { c.decode<coding::Int>(); }), "valueNotFound: Unkeyed container is at end.");
    // An end-of-container failure carries the index it would have read.
    EXPECT_EQ(failurePath([&] { c.decode<coding::Int>(); }), "[Index 0]");
    EXPECT_EQ(failure([&] { c.decodeNil(); }), "valueNotFound: Unkeyed container is at end.");
    EXPECT_EQ(failure([&] { c.nestedContainer(); }),
              "valueNotFound: Cannot get nested keyed container -- unkeyed container is at end.");
    EXPECT_EQ(failure([&] { c.nestedUnkeyedContainer(); }),
              "valueNotFound: Cannot get nested keyed container -- unkeyed container is at end.");
    // superDecoder() also needs an element to consume.
    EXPECT_EQ(failure([&] { c.superDecoder(); }),
              "valueNotFound: Cannot get superDecoder() -- unkeyed container is at end.");
  }
  {
    auto [decoder, c] = over("[null, 1]");
    // decodeNil on a null element consumes it, moving the index to 1.
    EXPECT_TRUE(c.decodeNil());
    EXPECT_EQ(c.currentIndex(), 1u);
    EXPECT_EQ(c.decode<coding::Int>(), 1);
    EXPECT_TRUE(c.isAtEnd());
  }
  {
    auto [decoder, c] = over("[1]");
    // On a non-null element decodeNil returns false and leaves the index at 0, so the element can
    // still be decoded.
    EXPECT_FALSE(c.decodeNil());
    EXPECT_EQ(c.currentIndex(), 0u);
    EXPECT_EQ(c.decode<coding::Int>(), 1);
  }
  {
    auto [decoder, unkeyed] = over("[null]");
    auto& c = unkeyed;  // lambdas below capture it: clang 14 cannot capture a binding
    // Null fails Int and Date alike without consuming the element.
    EXPECT_EQ(failure([&] { c.decode<coding::Int>(); }), "valueNotFound: Expected Int but found null instead.");
    EXPECT_EQ(failure([&] { c.decode<coding::Date>(); }), "valueNotFound: Expected Date but found null instead.");
    EXPECT_EQ(failure([&] { c.nestedContainer(); }),
              "valueNotFound: Cannot get keyed decoding container -- found null value instead.");
    // The null-container failure is charged to the container's own path, not to Index 0.
    EXPECT_EQ(failurePath([&] { c.nestedContainer(); }), "[]");
    EXPECT_EQ(failure([&] { c.nestedUnkeyedContainer(); }),
              "valueNotFound: Cannot get keyed decoding container -- found null value instead.");
    // After the failed calls the index is still 0, and decodeNil then consumes the null.
    EXPECT_EQ(c.currentIndex(), 0u);
    EXPECT_TRUE(c.decodeNil());
  }
  {
    auto [decoder, unkeyed] = over(R"(["s", {"firstName": "Di"}, 5])");
    auto& c = unkeyed;  // lambdas below capture it: clang 14 cannot capture a binding
    EXPECT_EQ(failure([&] { c.decode<coding::Int>(); }),
              "typeMismatch: Expected to decode Int but found a string/data instead.");
    // A type mismatch carries the element's index, yet the decoder's own path is untouched
    // afterwards.
    EXPECT_EQ(failurePath([&] { c.decode<coding::Int>(); }), "[Index 0]");
    EXPECT_TRUE(decoder->codingPath().empty());
    EXPECT_EQ(c.decode<std::string>(), "s");
    // Index 1 holds the dictionary, and the nested container's path includes that index.
    auto keyed = c.nestedContainer();
    EXPECT_EQ(coding::describePath(keyed.codingPath()), "[Index 1]");
    EXPECT_EQ(keyed.decode<std::string>("firstName"), "Di");
    // Taking the keyed container moved the index to 2, so the nested unkeyed request meets the
    // number 5.
    EXPECT_EQ(failure([&] { c.nestedUnkeyedContainer(); }),
              "typeMismatch: Expected to decode Array<Any> but found a number instead.");
  }
  {
    auto [decoder, c] = over("[null]");
    // superDecoder() consumes the element it wraps, leaving the container at its end, and the
    // wrapped null stays readable through the super decoder.
    std::shared_ptr<Decoder> super = c.superDecoder();
    EXPECT_TRUE(c.isAtEnd());
    EXPECT_TRUE(super->singleValueContainer().decodeNil());
  }
}

// Covers element failures inside each container form, and how dictionaries, nested arrays and
// optional elements decode.
TEST(DecoderTest, ContainerFormsAndDictionaries) {
  struct Case {
    std::string actual;
    std::string expected;
  };
  // Each helper routes its failure through a different container form, so conversion problems show
  // their keyed, unkeyed and single-value wording.
  const Case cases[] = {
      {failure([] { plain.decode<Keyed<coding::Int>>(tree(R"({"value": "7"})")); }),
       "typeMismatch: Expected to decode Int but found a string/data instead."},
      {failure([] { plain.decode<Unkeyed<bool>>(tree("[null]")); }),
       "valueNotFound: Expected Bool but found null instead."},
      {failure([] { plain.decode<Single<coding::Date>>(Value()); }),
       "valueNotFound: Expected Date but found null value instead."},
      {failure([] { plain.decode<Single<Person>>(Value()); }),
       "valueNotFound: Expected Person but found null value instead."},
      {failure([] { plain.decode<std::map<std::string, int8_t>>(tree(R"({"a": 1, "b": 999})")); }),
       "dataCorrupted: Parsed JSON number <999> does not fit in Int8."},
      {failure([] { plain.decode<std::map<std::string, int8_t>>(tree("[]")); }),
       "typeMismatch: Expected to decode Dictionary<String, Int8> but found an array instead."},
  };
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected);
  // The out-of-range entry's key becomes the error's path.
  EXPECT_EQ(failurePath([] { plain.decode<std::map<std::string, int8_t>>(tree(R"({"a": 1, "b": 999})")); }), "[b]");

  // Entries that convert to no value are left out.
  RirivuduDataDecoder seconds;
  // With secondsSince1970 the entry a converts to one second, while the null entry b is the one
  // dropped.
  seconds.setDateDecodingStrategy(coding::DateDecodingStrategy::secondsSince1970());
  auto dates = seconds.decode<std::map<std::string, coding::Date>>(tree(R"({"a": 1, "b": null})"));
  EXPECT_EQ(dates.size(), 1u);
  EXPECT_EQ(dates.at("a").secondsSince1970, 1);

  // Inner arrays decode independently, and an empty inner array stays as an empty element.
  EXPECT_EQ((plain.decode<std::vector<std::vector<int32_t>>>(tree("[[1], [], [2, 3]]"))),
            (std::vector<std::vector<int32_t>>{{1}, {}, {2, 3}}));
  // Optional elements take null as nullopt instead of failing.
  EXPECT_EQ(plain.decode<std::vector<std::optional<int32_t>>>(tree("[1, null]")),
            (std::vector<std::optional<int32_t>>{1, std::nullopt}));
}

// A Value member decodes only when the passthrough resolver accepts the raw node.
TEST(DecoderTest, Passthrough) {
  struct Holder {
    Value raw;
    static Holder decode(Decoder& d) { return {d.container().decode<Value>("raw")}; }
  };
  const Value structure = tree(R"({"raw": [1, "x"]})");
  // With the default resolver, the array under raw is not taken as a Value.
  EXPECT_EQ(failure([&] { plain.decode<Holder>(structure); }),
            "typeMismatch: Expected to decode Value but found an array instead.");
  RirivuduDataDecoder passing;
  // Accepting arrays lets the raw subtree come back unchanged, equal to the same node of the
  // input.
  passing.setPassthroughTypeResolver([](const Value& v) { return v.isArray(); });
  EXPECT_EQ(passing.decode<Holder>(structure).raw, structure["raw"]);
}

}  // namespace
