// The engine's reports built alone over a fake view of the engine and fake
// views of the other parts: the first open, its marks and event in one
// transaction of the event road, what a returning launch reports instead,
// and the app identifier a wipe-out leaves for the next first open.
#include "measurement/engine/reports/APMEngineReports.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "measurement/engine/tests/EnginePartWorld.h"

namespace {

using measurementtest::EnginePartWorld;
using measurementtest::FakeParts;
using measurementtest::PartEngine;

class ReportsEngine : public PartEngine<APMEngineReports::Engine> {
 public:
  using PartEngine::PartEngine;
  double initTimestamp() const override { return EnginePartWorld::kEpoch; }
};

// The reports of one world, with every other part faked.
struct ReportsRig {
  ReportsRig() { reports.connect({fakes, fakes, fakes, fakes}); }

  // The first open, the fake user state storing its properties or not.
  void reportFirstOpen(bool storesAttributes) {
    if (storesAttributes) fakes.attributeStore = world.database();
    world.onWorkerQueue([&] {
      reports.reportFirstOpenOnWorkerQueue();
      fakes.attributeStore.reset();
    });
  }

  EnginePartWorld world;
  FakeParts fakes;
  APMEngineReports reports{{world.persisted(), world.scheduler(), std::make_unique<ReportsEngine>(world)}};
};

// A first open stores "_fi", "_fot" and the "_f" event in one transaction of
// the event road, then engagement; when the user state cannot store its
// marks, nothing of it stays and it is not counted as reported. A launch that
// finds "_fot" reports no first open: in the background with the session
// expired, the session's properties go.
TEST(EngineReportsTest, AFirstOpenAndItsMarksAreOneTransaction) {
  const struct {
    const char* name;
    bool returning;
    bool storesAttributes;
    bool active;
    std::vector<std::string> calls;
    bool reportedFirstOpen;
    bool sessionKept;
  } cases[] = {
      {"a first launch",
       false,
       true,
       true,
       {"performEventWritesOnWorkerQueue", "setUserAttributeOnWorkerQueue _fi", "setUserAttributeOnWorkerQueue _fot",
        "handleInternalEventOnWorkerQueue _f", "committed", "handleInternalEventOnWorkerQueue _e"},
       true,
       true},
      {"marks the user state cannot store",
       false,
       false,
       true,
       {"performEventWritesOnWorkerQueue", "setUserAttributeOnWorkerQueue _fi", "rolled back"},
       false,
       true},
      {"a returning launch in the background", true, true, false, {}, false, false},
  };
  for (const auto& c : cases) {
    ReportsRig rig;
    rig.fakes.appActive = c.active;
    rig.fakes.sessionExpired = true;
    rig.world.storeUserProperty("_sid");
    if (c.returning) rig.world.storeUserProperty("_fot");
    rig.reportFirstOpen(c.storesAttributes);
    EXPECT_EQ(rig.fakes.calls(), c.calls) << c.name;
    EXPECT_EQ(rig.world.persisted()->firstOpenTimestampMilliseconds() != 0, c.reportedFirstOpen) << c.name;
    EXPECT_EQ(rig.world.hasUserProperty("_sid"), c.sessionKept) << c.name;
    EXPECT_EQ(rig.world.hasUserProperty("_fi"), c.reportedFirstOpen) << c.name;
  }
}

// The app identifier of the data a wipe-out removed goes with the next
// first open ("_pgmp"), and only then.
TEST(EngineReportsTest, AWipedOutAppIdentifierGoesWithTheNextFirstOpen) {
  ReportsRig rig;
  rig.world.onWorkerQueue([&] { rig.reports.noteWipeOutOfAppID("1:123456789012:ios:old"); });
  rig.reportFirstOpen(true);
  std::vector<std::shared_ptr<APMEvent>> events = rig.fakes.events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front()->name(), "_f");
  EXPECT_EQ(APMValue::fromObject(events.front()->parameters().get("_pgmp"))->stringValue(),
            std::optional<std::string>("1:123456789012:ios:old"));

  rig.fakes.clear();
  rig.reportFirstOpen(true);
  EXPECT_EQ(rig.fakes.count("handleInternalEventOnWorkerQueue _f"), 0u) << "reported once";
}

}  // namespace
