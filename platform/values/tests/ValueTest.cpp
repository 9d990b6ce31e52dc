/*
 * Tests Value, which holds null, bool, numbers of a recorded C kind, strings, dates, data, opaque
 * payloads and the Array, Dictionary and Set containers. Numbers compare and hash by mathematical
 * value across kinds, while bool stays a kind of its own. Text converts to numbers by C-like
 * prefix parsing with saturation. Container handles share storage, and copy() makes a deep copy
 * that keeps inner aliasing and cycles. Equality, ordering, hashing and description terminate on
 * cyclic graphs. Subscripting a missing index or key reads null, while Array's at, insert and
 * removeAt throw.
 */
#include "platform/values/Value.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "platform/values/Exception.h"

using platform::Array;
using platform::Dictionary;
using platform::NumberKind;
using platform::Set;
using platform::Value;
using platform::ValueType;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int64_t kI64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t kI64Min = std::numeric_limits<int64_t>::min();
constexpr uint64_t kU64Max = std::numeric_limits<uint64_t>::max();

// Names the ordering so a failing EXPECT_EQ prints a readable word; after the three checks,
// unordered is the only case left.
std::string orderName(std::partial_ordering o) {
  if (o == std::partial_ordering::less) return "less";
  if (o == std::partial_ordering::greater) return "greater";
  if (o == std::partial_ordering::equivalent) return "equivalent";
  return "unordered";
}

}  // namespace

// Numbers of different kinds compare by their mathematical value; a lossy
// cast to double or to a common integer type would get each of these wrong.
TEST(ValueNumbers, MixedKindComparison) {
  // 2^53 is where doubles stop holding every integer: 2^53+1 rounds to 2^53 as a double, so
  // comparing through double would call the first row equal.
  const int64_t twoTo53 = int64_t{1} << 53;
  struct Case {
    Value a, b;
    std::partial_ordering order;
    bool equal;  // operator== (NaN == NaN; bool never equals a number)
  };
  // Each row checks a pair that a shortcut would get wrong. For example, kU64Max against -1
  // compares equal whether both are cast to int64 (max becomes -1) or to uint64 (-1 becomes max);
  // only a true mixed comparison gives greater.
  const Case cases[] = {
      {Value(twoTo53 + 1), Value(static_cast<double>(twoTo53)), std::partial_ordering::greater, false},
      {Value(twoTo53), Value(static_cast<double>(twoTo53)), std::partial_ordering::equivalent, true},
      {Value(kU64Max), Value(int64_t{-1}), std::partial_ordering::greater, false},
      {Value(int64_t{-1}), Value(kU64Max), std::partial_ordering::less, false},
      {Value(kU64Max), Value(18446744073709551616.0), std::partial_ordering::less, false},
      {Value(kI64Max), Value(9223372036854775808.0), std::partial_ordering::less, false},
      {Value(kI64Min), Value(-9223372036854775808.0), std::partial_ordering::equivalent, true},
      {Value(uint64_t{1} << 63), Value(kI64Max), std::partial_ordering::greater, false},
      {Value(static_cast<int8_t>(3)), Value(3.0), std::partial_ordering::equivalent, true},
      {Value(3), Value(3.5), std::partial_ordering::less, false},
      {Value(-3), Value(-3.5), std::partial_ordering::greater, false},
      {Value(5u), Value(5), std::partial_ordering::equivalent, true},
      {Value(0.1f), Value(0.1), std::partial_ordering::greater, false},
      {Value(0.5f), Value(0.5), std::partial_ordering::equivalent, true},
      {Value(-0.0), Value(0), std::partial_ordering::equivalent, true},
      {Value(kNaN), Value(kNaN), std::partial_ordering::unordered, true},
      {Value(kNaN), Value(1), std::partial_ordering::unordered, false},
      {Value(kInf), Value(kU64Max), std::partial_ordering::greater, false},
      {Value(true), Value(1), std::partial_ordering::equivalent, false},
      {Value(false), Value(0.0), std::partial_ordering::equivalent, false},
      {Value("1"), Value(1), std::partial_ordering::unordered, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a.description() + " vs " + c.b.description());
    // compareNumbers returns a partial ordering. NaN is unordered, bool against a number is
    // equivalent even though == is false, and a string against a number is unordered.
    EXPECT_EQ(orderName(Value::compareNumbers(c.a, c.b)), orderName(c.order));
    EXPECT_EQ(c.a == c.b, c.equal);
    EXPECT_EQ(c.b == c.a, c.equal);
    // Equal pairs must hash alike and compare equivalent under the weak ordering, so numbers of
    // different kinds can share one set slot or key.
    if (c.equal) {
      EXPECT_EQ(c.a.hash(), c.b.hash());
      EXPECT_EQ(c.a <=> c.b, std::weak_ordering::equivalent);
    }
  }
}

TEST(ValueNumbers, TotalOrderSortsNaNLastAndKindsApart) {
  std::vector<Value> values = {Value(kNaN), Value(2u),      Value("a"),     Value(-1.5),
                               Value(true), Value(kU64Max), Value(kI64Min), Value()};
  // std::sort needs a strict weak order, so NaN must have a fixed place. The expected output shows
  // null first, then bool (true prints "1"), then numbers ascending with NaN after them, then
  // strings.
  std::sort(values.begin(), values.end());
  std::vector<std::string> texts;
  for (const Value& v : values) {
    texts.push_back(v.description());
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"<null>", "1", "-9223372036854775808", "-1.5", "2", "18446744073709551615",
                                             "nan", "a"}));
}

TEST(ValueNumbers, BoolIsItsOwnKind) {
  EXPECT_TRUE(Value(true).isTrueObject());
  EXPECT_FALSE(Value(1).isTrueObject());
  EXPECT_TRUE(Value(false).isFalseObject());
  EXPECT_FALSE(Value(0).isFalseObject());
  EXPECT_FALSE(Value(true).isNumber());
  EXPECT_TRUE(Value(true).isNumeric());
  EXPECT_EQ(Value(true).numberKind(), NumberKind::Bool);
  EXPECT_EQ(Value(true).typeDescription(), "a number");
  // asBool accepts only a bool and asInt64 refuses a bool; these exact accessors do not cross the
  // bool/number line.
  EXPECT_FALSE(Value(1).asBool().has_value());
  EXPECT_FALSE(Value(true).asInt64().has_value());
  EXPECT_EQ(Value(true).longLongValue(), 1);
  // A set keeps true and 1 apart, but 1, 1u and 1.0 are one element.
  Set s{Value(true), Value(1), Value(1u), Value(1.0)};
  EXPECT_EQ(s.size(), 2u);
}

TEST(ValueNumbers, KindsKeptAndConvertedLikeC) {
  EXPECT_EQ(Value(static_cast<int8_t>(-3)).numberKind(), NumberKind::Int8);
  EXPECT_EQ(Value(static_cast<uint16_t>(3)).numberKind(), NumberKind::UInt16);
  EXPECT_EQ(Value(3.0f).numberKind(), NumberKind::Float);
  EXPECT_EQ(Value(size_t{3}).numberKind(), NumberKind::UInt64);
  EXPECT_TRUE(Value(3.0).isFloatingNumber());
  EXPECT_FALSE(Value(3).isFloatingNumber());

  // numberAs wraps like a C cast: 300 mod 256 = 44, and -1 as uint32 is 0xFFFFFFFF.
  EXPECT_EQ(Value(300).numberAs<int8_t>(), 44);
  EXPECT_EQ(Value(-1).numberAs<uint32_t>(), 0xFFFFFFFFu);
  // longLongValue saturates out-of-range floats to the int64 limits and maps NaN to 0.
  EXPECT_EQ(Value(1e30).longLongValue(), kI64Max);
  EXPECT_EQ(Value(-1e30).longLongValue(), kI64Min);
  EXPECT_EQ(Value(kNaN).longLongValue(), 0);
  // Conversion to an integer truncates toward zero: -3.9 becomes -3.
  EXPECT_EQ(Value(-3.9).numberAs<int>(), -3);
  EXPECT_TRUE(std::isinf(Value(1e300).floatValue()));
  // integer(kind, n) narrows to the kind, so 257 as UInt8 wraps to 1. floating(Int32, 7.9)
  // truncates to 7 but keeps the kind Int32.
  EXPECT_EQ(Value::integer(NumberKind::UInt8, 257), Value(static_cast<uint8_t>(1)));
  EXPECT_EQ(Value::floating(NumberKind::Int32, 7.9).numberKind(), NumberKind::Int32);
  EXPECT_EQ(Value::floating(NumberKind::Int32, 7.9), Value(7));

  // exactAs: the conversion must give back the same number.
  EXPECT_EQ(Value(3.0).exactAs<int>(), 3);
  // exactAs returns nullopt when the round trip changes the number: 3.5 loses its fraction, and
  // 300 does not fit int8.
  EXPECT_FALSE(Value(3.5).exactAs<int>().has_value());
  EXPECT_FALSE(Value(300).exactAs<int8_t>().has_value());
  // 2^63 as a double is one above the int64 maximum, but it fits uint64.
  EXPECT_FALSE(Value(9223372036854775808.0).asInt64().has_value());
  EXPECT_EQ(Value(9223372036854775808.0).asUInt64(), uint64_t{1} << 63);
  EXPECT_FALSE(Value(-1).asUInt64().has_value());
  EXPECT_FALSE(Value(kNaN).exactAs<int>().has_value());
  // 16777217 is 2^24+1, which is exact in a double but rounds to 16777216 in a float's 24-bit
  // significand.
  EXPECT_EQ(Value(16777217).exactAs<double>(), 16777217.0);
  EXPECT_FALSE(Value(16777217).exactAs<float>().has_value());
  // The exact accessors do not parse strings.
  EXPECT_FALSE(Value("3").asInt64().has_value());
}

TEST(ValueText, StringValueOfNumbers) {
  struct Case {
    Value v;
    const char* text;
  };
  // Integers print exactly even above 2^53, and bool prints as 1 or 0. Doubles print the shortest
  // text that reads back, switching to exponent form below 1e-4 and from 1e17 up, as in "1e-05".
  // The float 0.1f prints "0.1", not its longer double expansion. Null prints the empty string.
  const Case cases[] = {
      {Value(5), "5"},
      {Value(int64_t{-12}), "-12"},
      {Value(kU64Max), "18446744073709551615"},
      {Value(kI64Min), "-9223372036854775808"},
      {Value((int64_t{1} << 53) + 1), "9007199254740993"},
      {Value(true), "1"},
      {Value(false), "0"},
      {Value(3.0), "3"},
      {Value(-250.0), "-250"},
      {Value(0.1), "0.1"},
      {Value(0.1f), "0.1"},
      {Value(1.0 / 3), "0.3333333333333333"},
      {Value(123456.789), "123456.789"},
      {Value(0.0001), "0.0001"},
      {Value(0.00001), "1e-05"},
      {Value(1e16), "10000000000000000"},
      {Value(1e17), "1e+17"},
      {Value(1e21), "1e+21"},
      {Value(-1.5e300), "-1.5e+300"},
      {Value(-0.0), "-0"},
      {Value(kNaN), "nan"},
      {Value(-kInf), "-inf"},
      {Value("text"), "text"},
      {Value(), ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.v.stringValue(), c.text);
  }
  // Shortest text reads back to the same double (through our own parser).
  for (double d : {0.1 + 0.2, 1e-300, 5e-324, 1.7976931348623157e308, 2.5e-5, 123456789012.5}) {
    // Round trip through stringValue and doubleValue; 5e-324 is the smallest subnormal double and
    // 1.7976931348623157e308 the largest finite one.
    EXPECT_EQ(Value(Value(d).stringValue()).doubleValue(), d);
  }
}

TEST(ValueText, StringToDouble) {
  struct Case {
    const char* text;
    double value;
  };
  // Parsing takes the longest valid decimal prefix after whitespace, so "1e" and "1e+" read as 1
  // and "1,5" stops at the comma. Hex, "inf" and "nan" give 0, overflow gives infinity and
  // underflow gives 0.
  const Case cases[] = {
      {"3.5abc", 3.5}, {"  -2.5e3x", -2500}, {"\t\n 42", 42}, {"+7", 7},         {".5", 0.5},   {"5.", 5},  {"1e", 1},
      {"1e+", 1},      {"2E2", 200},         {"abc", 0},      {"", 0},           {"-", 0},      {".", 0},   {"0x10", 0},
      {"inf", 0},      {"nan", 0},           {"1e400", kInf}, {"-1e400", -kInf}, {"1e-400", 0}, {"1,5", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Value(c.text).doubleValue(), c.value) << '"' << c.text << '"';
  }
}

TEST(ValueText, StringToInteger) {
  struct Case {
    const char* text;
    int64_t value;
  };
  // Integer parsing reads optional whitespace, a sign and decimal digits, stopping at '.', so
  // "3.9" gives 3. A space after the sign gives 0, and out-of-range text saturates to the int64
  // limits.
  const Case cases[] = {
      {"  42abc", 42},
      {"-17", -17},
      {"+5", 5},
      {"3.9", 3},
      {"abc", 0},
      {"", 0},
      {"- 5", 0},
      {"\n-0012", -12},
      {"9223372036854775807", kI64Max},
      {"-9223372036854775808", kI64Min},
      {"99999999999999999999", kI64Max},
      {"-99999999999999999999", kI64Min},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Value(c.text).longLongValue(), c.value) << '"' << c.text << '"';
    EXPECT_EQ(Value(c.text).integerValue(), c.value) << '"' << c.text << '"';
  }
  // intValue saturates to the int32 limits rather than truncating the 64-bit result.
  EXPECT_EQ(Value("99999999999").intValue(), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(Value("-99999999999").intValue(), std::numeric_limits<int32_t>::min());
}

TEST(ValueText, StringToBool) {
  struct Case {
    const char* text;
    bool value;
  };
  // The cases show true for text starting (after whitespace) with t, T, y or Y, or for an integer
  // with a nonzero digit such as "007" or "-1". "0.5" and "-0" are false because their integer
  // part is zero.
  const Case cases[] = {
      {"  true", true}, {"  yes", true}, {"  T", true},   {"  1", true},    {"  -1", true}, {"  12", true},
      {"Y", true},      {"007", true},   {"+0009", true}, {"false", false}, {"no", false},  {"0", false},
      {"", false},      {"0.5", false},  {"-0", false},   {"   ", false},   {"x1", false},  {"- 1", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Value(c.text).boolValue(), c.value) << '"' << c.text << '"';
  }
  // A number is true when nonzero; NaN is not equal to zero, so it counts as true.
  EXPECT_TRUE(Value(0.5).boolValue());
  EXPECT_TRUE(Value(kNaN).boolValue());
  EXPECT_FALSE(Value(0u).boolValue());
  EXPECT_FALSE(Value().boolValue());
}

TEST(ValueText, WordsAndDescriptions) {
  struct Case {
    Value v;
    const char* words;
    const char* name;
  };
  // typeDescription gives phrases for messages, where bool shares "a number", while typeName
  // separates bool. An opaque value reports the name it was made with for both.
  const Case cases[] = {
      {Value(), "a null value", "null"},
      {Value(false), "a number", "bool"},
      {Value(2.5), "a number", "number"},
      {Value("s"), "a string/data", "string"},
      {Value::array(), "an array", "array"},
      {Value::dict(), "a dictionary", "dictionary"},
      {Value::data(platform::Bytes{1}), "Data", "data"},
      {Value::date(0), "Date", "date"},
      {Value::set(), "Set", "set"},
      {Value::opaque(std::make_shared<int>(1), "Decimal"), "Decimal", "Decimal"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.v.typeDescription(), c.words);
    EXPECT_EQ(c.v.typeName(), c.name);
  }
  Value tree = Value::dict({{"a", Value::array({1, "x\"y", Value()})},
                            {"d", Value::data(platform::Bytes{0xde, 0xad, 0xbe, 0xef, 0x01})},
                            {"t", Value::dateSinceReference(0)},
                            {"s", Value::set({true})}});
  // Inside containers, strings are quoted with inner quotes escaped, and null prints as <null>.
  // Data prints as hex in groups of four bytes, a date as UTC text, a set as {(...)} and true as
  // 1.
  EXPECT_EQ(tree.description(),
            R"({"a": [1, "x\"y", <null>], "d": <deadbeef 01>, "t": 2001-01-01 00:00:00 +0000, "s": {(1)}})");
}

TEST(ValueText, Utf16Length) {
  EXPECT_EQ(Value("").utf16Length(), 0u);
  EXPECT_EQ(Value("abc").utf16Length(), 3u);
  EXPECT_EQ(Value("a\u00e9\u20ac").utf16Length(), 3u);  // 1 + 2 + 3 bytes, one unit each
  EXPECT_EQ(Value("x\U0001F600y").utf16Length(), 4u);   // the emoji is a surrogate pair
  EXPECT_EQ(Value(5).utf16Length(), 0u);
}

TEST(ValueDates, ReferenceDateHelpers) {
  Value d = Value::dateSinceReference(10);
  // asDate counts seconds from the Unix epoch: the reference date 2001-01-01 is 978307200, so an
  // offset of 10 gives 978307210.
  EXPECT_EQ(d.asDate(), 978307210.0);
  EXPECT_EQ(d.asDateSinceReference(), 10.0);
  EXPECT_EQ(d, Value::date(978307210.0));
  EXPECT_NE(d, Value(978307210.0));  // a date is not a number
  EXPECT_EQ(d.doubleValue(), 978307210.0);
}

// Containers are shared by reference: a writer holding any handle is seen
// through every other handle and through the tree that contains it.
TEST(ValueContainers, SharedStorageAliasing) {
  Dictionary inner;
  Array list;
  // Wrapping a handle in a Value does not copy its storage, so later writes to inner and list show
  // through tree.
  Value tree = Value::dict({{"inner", Value(inner)}, {"list", Value(list)}});
  Value treeCopy = tree;  // a Value copy shares the containers too

  inner.set("k", 1);
  list.append("first");
  // asDictionary gives a handle onto the stored dictionary, so writing through it reaches inner.
  tree["inner"].asDictionary()->set("j", 2);  // a handle taken out of the tree
  EXPECT_EQ(treeCopy["inner"]["k"], Value(1));
  EXPECT_EQ(inner.get("j"), Value(2));
  EXPECT_EQ(treeCopy["list"][0], Value("first"));
  // sameStorage compares storage identity, not contents.
  EXPECT_TRUE(tree.asDictionary()->sameStorage(*treeCopy.asDictionary()));

  // A default-constructed handle owns new storage.
  Dictionary other;
  EXPECT_FALSE(other.sameStorage(inner));
}

// A dictionary of plain values, small or indexed, copies into storage of its
// own, in order and searchable.
TEST(ValueContainers, ACopyOfPlainValuesIsIndependentAndSearchable) {
  for (int n : {2, 8, 9, 30}) {
    SCOPED_TRACE(n);
    Dictionary plain;
    for (int i = 0; i < n; ++i)
      plain.set("k" + std::to_string(i), i % 2 == 0 ? Value(i) : Value("v" + std::to_string(i)));
    // The copy gets its own storage but keeps key order and compares equal by contents; changes
    // made afterwards stay on their own side.
    Dictionary copy = plain.copy();
    EXPECT_FALSE(copy.sameStorage(plain));
    EXPECT_EQ(copy.keys(), plain.keys());
    EXPECT_EQ(Value(copy), Value(plain));
    for (int i = 0; i < n; ++i) EXPECT_NE(copy.find("k" + std::to_string(i)), nullptr) << i;
    plain.set("k0", "changed");
    copy.set("extra", 1);
    EXPECT_EQ(copy["k0"], Value(0));
    EXPECT_FALSE(plain.contains("extra"));
    EXPECT_EQ(copy["extra"], Value(1));
  }
}

TEST(ValueContainers, DeepCopyIsIndependentAndKeepsInnerAliasing) {
  Dictionary shared{{"n", 1}};
  Dictionary root{{"a", Value(shared)}, {"b", Value(shared)}, {"list", Value::array({Value(shared)})}};
  root.set("self", Value(root));  // a cycle

  // copy() makes one new storage for each original one. Repeated references to shared therefore
  // stay one container in the copy, and "self" points at the copy, not at root.
  Dictionary copy = root.copy();
  EXPECT_FALSE(copy.sameStorage(root));
  shared.set("n", 2);
  root.set("extra", true);
  EXPECT_EQ(copy["a"]["n"], Value(1));
  EXPECT_FALSE(copy.contains("extra"));

  // Within the copy, what was one container is still one container.
  Dictionary copiedA = *copy["a"].asDictionary();
  EXPECT_TRUE(copiedA.sameStorage(*copy["b"].asDictionary()));
  EXPECT_TRUE(copiedA.sameStorage(*copy["list"][0].asDictionary()));
  EXPECT_FALSE(copiedA.sameStorage(shared));
  EXPECT_TRUE(copy["self"].asDictionary()->sameStorage(copy));

  // Descriptions, equality, order and hashing terminate on cycles, also on
  // two separately built graphs of the same shape.
  EXPECT_NE(Value(root).description().find("<cycle>"), std::string::npos);
  // twin and twin2 are separate storages of the same shape, each holding itself twice. Equality,
  // hash and <=> must stop on revisits and treat the two as alike.
  Dictionary twin;
  twin.set("l", Value(twin));
  twin.set("r", Value(twin));
  Dictionary twin2;
  twin2.set("l", Value(twin2));
  twin2.set("r", Value(twin2));
  EXPECT_EQ(Value(twin), Value(twin2));
  EXPECT_EQ(Value(twin).hash(), Value(twin2).hash());
  EXPECT_EQ(Value(twin) <=> Value(twin2), std::weak_ordering::equivalent);
  // Clearing drops the self-references so the reference-counted storage can be freed.
  twin.clear();
  twin2.clear();

  // Reference-counted storage: a cycle must be broken by hand to be freed.
  root.remove("self");
  copy.remove("self");

  // Data stays shared but is immutable; scalars are values.
  Value bytes = Value::data(platform::Bytes{1, 2});
  // Copying data gives back an equal value.
  EXPECT_EQ(bytes.copy(), bytes);
}

TEST(ValueContainers, DictionaryKeepsInsertionOrder) {
  // Sizes on both sides of the point where a hash index is added.
  for (int n : {3, 8, 9, 40}) {
    SCOPED_TRACE(n);
    Dictionary d;
    std::vector<std::string> expected;
    for (int i = 0; i < n; ++i) {
      // 919 and 1000 share no factor, so each i below 1000 gives a distinct key, in an order
      // unlike sorted order: i=1 gives "k919" and i=2 gives "k838".
      std::string key = "k" + std::to_string((i * 7919) % 1000);
      d.set(key, i);
      expected.push_back(key);
    }
    d.set(expected[1], "replaced");  // replacing keeps the position
    EXPECT_EQ(d.keys(), expected);
    EXPECT_EQ(d.get(expected[1]), Value("replaced"));

    // remove reports whether the key was there; a second call on the same key returns false.
    EXPECT_TRUE(d.remove(expected[0]));
    EXPECT_FALSE(d.remove(expected[0]));
    expected.erase(expected.begin());
    d.set("new", 1);  // goes to the end
    expected.push_back("new");
    EXPECT_EQ(d.keys(), expected);
    // After the first key is erased, position i holds the key inserted as number i+1, whose value
    // is i+1. The last position holds "new" and is skipped.
    for (size_t i = 2; i < expected.size() - 1; ++i) {  // look-ups still right after the removal
      EXPECT_EQ(d.get(expected[i]), Value(static_cast<int>(i + 1))) << expected[i];
    }
    EXPECT_TRUE(d.get("missing").isNull());
    EXPECT_EQ(d.find("missing"), nullptr);

    // Removing every other entry in one pass keeps the rest in order and
    // findable.
    size_t position = 0;
    // The predicate counts its own calls, so it removes positions 0, 2, 4 and so on only if
    // removeIf visits each entry once, in order. The return value is the removed count.
    const size_t removed = d.removeIf([&position](const Dictionary::Entry&) { return position++ % 2 == 0; });
    std::vector<std::string> kept;
    for (size_t i = 1; i < expected.size(); i += 2) kept.push_back(expected[i]);
    EXPECT_EQ(removed, expected.size() - kept.size());
    EXPECT_EQ(d.keys(), kept);
    for (const std::string& key : kept) EXPECT_NE(d.find(key), nullptr) << key;
    EXPECT_EQ(d.find(expected[0]), nullptr);
  }
}

// A dictionary without storage answers every read as the empty one, and its
// first change gives it storage of its own that no earlier handle shares.
TEST(ValueContainers, ADictionaryWithoutStorageIsEmptyUntilItsFirstChange) {
  // A handle without storage reads as empty everywhere, and sameStorage is false even against
  // itself.
  const Dictionary none = Dictionary::withoutStorage();
  EXPECT_EQ(none.size(), 0u);
  EXPECT_TRUE(none.empty());
  EXPECT_FALSE(none.contains("k"));
  EXPECT_EQ(none.find("k"), nullptr);
  EXPECT_TRUE(none.get("k").isNull());
  EXPECT_TRUE(none["k"].isNull());
  EXPECT_TRUE(none.keys().empty());
  EXPECT_EQ(none.begin(), none.end());
  EXPECT_FALSE(none.sameStorage(none));
  EXPECT_EQ(Value(none), Value(Dictionary()));
  EXPECT_EQ(Value(none).hash(), Value(Dictionary()).hash());
  EXPECT_EQ(Value(none).description(), Value(Dictionary()).description());
  EXPECT_EQ(Value::array({none, none}).copy(), Value::array({Dictionary(), Dictionary()}));
  EXPECT_TRUE(none.copy().empty());

  for (const auto& change : std::vector<std::function<void(Dictionary&)>>{
           [](Dictionary& d) { d.set("k", 1); },
           [](Dictionary& d) {
             d.reserve(4);
             d.set("k", 1);
           },
       }) {
    // earlier and wrapped start out with the same storage-less handle. The first change gives
    // filled storage of its own, whether it is a plain set or a reserve before the set, so both
    // still read empty.
    Dictionary filled = Dictionary::withoutStorage();
    Dictionary earlier = filled;
    Value wrapped(filled);
    // On an empty dictionary, remove returns false and removeIf returns 0.
    EXPECT_FALSE(filled.remove("k"));
    EXPECT_EQ(filled.removeIf([](const Dictionary::Entry&) { return true; }), 0u);
    filled.clear();
    change(filled);
    EXPECT_EQ(filled.get("k"), Value(1));
    EXPECT_TRUE(earlier.empty());
    EXPECT_TRUE(wrapped.asDictionary()->empty());
    // From then on it is an ordinary dictionary: its handles share it.
    Dictionary later = filled;
    later.set("m", 2);
    EXPECT_TRUE(filled.contains("m"));
    EXPECT_TRUE(filled.sameStorage(later));
    Dictionary copied = filled.copy();
    copied.set("n", 3);
    EXPECT_FALSE(filled.contains("n"));
  }
}

TEST(ValueContainers, EqualityAndHashIgnoreDictionaryAndSetOrder) {
  // a and b differ in key order, set order and number kinds (1 against 1u, 1 against 1.0), yet
  // they are equal, hash alike and compare equivalent.
  Value a = Value::dict({{"x", 1}, {"y", Value::set({1, "two"})}});
  Value b = Value::dict({{"y", Value::set({"two", 1.0})}, {"x", 1u}});
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.hash(), b.hash());
  EXPECT_EQ(a <=> b, std::weak_ordering::equivalent);
  EXPECT_NE(Value::array({1, 2}), Value::array({2, 1}));
  // 1 and true differ as values because bool is its own kind.
  EXPECT_NE(Value::dict({{"x", 1}}), Value::dict({{"x", true}}));

  // Values as set elements: a container element is compared by contents.
  Set s;
  // insert returns whether the element was new. b equals a, so it is not added, and remove(b)
  // removes a's element.
  EXPECT_TRUE(s.insert(a));
  EXPECT_FALSE(s.insert(b));
  EXPECT_TRUE(s.remove(b));
  EXPECT_TRUE(s.empty());
}

TEST(ValueContainers, SetKeepsInsertionOrderAcrossRemoval) {
  Set s{3, "a", 1, "b"};
  // 1.0 finds the element 1. Inserting 1 again puts it at the end, which the description shows.
  EXPECT_TRUE(s.remove(Value(1.0)));
  EXPECT_TRUE(s.insert(Value(1)));
  EXPECT_EQ(Value(s).description(), R"({(3, "a", "b", 1)})");
  EXPECT_TRUE(s.contains(Value("b")));
  EXPECT_FALSE(s.contains(Value("c")));
}

TEST(ValueContainers, OutOfRangeIndexRaisesRangeException) {
  Array a{1, 2};
  try {
    // Index 2 equals the size and is out of range; at throws an Exception named kRangeException.
    a.at(2);
    FAIL() << "no exception";
  } catch (const platform::Exception& e) {
    EXPECT_EQ(e.name, platform::Exception::kRangeException);
  }
  EXPECT_THROW(a.insert(3, 0), platform::Exception);
  EXPECT_THROW(a.removeAt(2), platform::Exception);
  // get is the non-throwing read: past the end it returns null.
  EXPECT_TRUE(a.get(2).isNull());
  // Reading a tree never throws: missing pieces read as null.
  Value v = Value(a);
  // Subscripting a Value with a negative or past-end index, or with a key on an array, reads null,
  // and further chained subscripts stay null.
  EXPECT_TRUE(v[5].isNull());
  EXPECT_TRUE(v[-1].isNull());
  EXPECT_TRUE(v["key"]["deeper"].isNull());
}

TEST(ValueOpaque, TypedPayloadAndEquality) {
  struct Payload {
    int n;
    bool operator==(const Payload&) const = default;
  };
  struct Other {};
  auto p = std::make_shared<Payload>(Payload{4});
  Value v = Value::opaque(p, "Payload");
  // asOpaque returns the payload only when it was stored as the requested type; otherwise, and for
  // non-opaque values, it returns nullptr.
  EXPECT_EQ(v.asOpaque<Payload>(), p);
  EXPECT_EQ(v.asOpaque<Other>(), nullptr);
  EXPECT_EQ(Value(1).asOpaque<Payload>(), nullptr);
  // Separate payloads compare by Payload's ==, and the missing name does not matter. Other defines
  // no ==, and two separate Other objects compare unequal.
  EXPECT_EQ(v, Value::opaque(std::make_shared<Payload>(Payload{4})));
  EXPECT_NE(v, Value::opaque(std::make_shared<Payload>(Payload{5})));
  EXPECT_NE(Value::opaque(std::make_shared<Other>()), Value::opaque(std::make_shared<Other>()));
  // copy() keeps the same payload pointer.
  EXPECT_EQ(v.copy().asOpaque<Payload>(), p);  // never copied
}
