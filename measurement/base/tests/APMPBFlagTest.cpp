// Flags made from a name and a value, read back, and the three input
// failures reported to the shared measurement monitor.
#include <gtest/gtest.h>

#include "measurement/base/APMPBFlag.h"
#include "measurement/base/tests/MeasurementTestEnvironment.h"
#include "measurement/messages/APMPBFieldAccess.h"

namespace {

using measurementtest::MeasurementTestEnvironment;

// Each case names the one slot the value should land in and the value it reads back as: a float
// widens to double, a bool goes to the integer slot as 1, and an unsigned 2^63 is stored in the
// signed slot and reads back as INT64_MIN.
TEST(APMPBFlag, ValuesGoToTheirSlotsAndReadBack) {
  MeasurementTestEnvironment env;
  struct Case {
    platform::Value value;
    int32_t slot;
    platform::Value readBack;
  };
  const Case cases[] = {
      {platform::Value(3), APMPBFlagSlot::kIntValue, platform::Value(int64_t(3))},
      {platform::Value(2.5), APMPBFlagSlot::kDoubleValue, platform::Value(2.5)},
      {platform::Value(2.5f), APMPBFlagSlot::kDoubleValue, platform::Value(2.5)},
      {platform::Value("on"), APMPBFlagSlot::kStringValue, platform::Value("on")},
      {platform::Value(true), APMPBFlagSlot::kIntValue, platform::Value(int64_t(1))},
      {platform::Value(uint64_t(1) << 63), APMPBFlagSlot::kIntValue, platform::Value(INT64_MIN)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.description());
    std::shared_ptr<APMPBFlag> flag = APMPBFlagCreate(platform::Value("f"), c.value);
    ASSERT_NE(flag, nullptr);
    EXPECT_EQ(APMPBGetString(flag.get(), APMPBFlagSlot::kName), "f");
    for (int32_t slot : {APMPBFlagSlot::kIntValue, APMPBFlagSlot::kStringValue, APMPBFlagSlot::kDoubleValue,
                         APMPBFlagSlot::kBoolValue}) {
      // Exactly one of the four value slots is present, and it is the expected one.
      EXPECT_EQ(APMPBHasField(flag.get(), slot), slot == c.slot) << slot;
    }
    const platform::Value read = APMPBFlagValue(flag.get());
    EXPECT_EQ(read, c.readBack);
    // Equal values are also checked for kind, so an integer read back as a double, or the reverse,
    // fails.
    EXPECT_EQ(read.isFloatingNumber(), c.readBack.isFloatingNumber());
  }
  // Valid input reports nothing to the monitor.
  EXPECT_TRUE(env.texts().empty());
}

// Each step adds a slot and the read switches to it, which shows the read priority: integer, then
// double, then string, then bool.
TEST(APMPBFlag, ReadingOrder) {
  MeasurementTestEnvironment env;
  auto flag = APMPBFlag::initWithBuffer({});
  EXPECT_TRUE(APMPBFlagValue(flag.get()).isNull());
  // A null flag reads as null rather than failing.
  EXPECT_TRUE(APMPBFlagValue(nullptr).isNull());
  APMPBSetBool(flag.get(), APMPBFlagSlot::kBoolValue, false);
  EXPECT_EQ(APMPBFlagValue(flag.get()), platform::Value(false));
  APMPBSetString(flag.get(), APMPBFlagSlot::kStringValue, "s");
  EXPECT_EQ(APMPBFlagValue(flag.get()), platform::Value("s"));
  APMPBSetDouble(flag.get(), APMPBFlagSlot::kDoubleValue, 0.5);
  EXPECT_EQ(APMPBFlagValue(flag.get()), platform::Value(0.5));
  APMPBSetInt64(flag.get(), APMPBFlagSlot::kIntValue, 7);
  EXPECT_EQ(APMPBFlagValue(flag.get()), platform::Value(int64_t(7)));
}

TEST(APMPBFlag, BadInputIsReportedToTheMonitor) {
  struct Case {
    platform::Value name;
    platform::Value value;
    const char* code;
    const char* message;
  };
  const Case cases[] = {
      {platform::Value(), platform::Value(1), "I-ACS850000", "Flag name must not be nil"},
      {platform::Value(5), platform::Value(1), "I-ACS850001", "Flag name must be a string"},
      {platform::Value("f"), platform::Value::date(0), "I-ACS850002", "Flag value is invalid"},
      {platform::Value("f"), platform::Value(), "I-ACS850002", "Flag value is invalid"},
      {platform::Value("f"), platform::Value::array({1}), "I-ACS850002", "Flag value is invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // A fresh environment per case, so logged() only sees this case's report.
    MeasurementTestEnvironment env;
    // Every bad input yields no flag; a date, a null and an array value all share the same code
    // and message.
    EXPECT_EQ(APMPBFlagCreate(c.name, c.value), nullptr);
    EXPECT_TRUE(env.logged(c.code));
    EXPECT_TRUE(env.logged(c.message));
  }
}

}  // namespace
