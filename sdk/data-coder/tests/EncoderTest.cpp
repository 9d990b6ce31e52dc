/*
 * Checks how RirivuduDataEncoder turns plain values, and structs with an encode(Encoder&) method,
 * into platform::Value trees. Each case runs through an encoder and is compared in one of three
 * ways: the compact JSON from text, the error message from failure, or the described coding path
 * from failurePath. The small structs at the top each exercise one container behaviour: merged
 * keyed containers, skipped values, super encoders, a recorded coding path, raw Value passthrough
 * and a doubled single value. The tests then walk the strategies for numbers, non-finite floats,
 * dates, data and keys. They end by checking that a strategy changed during an encode only applies
 * from the next call.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <vector>

#include "platform/values/Exception.h"
#include "sdk/data-coder/tests/CoderTestSupport.h"

namespace {

using codertest::failure;
using codertest::failurePath;
using codertest::text;
using coding::Encoder;
using platform::Value;

// Its camel-case keys give the key strategy tests something to convert: under snake case,
// myPropertyName and userURL become my_property_name and user_url.
struct Fields {
  static constexpr const char* kCodingTypeName = "Fields";
  int64_t myPropertyName = 1;
  std::string userURL = "u";
  void encode(Encoder& encoder) const {
    auto c = encoder.container();
    c.encode(myPropertyName, "myPropertyName");
    c.encode(userURL, "userURL");
  }
};

// The key myMeasure differs from the field name, so a failure path of [myMeasure] shows that the
// path carries the key passed to encode.
struct WithDouble {
  double measure;
  void encode(Encoder& encoder) const {
    auto c = encoder.container();
    c.encode(measure, "myMeasure");
  }
};

// Encodes a keyed container twice at one level, and the same nested key twice.
struct TwoRequests {
  void encode(Encoder& encoder) const {
    // The first container is a temporary, yet its "a" survives. A later container() on the same
    // encoder writes into the same dictionary, giving {"a":1,"b":2,...}.
    encoder.container().encode(int32_t(1), "a");
    auto again = encoder.container();
    again.encode(int32_t(2), "b");
    // Asking twice for nested container "n" reuses one dictionary, so x and y end up side by side
    // under "n".
    again.nestedContainer("n").encode(true, "x");
    again.nestedContainer("n").encode(false, "y");
  }
};

// Per the expectations in ContainersNestingAndSuperEncoders, this value leaves nothing when stored
// under a key but appears as "skipped" inside an unkeyed list.
struct Skipped {
  static constexpr bool kUncodedUnkeyed = true;
  void encode(Encoder& encoder) const { encoder.singleValueContainer().encode(std::string("skipped")); }
};

// Encodes Skipped and codertest::Empty both under keys and in a list. Empty becomes {} in both
// places, while Skipped drops out only under its key.
struct HoldsSkipped {
  void encode(Encoder& encoder) const {
    auto keyed = encoder.container();
    keyed.encode(Skipped{}, "skip");
    keyed.encode(codertest::Empty{}, "empty");
    auto list = keyed.nestedUnkeyedContainer("list");
    list.encode(Skipped{});
    list.encode(codertest::Empty{});
  }
};

// a, b, super-encoder (index 2), c, then the super-encoder's value s.
struct SuperInArray {
  void encode(Encoder& encoder) const {
    auto list = encoder.unkeyedContainer();
    list.encode(std::string("a"));
    list.encode(std::string("b"));
    // The super encoder takes its slot at index 2 when it is created. "c" therefore goes to index
    // 3, and the "s" written afterwards still lands before it.
    std::shared_ptr<Encoder> super = list.superEncoder();
    list.encode(std::string("c"));
    super->singleValueContainer().encode(std::string("s"));
  }
};

// An unnamed superEncoder() writes under the key "super" and a named one under its own key, so the
// result has own, parent and super entries.
struct SuperInDictionary {
  void encode(Encoder& encoder) const {
    auto keyed = encoder.container();
    keyed.encode(int32_t(1), "own");
    keyed.superEncoder();  // encodes nothing: an empty dictionary
    auto named = keyed.superEncoder("parent");
    named->container().encode(std::string("p"), "field");
  }
};

// Records the coding path its encode sees.
struct PathRecorder {
  // Shared by every instance and overwritten on each encode, so the test reads whatever the last
  // PathRecorder saw.
  static inline coding::CodingPath seen;
  void encode(Encoder& encoder) const {
    seen = encoder.codingPath();
    encoder.singleValueContainer().encodeNil();
  }
};

struct FourElements {
  void encode(Encoder& encoder) const {
    auto list = encoder.unkeyedContainer();
    for (int i = 0; i < 3; ++i) list.encode(int32_t(i));
    // Written as the fourth element of the root list, so its recorded path holds a single
    // component, the index key for 3.
    list.encode(PathRecorder{});
  }
};

struct WithTreeValue {
  // A raw tree value; whether it may be stored as is depends on the encoder's passthrough type
  // resolver.
  Value raw;
  void encode(Encoder& encoder) const { encoder.container().encode(raw, "raw"); }
};

struct TwoSingles {
  void encode(Encoder& encoder) const {
    // A second single value written into the same root makes encode throw platform::Exception.
    encoder.singleValueContainer().encode(int32_t(1));
    encoder.singleValueContainer().encode(int32_t(2));
  }
};

// Confirms the defaults of a new encoder. It then checks that a top-level value which encodes
// nothing fails with an empty path, while bare strings, numbers and lists become the root
// directly.
TEST(EncoderTest, DefaultsAndTopLevel) {
  RirivuduDataEncoder encoder;
  EXPECT_EQ(encoder.dateEncodingStrategy().kind, coding::DateEncodingStrategy::Kind::DeferredToDate);
  EXPECT_EQ(encoder.dataEncodingStrategy().kind, coding::DataEncodingStrategy::Kind::Base64);
  EXPECT_EQ(encoder.nonConformingFloatEncodingStrategy().kind, coding::NonConformingFloatEncodingStrategy::Kind::Throw);
  EXPECT_EQ(encoder.keyEncodingStrategy().kind, coding::KeyEncodingStrategy::Kind::UseDefaultKeys);
  EXPECT_EQ(encoder.passthroughTypeResolver(), &coding::NoPassthroughTypes::passesThrough);
  EXPECT_TRUE(encoder.userInfo().empty());

  // codertest::Empty opens no container at the root, so there is no value to return and the error
  // names the type.
  EXPECT_EQ(failure([&] { encoder.encode(codertest::Empty{}); }),
            "invalidValue: Top-level Empty did not encode any values.");
  EXPECT_EQ(failurePath([&] { encoder.encode(codertest::Empty{}); }), "[]");
  // Single values at the top level are the root themselves.
  EXPECT_EQ(text(encoder.encode(std::string("bare"))), "\"bare\"");
  EXPECT_EQ(text(encoder.encode(int32_t(7))), "7");
  // std::nullopt elements become JSON null inside the list.
  EXPECT_EQ(text(encoder.encode(std::vector<std::optional<bool>>{true, std::nullopt})), "[true,null]");
}

// Each source type keeps its own number kind on the produced node; coding::Int is stored as Int64
// and bool as Bool.
TEST(EncoderTest, NumberKindsFollowTheSourceType) {
  RirivuduDataEncoder encoder;
  struct Case {
    Value node;
    platform::NumberKind kind;
  };
  const Case cases[] = {
      {encoder.encode(int8_t(100)), platform::NumberKind::Int8},
      {encoder.encode(int16_t(1)), platform::NumberKind::Int16},
      {encoder.encode(int32_t(1)), platform::NumberKind::Int32},
      {encoder.encode(int64_t(1)), platform::NumberKind::Int64},
      {encoder.encode(coding::Int(1)), platform::NumberKind::Int64},
      {encoder.encode(uint8_t(1)), platform::NumberKind::UInt8},
      {encoder.encode(std::numeric_limits<uint64_t>::max()), platform::NumberKind::UInt64},
      {encoder.encode(1.5f), platform::NumberKind::Float},
      {encoder.encode(1.5), platform::NumberKind::Double},
      {encoder.encode(true), platform::NumberKind::Bool},
  };
  for (const Case& c : cases) EXPECT_EQ(c.node.numberKind(), c.kind) << c.node.description();
  EXPECT_TRUE(encoder.encode(true).isTrueObject());
  // The largest uint64_t comes back unchanged through asUInt64, so unsigned values are not forced
  // through a signed type.
  EXPECT_EQ(encoder.encode(std::numeric_limits<uint64_t>::max()).asUInt64(), std::numeric_limits<uint64_t>::max());
}

// Under the default Throw strategy each infinity or NaN fails. The message names Float or Double
// after the source type and adds a minus sign for negative infinity.
TEST(EncoderTest, NonConformingFloats) {
  RirivuduDataEncoder encoder;
  const double inf = std::numeric_limits<double>::infinity();
  const std::string tail =
      " directly in JSON. Use JSONEncoder.NonConformingFloatEncodingStrategy.convertToString to specify how the "
      "value should be encoded.";
  EXPECT_EQ(failure([&] { encoder.encode(inf); }), "invalidValue: Unable to encode Double.infinity" + tail);
  EXPECT_EQ(failure([&] { encoder.encode(-inf); }), "invalidValue: Unable to encode -Double.infinity" + tail);
  EXPECT_EQ(failure([&] { encoder.encode(std::nanf("")); }), "invalidValue: Unable to encode Float.nan" + tail);
  EXPECT_EQ(failure([&] { encoder.encode(-std::numeric_limits<float>::infinity()); }),
            "invalidValue: Unable to encode -Float.infinity" + tail);
  // Inside a container the error's path ends with the field's key.
  EXPECT_EQ(failurePath([&] { encoder.encode(WithDouble{inf}); }), "[myMeasure]");

  // With convertToString the three given strings replace +inf, -inf and NaN, also inside arrays,
  // while finite values such as 2.5 stay numbers.
  encoder.setNonConformingFloatEncodingStrategy(
      coding::NonConformingFloatEncodingStrategy::convertToString("INF", "-INF", "NaN"));
  EXPECT_EQ(text(encoder.encode(std::nanf(""))), "\"NaN\"");
  EXPECT_EQ(text(encoder.encode(-inf)), "\"-INF\"");
  EXPECT_EQ(text(encoder.encode(std::vector<double>{inf, 2.5})), "[\"INF\",2.5]");
}

// Encodes one date, whose secondsSince1970 is 1.5, under every date strategy. Each result is
// checked alone and inside a one-element array, where it must render the same way.
TEST(EncoderTest, DateStrategies) {
  const coding::Date date{1.5};
  auto formatter = std::make_shared<platform::DateFormatter>(platform::DateFormatter::utc("yyyy-MM-dd HH:mm:ss.SSS"));
  struct Case {
    coding::DateEncodingStrategy strategy;
    std::string expected;
  };
  // Worked numbers: millisecondsSince1970 gives 1.5 × 1000 = 1500.0 and iso8601 drops the half
  // second. The formatter pattern keeps it as .500, and a custom closure that writes nothing
  // yields an empty dictionary {}.
  const Case cases[] = {
      {coding::DateEncodingStrategy::deferredToDate(), "-978307198.5"},
      {coding::DateEncodingStrategy::secondsSince1970(), "1.5"},
      {coding::DateEncodingStrategy::millisecondsSince1970(), "1500.0"},
      {coding::DateEncodingStrategy::iso8601(), "\"1970-01-01T00:00:01Z\""},
      {coding::DateEncodingStrategy::formatted(formatter), "\"1970-01-01 00:00:01.500\""},
      {coding::DateEncodingStrategy::custom([](const coding::Date&, Encoder&) {}), "{}"},
      {coding::DateEncodingStrategy::custom([](const coding::Date& d, Encoder& e) {
         // 1.5 × 10 = 15, written as the string "15".
         e.singleValueContainer().encode(std::to_string(int(d.secondsSince1970 * 10)));
       }),
       "\"15\""},
  };
  for (const Case& c : cases) {
    // A fresh encoder per case, so no strategy carries over from the previous case.
    RirivuduDataEncoder encoder;
    encoder.setDateEncodingStrategy(c.strategy);
    EXPECT_EQ(text(encoder.encode(date)), c.expected);
    EXPECT_EQ(text(encoder.encode(std::vector<coding::Date>{date})), "[" + c.expected + "]");
  }
  // A failing custom closure leaves no container behind and its error passes through.
  RirivuduDataEncoder encoder;
  encoder.setDateEncodingStrategy(coding::DateEncodingStrategy::custom(
      [](const coding::Date&, Encoder& e) { e.unkeyedContainer().encode(std::numeric_limits<double>::infinity()); }));
  // The path runs through the map key and then the index inside the unkeyed container the closure
  // opened, so the closure's failure reports where it happened.
  EXPECT_EQ(failurePath([&] {
              encoder.encode(std::map<std::string, coding::Date>{{"when", date}});
            }),
            "[when, Index 0]");
}

// Runs one three-byte buffer through every data strategy. The default gives a Base64 string, blob
// gives a raw data node, deferredToData gives an array of UInt8 numbers, and the custom closure
// writes the byte count, 3.
TEST(EncoderTest, DataStrategiesAndOtherSpecialKinds) {
  const coding::Data bytes{{1, 2, 3}};
  RirivuduDataEncoder encoder;
  EXPECT_EQ(text(encoder.encode(bytes)), "\"AQID\"");
  encoder.setDataEncodingStrategy(coding::DataEncodingStrategy::blob());
  Value blob = encoder.encode(bytes);
  ASSERT_TRUE(blob.isData());
  EXPECT_EQ(*blob.asData(), bytes.bytes);
  encoder.setDataEncodingStrategy(coding::DataEncodingStrategy::deferredToData());
  Value numbers = encoder.encode(bytes);
  EXPECT_EQ(text(numbers), "[1,2,3]");
  EXPECT_EQ(numbers[0].numberKind(), platform::NumberKind::UInt8);
  encoder.setDataEncodingStrategy(coding::DataEncodingStrategy::custom(
      [](const coding::Data& d, Encoder& e) { e.singleValueContainer().encode(int32_t(d.bytes.size())); }));
  EXPECT_EQ(text(encoder.encode(bytes)), "3");

  // URLs encode as their string. Decimals keep their text, so 0.1 made from a double reads back as
  // exactly "0.1".
  EXPECT_EQ(text(encoder.encode(*coding::URL::parse("https://example.com/a?b=1"))), "\"https://example.com/a?b=1\"");
  Value decimal = encoder.encode(coding::Decimal::fromDouble(0.1));
  ASSERT_TRUE(coding::Decimal::fromNode(decimal));
  EXPECT_EQ(coding::Decimal::fromNode(decimal)->text(), "0.1");
}

TEST(EncoderTest, KeyStrategies) {
  RirivuduDataEncoder encoder;
  EXPECT_EQ(text(encoder.encode(Fields{})), R"({"myPropertyName":1,"userURL":"u"})");
  encoder.setKeyEncodingStrategy(coding::KeyEncodingStrategy::convertToSnakeCase());
  EXPECT_EQ(text(encoder.encode(Fields{})), R"({"my_property_name":1,"user_url":"u"})");
  // The path keeps the key as written.
  EXPECT_EQ(failurePath([&] { encoder.encode(WithDouble{NAN}); }), "[myMeasure]");
  // Dictionary keys are not converted.
  EXPECT_EQ(text(encoder.encode(std::map<std::string, int32_t>{{"camelCase", 1}})), R"({"camelCase":1})");

  std::vector<coding::CodingPath> seen;
  // The custom strategy is called once per keyed field, with the coding path ending in that
  // field's key. Mapping both keys to "same" leaves only userURL's "u", and seen[1] is the path
  // from the second call.
  encoder.setKeyEncodingStrategy(coding::KeyEncodingStrategy::custom([&](const coding::CodingPath& path) {
    seen.push_back(path);
    return coding::CodingKey("same");
  }));
  // Both fields land on one key: the later write wins.
  EXPECT_EQ(text(encoder.encode(Fields{})), R"({"same":"u"})");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(coding::describePath(seen[1]), "[userURL]");
}

TEST(EncoderTest, ContainersNestingAndSuperEncoders) {
  RirivuduDataEncoder encoder;
  EXPECT_EQ(text(encoder.encode(TwoRequests{})), R"({"a":1,"b":2,"n":{"x":true,"y":false}})");
  EXPECT_EQ(text(encoder.encode(HoldsSkipped{})), R"({"empty":{},"list":["skipped",{}]})");
  EXPECT_EQ(text(encoder.encode(SuperInArray{})), R"(["a","b","s","c"])");
  EXPECT_EQ(text(encoder.encode(SuperInDictionary{})), R"({"own":1,"parent":{"field":"p"},"super":{}})");
  // The encoded result is dropped; only the path PathRecorder stored is checked.
  encoder.encode(FourElements{});
  ASSERT_EQ(PathRecorder::seen.size(), 1u);
  EXPECT_EQ(PathRecorder::seen[0].stringValue, "Index 3");
  EXPECT_EQ(PathRecorder::seen[0].intValue, 3);
  // The index key describes itself with both its string form and its integer.
  EXPECT_EQ(PathRecorder::seen[0].description(), "_JSONKey(stringValue: \"Index 3\", intValue: 3)");

  EXPECT_THROW(encoder.encode(TwoSingles{}), platform::Exception);
}

TEST(EncoderTest, PassthroughAndSnapshot) {
  RirivuduDataEncoder encoder;
  const Value raw = Value::data(platform::Bytes{9});
  // The default resolver, NoPassthroughTypes::passesThrough, does not accept this data value, so a
  // raw Value inside a struct is rejected.
  EXPECT_EQ(failure([&] { encoder.encode(WithTreeValue{raw}); }),
            "invalidValue: Value is not passed through by the passthrough type resolver.");
  encoder.setPassthroughTypeResolver([](const Value& value) { return value.isData(); });
  // Once the resolver accepts data values, the raw node is stored unchanged under "raw".
  Value encoded = encoder.encode(WithTreeValue{raw});
  EXPECT_EQ(encoded["raw"], raw);

  // A strategy changed while an encode runs applies from the next call on.
  RirivuduDataEncoder changing;
  changing.setDateEncodingStrategy(coding::DateEncodingStrategy::custom([&](const coding::Date&, Encoder& e) {
    changing.setKeyEncodingStrategy(coding::KeyEncodingStrategy::convertToSnakeCase());
    e.singleValueContainer().encodeNil();
  }));
  struct DateThenFields {
    void encode(Encoder& e) const {
      auto c = e.container();
      c.encode(coding::Date{0}, "whenDone");
      c.encode(int32_t(1), "afterThat");
    }
  };
  // whenDone is encoded first and its closure switches to snake case, yet afterThat in the same
  // call keeps its camel-case key. The second call uses the new strategy for both keys.
  EXPECT_EQ(text(changing.encode(DateThenFields{})), R"({"afterThat":1,"whenDone":null})");
  EXPECT_EQ(text(changing.encode(DateThenFields{})), R"({"after_that":1,"when_done":null})");
}

}  // namespace
