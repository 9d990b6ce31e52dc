// The user state built alone over a fake view of the engine and fake views
// of the other parts: a set only while the engine is enabled, the per-origin
// limit, "_npa" telling the reports, and what a wipe-out asks of the others.
#include "measurement/engine/user-state/APMUserState.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "measurement/engine/tests/EnginePartWorld.h"

namespace {

using measurementtest::EnginePartWorld;
using measurementtest::FakeParts;
using measurementtest::PartEngine;

class UserStateEngine : public PartEngine<APMUserState::Engine> {
 public:
  UserStateEngine(EnginePartWorld& world, std::atomic<bool>& enabled) : PartEngine(world), m_enabled(enabled) {}
  bool isEnabled() const override { return m_enabled.load(); }

 private:
  std::atomic<bool>& m_enabled;
};

class UserStatePartTest : public ::testing::Test {
 protected:
  UserStatePartTest() { userState.connect({fakes, fakes, fakes}); }

  bool set(const std::string& origin, const std::string& name, int64_t value) {
    bool stored = false;
    world.onWorkerQueue([&] {
      stored = userState.setUserAttributeOnWorkerQueue(
          APMUserAttribute::initWithOrigin(origin, name, APMValue::initWithInt64(value), world.now()));
    });
    return stored;
  }

  std::atomic<bool> enabled{true};
  EnginePartWorld world;
  FakeParts fakes;
  APMUserState userState{{APMDatabase::kDatabaseName, world.persisted(), world.scheduler(),
                          std::make_unique<UserStateEngine>(world, enabled)}};
};

// Sets are stored while the engine is enabled, an origin's non-public
// properties up to the limit (a stored name may change its value), and a
// stored "_npa" tells the reports its value.
TEST_F(UserStatePartTest, SetsFollowTheSwitchTheLimitAndTellTheReportsOfNPA) {
  enabled = false;
  EXPECT_FALSE(set("auto", "_ldl", 1));
  EXPECT_FALSE(world.hasUserProperty("_ldl"));
  enabled = true;

  for (int64_t index = 0; index < APMUserState::kMaxUserPropertiesPerOrigin; ++index) {
    EXPECT_TRUE(set("ext", "_p" + std::to_string(index), index)) << index;
  }
  EXPECT_FALSE(set("ext", "_one_too_many", 1));
  EXPECT_TRUE(world.reported(23084));
  EXPECT_TRUE(set("ext", "_p0", 100)) << "a stored name is no new property";
  EXPECT_TRUE(set("auto", "_other_origin", 1)) << "each origin has its own limit";

  EXPECT_TRUE(set("auto", "_npa", 1));
  EXPECT_EQ(fakes.count("updateAdPersonalizationConsentFromNPAValue 1"), 1u);
  EXPECT_EQ(fakes.count("updateAdPersonalizationConsentFromNPAValue"), 1u);
}

// A wipe-out renews the on-device conversion contexts, tells the reports the
// app identifier of the data it removes, empties the database and starts the
// session reporting again, enabled as the engine is.
TEST_F(UserStatePartTest, AWipeOutTellsTheOtherPartsAndEmptiesTheDatabase) {
  world.persisted()->setAppIDFromVOD(std::string("1:123456789012:ios:old"));
  EXPECT_TRUE(set("auto", "_fot", 1));
  enabled = false;
  bool wiped = false;
  world.onWorkerQueue([&] { wiped = userState.wipeoutAnalyticsDataAndResetComponents(); });
  EXPECT_TRUE(wiped);
  EXPECT_EQ(fakes.calls(),
            (std::vector<std::string>{"renewContexts", "noteWipeOutOfAppID 1:123456789012:ios:old",
                                      "startSessionReporterOnWorkerQueue", "setSessionReportingEnabled no"}));
  EXPECT_FALSE(world.hasUserProperty("_fot"));
  EXPECT_EQ(world.persisted()->appIDFromVOD(), std::nullopt);
}

}  // namespace
