/*
 * Tests the PropertyList reader and writer in XML and binary form. Every value kind must
 * round-trip with its kind kept, dates must stay stable across repeated writes, and values with no
 * faithful form must be refused on write. Hand-built binary lists from binary, sharedChain,
 * binaryArray and sharedString, together with patched copies of valid lists, probe the bounds on
 * nesting, cycles, shared references, object counts and text bytes; each must yield an error
 * rather than a crash or a huge allocation. Further tests cover the lenient reader that drops
 * unwritable values with their paths, XML found inside other bytes, and file reads through the
 * TempHome fixture, where the size bound is checked before reading.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <iomanip>
#include <limits>

#include "platform/storage/FileError.h"
#include "platform/storage/FileSystem.h"
#include "platform/storage/PropertyList.h"
#include "platform/storage/tests/TempHome.h"
#include "testing/Fixtures.h"

namespace platform::storage_test {
namespace {

// aboveInt64 is 2^63, one past the largest signed 64-bit value, so it must stay unsigned; int64min
// and uint64max are the extremes of the two integer kinds.
Value everyType() {
  return Value::dict({
      {"string", Value("héllo <&>")},
      {"int", Value(42)},
      {"negative", Value(-5LL)},
      {"int64min", Value(std::numeric_limits<long long>::min())},
      {"uint64max", Value(std::numeric_limits<unsigned long long>::max())},
      {"aboveInt64", Value(static_cast<unsigned long long>(1) << 63)},
      {"real", Value(2.5)},
      {"true", Value(true)},
      {"false", Value(false)},
      {"one", Value(1)},
      {"date", Value::date(1700000000)},
      {"distantPast", Value::dateSinceReference(-63114076800.0)},
      {"distantFuture", Value::dateSinceReference(63113904000.0)},
      {"data", Value::data(Bytes{0, 1, 2, 255})},
      {"emptyData", Value::data(Bytes{})},
      {"array", Value::array({Value(1), Value("two"), Value::array({})})},
      {"dict", Value::dict({{"nested", Value::dict({{"k", Value(false)}})}})},
  });
}

TEST(PropertyListTest, EveryTypeRoundTripsInBothFormats) {
  for (PropertyListFormat format : {PropertyListFormat::Xml, PropertyListFormat::Binary}) {
    // Labels failures with the format being checked.
    SCOPED_TRACE(format == PropertyListFormat::Xml ? "xml" : "binary");
    Value original = everyType();
    Result<Bytes> bytes = PropertyList::serialize(original, format);
    ASSERT_TRUE(bytes) << bytes.error().description();
    Result<Value> back = PropertyList::parse(bytes.value());
    ASSERT_TRUE(back) << back.error().description();
    EXPECT_EQ(back.value(), original) << back->description();
    // Kinds, not just values: bool stays bool, 1 stays an integer, sign kept.
    EXPECT_TRUE(back.value()["true"].isBool());
    // 1 must stay an integer, not become a real or a boolean true.
    EXPECT_TRUE(back.value()["one"].isInteger());
    EXPECT_EQ(back.value()["uint64max"].asUInt64(), std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(back.value()["uint64max"].numberKind(), NumberKind::UInt64);
    EXPECT_EQ(back.value()["negative"].asInt64(), -5);
    EXPECT_EQ(back.value()["int64min"].numberKind(), NumberKind::Int64);
    EXPECT_TRUE(back.value()["real"].isFloatingNumber());
  }
  // Binary lists keep microseconds (XML text has whole seconds only), also
  // before the 2001 reference date, where the stored seconds are negative.
  for (double seconds : {1700000000.25, 1000.5, 978307189.75, 978307200.5}) {
    SCOPED_TRACE(seconds);
    Value fine = Value::array({Value::date(seconds)});
    Result<Value> back = PropertyList::parse(PropertyList::serialize(fine, PropertyListFormat::Binary).value());
    ASSERT_TRUE(back);
    // EXPECT_DOUBLE_EQ allows only a few ulps, so these quarter and half seconds must come back
    // exact.
    EXPECT_DOUBLE_EQ(*back.value()[0].asDate(), seconds);
  }
}

TEST(PropertyListTest, DatesReadBackAsTheyAreWrittenAgain) {
  // Seconds since 1970: fractions finer than a microsecond (a stored date
  // once lost a microsecond on every read and write), the edges of the
  // 32-bit seconds range around 2001 and the years 0 and 9999.
  for (double seconds : {1797526876.4140191, 1797526876.414019, -1169174300.5163519, 978307200.0000004,
                         3125792447.9999999, 3125792448.5, -1169174400.25, -62167219200.0, 253402300799.0}) {
    // Seventeen digits tell apart values that differ below a microsecond, such as the first two.
    SCOPED_TRACE(testing::Message() << std::setprecision(17) << seconds);
    for (PropertyListFormat format : {PropertyListFormat::Xml, PropertyListFormat::Binary}) {
      Result<Value> once = PropertyList::parse(PropertyList::serialize(Value::date(seconds), format).value());
      ASSERT_TRUE(once) << once.error().description();
      Result<Value> twice = PropertyList::parse(PropertyList::serialize(once.value(), format).value());
      ASSERT_TRUE(twice);
      // A second write and read must change nothing: any rounding happens once, on the first pass.
      EXPECT_EQ(*once->asDate(), *twice->asDate());
      // Binary lists keep microseconds within 2^31 s of 2001, whole seconds elsewhere.
      const bool fine =
          format == PropertyListFormat::Binary && std::fabs(seconds - Value::kReferenceDateOffset) < 2147483648.0;
      EXPECT_NEAR(*once->asDate(), seconds, fine ? 1e-6 : 1.0);
    }
  }
}

TEST(PropertyListTest, ValuesWithoutAPropertyListFormAreRefused) {
  // A null, a set and an infinite date have no property-list form; each must be refused with
  // kWriteInvalidError.
  for (const Value& v : {Value::dict({{"n", Value()}}), Value::array({Value::set({Value(1)})}),
                         Value::dict({{"d", Value::date(std::numeric_limits<double>::infinity())}})}) {
    Result<Bytes> bytes = PropertyList::serialize(v, PropertyListFormat::Binary);
    ASSERT_FALSE(bytes) << v.description();
    EXPECT_EQ(bytes.error().code, PropertyList::kWriteInvalidError);
  }
  // Text libplist would cut short (at a NUL) or drop (ill-formed UTF-8).
  for (const Value& v :
       {Value::array({Value(std::string("a\0b", 3))}),
        Value::array({Value("F3\xB3"
                            "F5")}),
        Value::dict({{std::string("k\0ey", 4), Value(1)}}), Value::dict({{"k\xED\xA0\x80", Value(1)}})}) {
    for (PropertyListFormat format : {PropertyListFormat::Xml, PropertyListFormat::Binary}) {
      Result<Bytes> bytes = PropertyList::serialize(v, format);
      ASSERT_FALSE(bytes) << v.description();
      EXPECT_EQ(bytes.error().code, PropertyList::kWriteInvalidError);
    }
  }
  Array cyclic;
  // The array is appended into itself, so the writer must detect the cycle instead of recursing.
  cyclic.append(Value(cyclic));
  EXPECT_FALSE(PropertyList::serialize(Value(cyclic), PropertyListFormat::Xml));
  cyclic.clear();  // break the cycle so the storage is freed
}

TEST(PropertyListTest, HostileInputGivesErrorsNotCrashes) {
  // 100000 nested arrays, far past any reasonable depth, so the nesting bound must turn it into an
  // error.
  std::string deepXml = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
  for (int i = 0; i < 100000; ++i) deepXml += "<array>";
  for (int i = 0; i < 100000; ++i) deepXml += "</array>";
  deepXml += "</plist>";

  // A binary list whose only array contains itself, and one nested 100000 deep.
  auto binary = [](size_t n, bool cycle) {
    // Each object's offset is recorded; object i holds one reference to object i+1, or to itself
    // when cycle, and the last object of a chain holds none.
    std::string b = "bplist00";
    std::vector<uint32_t> offsets;
    for (size_t i = 0; i < n; ++i) {
      offsets.push_back(static_cast<uint32_t>(b.size()));
      uint32_t child = cycle ? static_cast<uint32_t>(i) : static_cast<uint32_t>(i + 1);
      if (i + 1 == n && !cycle) {
        b += '\xA0';
        continue;
      }
      b += '\xA1';
      // Writes child as four big-endian bytes, most significant first.
      for (int s = 24; s >= 0; s -= 8) b += static_cast<char>(child >> s);
    }
    uint64_t table = b.size();
    for (uint32_t o : offsets)
      for (int s = 24; s >= 0; s -= 8) b += static_cast<char>(o >> s);
    // Trailer: six zero bytes, two width bytes of 4 matching the offsets and references above,
    // then n, 0 and table as 8 big-endian bytes each.
    b += std::string(6, '\0');
    b += '\x04';
    b += '\x04';
    for (uint64_t v : {static_cast<uint64_t>(n), uint64_t{0}, table})
      for (int s = 56; s >= 0; s -= 8) b += static_cast<char>(v >> s);
    return b;
  };

  // A valid binary list with `marker` replaced by `by` (same length).
  auto patched = [](const Value& v, std::string_view marker, std::string_view by) {
    // Replaces the first occurrence of marker; a missing marker records a failure and leaves the
    // list unchanged.
    Bytes bytes = PropertyList::serialize(v, PropertyListFormat::Binary).value();
    std::string b(bytes.begin(), bytes.end());
    size_t at = b.find(marker);
    EXPECT_NE(at, std::string::npos);
    if (at != std::string::npos) b.replace(at, by.size(), by);
    return b;
  };
  const std::string xmlHead = "<?xml version=\"1.0\"?><plist version=\"1.0\">";

  struct Case {
    const char* name;
    std::string bytes;
  };
  // Each case must fail to parse. In the UTF-16 cases the é makes the string stored as UTF-16,
  // where "!" is the two bytes 0 and '!'; replacing them gives U+0000 or a lone surrogate. The
  // date cases overwrite bytes of the stored 0.5 so it reads as not a number or past the year
  // 9999. "a\xB3" and "b" are separate literals so the escape does not swallow the hex digit b.
  std::vector<Case> cases = {
      {"empty", ""},
      {"garbage", "hello world"},
      {"truncated binary", "bplist00\xD1\x01\x02"},
      {"unterminated xml", "<?xml version=\"1.0\"?><plist><dict><key>a</key>"},
      {"deep xml", deepXml},
      {"binary cycle", binary(1, true)},
      {"deep binary", binary(100000, false)},
      // Strings and keys holding NUL characters or ill-formed UTF-8.
      {"NUL in an ASCII string", patched(Value::array({Value("aXb")}), "aXb", std::string("a\0b", 3))},
      {"NUL in a UTF-16 string",
       patched(Value::array({Value("\xC3\xA9!")}), std::string("\0!", 2), std::string(2, '\0'))},
      {"NUL in a key", patched(Value::dict({{"kXy", Value(1)}}), "kXy", std::string("k\0y", 3))},
      {"high byte in an ASCII string", patched(Value::array({Value("aXb")}), "aXb",
                                               "a\xB3"
                                               "b")},
      {"lone surrogate in a UTF-16 string",
       patched(Value::array({Value("\xC3\xA9!")}), std::string("\0!", 2), "\xD8\x00")},
      {"NUL in XML text", xmlHead + "<string>a" + std::string(1, '\0') + "b</string></plist>"},
      {"date not a number", patched(Value::array({Value::dateSinceReference(0.5)}), std::string("\x33\x3F\xE0", 3),
                                    std::string("\x33\x7F\xF8", 3))},
      {"date past the year 9999", patched(Value::array({Value::dateSinceReference(0.5)}),
                                          std::string("\x33\x3F\xE0", 3), std::string("\x33\x46\xE0", 3))},
      {"ill-formed UTF-8 in XML", xmlHead + "<dict><key>k\xB3</key><string>v</string></dict></plist>"},
  };
  for (const Case& c : cases) {
    Result<Value> r = PropertyList::parse(c.bytes);
    EXPECT_FALSE(r) << c.name;
  }
  // A chain of 50 arrays must still parse, so the depth bound lies between 50 and 100000.
  EXPECT_TRUE(PropertyList::parse(binary(50, false))) << "moderate nesting is fine";
}

// A binary list whose arrays each reference the next one twice: `levels`
// arrays and one leaf in the file, 2^levels leaves once expanded.
std::string sharedChain(unsigned levels) {
  // Object i is an array with two one-byte references to object i+1, and the last object is the
  // leaf. Offsets are single bytes, so the file must stay under 256 bytes: 8 + 3 × levels ≤ 255
  // allows up to 82 levels.
  std::string b = "bplist00";
  std::string offsets;
  for (unsigned i = 0; i < levels; ++i) {
    offsets += static_cast<char>(b.size());
    b += {'\xA2', static_cast<char>(i + 1), static_cast<char>(i + 1)};
  }
  offsets += static_cast<char>(b.size());
  b += '\x08';
  const size_t table = b.size();
  b += offsets + std::string(6, '\0') + "\x01\x01";
  // Object count levels + 1, top object 0, then the table offset.
  for (uint64_t v : {uint64_t{levels} + 1, uint64_t{0}, uint64_t{table}})
    for (int s = 56; s >= 0; s -= 8) b += static_cast<char>(v >> s);
  return b;
}

// A binary list of one array whose `count` references point at distinct
// "false" objects, or all at the same one when `shared`.
std::string binaryArray(uint64_t count, bool shared) {
  // Writes value big-endian in width bytes.
  auto put = [](std::string& out, uint64_t value, int width) {
    for (int shift = (width - 1) * 8; shift >= 0; shift -= 8) out += static_cast<char>(value >> shift);
  };
  // A shared list holds the array and one false object; otherwise there is one false object per
  // reference.
  const uint64_t objects = shared ? 2 : count + 1;
  // The array starts at offset 8, right after the header; its count follows as 4 bytes and each
  // reference as 3.
  std::string b = "bplist00\xAF\x12";
  put(b, count, 4);
  for (uint64_t i = 1; i <= count; ++i) put(b, shared ? 1 : i, 3);
  std::vector<uint64_t> offsets{8};
  for (uint64_t i = 1; i < objects; ++i) {
    offsets.push_back(b.size());
    b += '\x08';
  }
  const uint64_t table = b.size();
  for (uint64_t offset : offsets) put(b, offset, 4);
  // The two width bytes match the 4-byte offsets and 3-byte references written above.
  b += std::string(6, '\0') + "\x04\x03";
  for (uint64_t v : {objects, uint64_t{0}, table}) put(b, v, 8);
  return b;
}

// A binary list of one array whose `count` (below 15) references all point
// at one string of `length` bytes.
std::string sharedString(uint64_t count, size_t length) {
  std::string b = "bplist00";
  // count is ORed into the array's first byte, so it must fit that byte's low four bits.
  b += static_cast<char>(0xA0 | count);
  for (uint64_t i = 0; i < count; ++i) b += '\x01';
  // Every reference is 1, the index of this string, so the one stored string appears count times
  // once expanded.
  const size_t string = b.size();
  b += "\x5F\x12";
  for (int shift = 24; shift >= 0; shift -= 8) b += static_cast<char>(length >> shift);
  b += std::string(length, 's');
  const size_t table = b.size();
  for (size_t offset : {size_t{8}, string})
    for (int shift = 24; shift >= 0; shift -= 8) b += static_cast<char>(offset >> shift);
  b += std::string(6, '\0') + "\x04\x01";
  for (uint64_t v : {uint64_t{2}, uint64_t{0}, uint64_t{table}})
    for (int shift = 56; shift >= 0; shift -= 8) b += static_cast<char>(v >> shift);
  return b;
}

std::string xmlArray(uint64_t count) {
  std::string text = "<?xml version=\"1.0\"?><plist version=\"1.0\"><array>";
  for (uint64_t i = 0; i < count; ++i) text += "<true/>";
  return text + "</array></plist>";
}

// What one parse builds is bounded in objects (the array counts as one) and
// in bytes of text, whatever the form and however the items are shared;
// serialize() refuses what parse() would refuse.
TEST(PropertyListTest, ItemFloodsAreRefusedInBothForms) {
  // kMaxObjects - 1 items, since the array holding them counts as one object.
  const uint64_t most = PropertyList::kMaxObjects - 1;
  struct Case {
    const char* name;
    std::string bytes;
    size_t items;  // 0: refused
  };
  // Shared text: 14 references to 1 MiB come to 14 MiB and pass; with length kMaxTextBytes/14 + 1,
  // the 14 copies exceed kMaxTextBytes, so the parse fails even though the file holds the text
  // once.
  const std::vector<Case> cases = {
      {"xml at the bound", xmlArray(most), most},
      {"xml past the bound", xmlArray(most + 1), 0},
      {"binary at the bound", binaryArray(most, false), most},
      {"binary past the bound", binaryArray(most + 1, false), 0},
      {"binary shared past the bound", binaryArray(most + 1, true), 0},
      {"shared text within the bound", sharedString(14, 1u << 20), 14},
      {"shared text past the bound", sharedString(14, (PropertyList::kMaxTextBytes / 14) + 1), 0},
  };
  for (const Case& c : cases) {
    Result<Value> r = PropertyList::parse(c.bytes);
    // A parse succeeds exactly when the case expects items.
    ASSERT_EQ(static_cast<bool>(r), c.items != 0) << c.name;
    if (r) {
      EXPECT_EQ(r->asArray()->size(), c.items) << c.name;
    } else {
      EXPECT_EQ(r.error().code, PropertyList::kReadCorruptError) << c.name;
    }
  }
  Array items(std::vector<Value>(most, Value(true)));
  // The writer keeps the same bound: most items write, and one more is refused in both forms.
  EXPECT_TRUE(PropertyList::serialize(Value(items), PropertyListFormat::Binary));
  items.append(Value(true));
  for (PropertyListFormat format : {PropertyListFormat::Binary, PropertyListFormat::Xml}) {
    Result<Bytes> written = PropertyList::serialize(Value(items), format);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().code, PropertyList::kWriteInvalidError);
  }
}

TEST(PropertyListTest, StoredFileReproducersAreErrors) {
  // A UTF-16 string holding U+0000 once aborted the process inside libplist,
  // and 130 bytes of shared references expanded to 4 million objects
  // (44 s and 775 MB).
  for (const char* name : {"string-with-nul.plist", "shared-references.plist"}) {
    Bytes bytes = testkit::fixture(std::string("platform/storage/tests/fixtures/") + name);
    Result<Value> r = PropertyList::parse(bytes);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().code, PropertyList::kReadCorruptError) << name;
  }
  // Sharing itself is fine while the expanded tree stays small.
  Result<Value> shared = PropertyList::parse(sharedChain(10));
  ASSERT_TRUE(shared) << shared.error().description();
  // Ten indexings walk arrays 0 to 9 and reach the leaf false; 2^10 = 1024 expanded leaves pass,
  // while sharedChain(21) expands to 2,097,152 and must fail.
  EXPECT_EQ(shared.value()[1][0][1][0][1][0][1][0][1][0], Value(false));
  EXPECT_FALSE(PropertyList::parse(sharedChain(21)));
}

TEST(PropertyListTest, LenientReadDropsOnlyValuesThatCannotBeWrittenBack) {
  // A suite whose date reads as the year -1 beside a good flag.
  Bytes damaged = testkit::fixture("platform/storage/tests/fixtures/date-year-minus-one.plist");
  // The strict parse refuses the whole file; the lenient one below keeps the flag.
  EXPECT_FALSE(PropertyList::parse(damaged));
  std::vector<std::string> dropped;
  Result<Value> kept = PropertyList::parseDroppingUnwritable(damaged.data(), damaged.size(), dropped);
  ASSERT_TRUE(kept) << kept.error().description();
  EXPECT_EQ(kept.value(), Value::dict({{"flag", Value(true)}}));
  // dropped names each removed value by its path from the root.
  EXPECT_EQ(dropped, std::vector<std::string>{"when"});
  // What the lenient read keeps must be writable again.
  EXPECT_TRUE(PropertyList::serialize(kept.value(), PropertyListFormat::Binary));

  // Nested values are dropped where they stand, with their path; damage to
  // the list itself is still an error.
  const std::string xml =
      "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key><array><integer>1</integer>"
      "<string>F3\xB3</string></array><key>b</key><dict><key>c</key><date>0001-01-01T00:00:00Z</date>"
      "</dict></dict></plist>";
  // Cleared so the comparison below sees only this parse's paths.
  dropped.clear();
  kept = PropertyList::parseDroppingUnwritable(xml.data(), xml.size(), dropped);
  ASSERT_TRUE(kept) << kept.error().description();
  EXPECT_EQ(kept.value(), Value::dict({{"a", Value::array({Value(1)})},
                                       {"b", Value::dict({{"c", Value::dateSinceReference(-63113904000.0)}})}}));
  EXPECT_EQ(dropped, std::vector<std::string>{"a/[1]"});
  for (const char* name : {"string-with-nul.plist", "shared-references.plist"}) {
    Bytes bytes = testkit::fixture(std::string("platform/storage/tests/fixtures/") + name);
    // Damage to the list's structure, not to one value, still fails the lenient read.
    EXPECT_FALSE(PropertyList::parseDroppingUnwritable(bytes.data(), bytes.size(), dropped)) << name;
  }
}

TEST(PropertyListTest, EmbeddedXmlIsFoundInsideOtherBytes) {
  std::string inner =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict><key>Name</key>"
      "<string>profile</string></dict></plist>";
  // The trailer is built with an explicit length of 10 because it starts with a NUL, which would
  // end a plain C-string conversion at zero characters.
  std::string file = std::string("\x30\x82\x01\x02 signed blob ") + inner + std::string("\x00\xA0 trailer", 10);
  Result<Value> r = PropertyList::parseEmbeddedXml(file.data(), file.size());
  ASSERT_TRUE(r) << r.error().description();
  EXPECT_EQ(r.value()["Name"], Value("profile"));
  // 12 is the length of the text; with no plist inside, the search fails.
  EXPECT_FALSE(PropertyList::parseEmbeddedXml("no list here", 12));
}

using PropertyListFileTest = TempHome;

TEST_F(PropertyListFileTest, ReadDictionaryTellsUnreadableFromNotADictionary) {
  // These writes report success with a falsy result, as the later successful read of dict.plist
  // bears out.
  ASSERT_FALSE(PropertyList::writeFile(path("array.plist"), Value::array({Value(1)})));
  ASSERT_FALSE(fs::writeFile(path("junk.plist"), std::string_view("not a plist")));
  ASSERT_FALSE(PropertyList::writeFile(path("dict.plist"), Value::dict({{"k", Value(7)}}), PropertyListFormat::Binary));

  auto notDict = PropertyList::readDictionary(path("array.plist"));
  ASSERT_FALSE(notDict);
  // A readable list of the wrong kind is told apart from unreadable bytes.
  EXPECT_TRUE(PropertyList::isNotADictionary(notDict.error()));

  auto junk = PropertyList::readDictionary(path("junk.plist"));
  ASSERT_FALSE(junk);
  EXPECT_FALSE(PropertyList::isNotADictionary(junk.error()));
  EXPECT_EQ(junk.error().code, PropertyList::kReadCorruptError);

  auto missing = PropertyList::readDictionary(path("missing.plist"));
  ASSERT_FALSE(missing);
  // A missing file gives a FileError, not a parse error.
  EXPECT_TRUE(FileError::isNoSuchFile(missing.error()));

  auto dict = PropertyList::readDictionary(path("dict.plist"));
  ASSERT_TRUE(dict);
  EXPECT_EQ(dict->get("k"), Value(7));
}

// Bytes the process has read through read() and its kind so far.
uint64_t bytesReadSoFar() {
  // On Linux, the rchar line counts bytes passed through read()-like calls; the function gives 0
  // when that line is missing.
  std::ifstream io("/proc/self/io");
  for (std::string line; std::getline(io, line);) {
    if (line.rfind("rchar:", 0) == 0) return std::stoull(line.substr(6));
  }
  return 0;
}

// A file past the size bound is refused by its size, before its bytes are
// read: 200 MB of an options file cost nothing.
TEST_F(PropertyListFileTest, AFileLargerThanTheBoundIsRefusedUnread) {
  const std::string large = path("large.plist");
  ASSERT_FALSE(fs::writeFile(large, std::string_view("<?xml")));
  // Extends the file to 200 MiB (209,715,200 bytes) without writing them, so only its size is
  // large.
  ASSERT_EQ(::truncate(large.c_str(), off_t(200) << 20), 0);
  const uint64_t before = bytesReadSoFar();
  Result<Value> read = PropertyList::readFile(large);
  // Fewer than 1 MiB read shows the refusal came from the size alone.
  EXPECT_LT(bytesReadSoFar() - before, uint64_t(1) << 20);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().code, PropertyList::kReadCorruptError);

  const std::string edge = path("edge");
  ASSERT_FALSE(fs::writeFile(edge, std::string(1000, 'e')));
  // The limit is inclusive: 1000 bytes pass a limit of 1000, and a limit of 999 refuses them as
  // too large.
  EXPECT_TRUE(fs::readFile(edge, 1000));
  Result<Bytes> tooLarge = fs::readFile(edge, 999);
  ASSERT_FALSE(tooLarge);
  EXPECT_TRUE(FileError::isTooLarge(tooLarge.error()));
}

}  // namespace
}  // namespace platform::storage_test
