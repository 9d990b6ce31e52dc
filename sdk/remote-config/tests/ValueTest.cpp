/*
 * Tests for the remote config value type and two small neighbours. The value is checked as bool,
 * number, string, data and JSON views of its bytes, for text, empty and invalid input. It also
 * checks that a failed JSON parse is logged, and covers copying and the debug description. The
 * settings defaults are checked too. The rollouts-state tests show that assignments are
 * deduplicated by pointer, not by equal content.
 */
#include <gtest/gtest.h>

#include "sdk/remote-config/ZUVUduvedOrovarSettings.h"
#include "sdk/remote-config/ZUVUduvedOrovarValue.h"
#include "sdk/remote-config/interop/RIRRolloutsState.h"
#include "sdk/remote-config/interop/ZUVUduvedOrovarConstants.h"
#include "sdk/remote-config/tests/RemoteConfigTestSupport.h"

namespace {

using platform::Bytes;

// Wraps the characters of the text, unchanged, as a value whose source is remote.
std::shared_ptr<ZUVUduvedOrovarValue> remote(const std::string& text) {
  return ZUVUduvedOrovarValue::initWithData(Bytes(text.begin(), text.end()), ZUVUduvedOrovarSourceRemote);
}

class ValueTest : public rctest::RemoteConfigTest {};

TEST_F(ValueTest, TextViews) {
  struct Case {
    const char* text;
    bool boolValue;
    double numberValue;
  };
  // Each row pairs a text with its expected bool and number. "3.5abc" gives 3.5 and "1e3x" gives
  // 1000, so the number comes from a leading numeric prefix, exponent included. "-0.5" is false
  // while "  -1" is true.
  const Case cases[] = {
      {"true", true, 0},     {"yes", true, 0},      {"T", true, 0},        {"  1", true, 1},     {"  -1", true, -1},
      {"   12", true, 12},   {"false", false, 0},   {"no", false, 0},      {"0", false, 0},      {"", false, 0},
      {"3.5abc", true, 3.5}, {"  +0042", true, 42}, {"-0.5", false, -0.5}, {"1e3x", true, 1000},
  };
  for (const Case& c : cases) {
    auto value = remote(c.text);
    EXPECT_EQ(value->boolValue(), c.boolValue) << c.text;
    EXPECT_EQ(value->numberValue().asDouble(), c.numberValue) << c.text;
    // The string view gives back the text exactly, leading spaces included.
    EXPECT_EQ(value->stringValue(), c.text);
  }
}

TEST_F(ValueTest, EmptyInvalidAndJSON) {
  // A default-constructed value has no bytes: every view is empty, zero or false, and its source
  // is static.
  ZUVUduvedOrovarValue empty;
  EXPECT_EQ(empty.stringValue(), "");
  EXPECT_EQ(empty.numberValue().asDouble(), 0);
  EXPECT_FALSE(empty.boolValue());
  EXPECT_FALSE(empty.JSONValue());
  EXPECT_EQ(empty.source(), ZUVUduvedOrovarSourceStatic);

  // These bytes do not form valid text. The string and number views fall back to "" and 0, while
  // the data view keeps the raw bytes.
  auto invalid = ZUVUduvedOrovarValue::initWithData(Bytes{0xC3, 0x28, '7'}, ZUVUduvedOrovarSourceRemote);
  EXPECT_EQ(invalid->stringValue(), "");
  EXPECT_EQ(invalid->numberValue().asDouble(), 0);
  EXPECT_EQ(invalid->dataValue(), (Bytes{0xC3, 0x28, '7'}));

  std::optional<platform::Value> array = remote("[1, 2]")->JSONValue();
  ASSERT_TRUE(array && array->isArray());
  EXPECT_EQ(array->asArray()->size(), 2u);
  // Checking the log code before and after shows that only the failed parse of "abc" writes it.
  EXPECT_FALSE(logged("I-RCN000065"));
  EXPECT_FALSE(remote("abc")->JSONValue());
  EXPECT_TRUE(logged("I-RCN000065"));
  EXPECT_TRUE(logged("Error parsing data as JSON."));

  auto copy = remote("x")->copy();
  EXPECT_EQ(copy->stringValue(), "x");
  // For "true" the number view stays 0 and the JSON view is null, as the fixed fragment shows.
  EXPECT_NE(remote("true")->debugDescription().find("Boolean: 1, String: true, Number: 0, JSON:(null)"),
            std::string::npos);
}

TEST_F(ValueTest, SettingsAndRollouts) {
  ZUVUduvedOrovarSettings settings;
  EXPECT_EQ(settings.minimumFetchInterval, 43200);
  EXPECT_EQ(settings.fetchTimeout, 60);
  EXPECT_EQ(ZUVUduvedOrovarConstants::RIRNamespaceZoruvuMobilePlatform(), "ririvudu");

  auto one = std::make_shared<RIRRolloutAssignment>("r", "v", 3, "key", "value");
  auto equal = std::make_shared<RIRRolloutAssignment>("r", "v", 3, "key", "value");
  EXPECT_TRUE(RIRRolloutsState({}).assignments().empty());
  // The same pointer twice collapses to one assignment, but two distinct objects with equal fields
  // both stay.
  EXPECT_EQ(RIRRolloutsState({one, one}).assignments().size(), 1u);
  EXPECT_EQ(RIRRolloutsState({one, equal}).assignments().size(), 2u);
}

}  // namespace
