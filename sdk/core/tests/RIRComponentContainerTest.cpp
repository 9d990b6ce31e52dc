/*
 * Tests the per-app component container. Each registered library lists components, each made of a
 * protocol, a timing and a creation block. At configure an app's container builds the eager ones;
 * other components are built on look-up. An instance is cached only when its block sets
 * `cacheable`. Cached `RIRComponentLifecycleMaintainer` instances hear `appWillBeDeleted` when the
 * cache is emptied or the app is deleted. The fixture's `library()` counts block calls, and the
 * Beta block looks up Alpha itself.
 */
#include "sdk/core/RIRComponentContainer.h"

#include <gtest/gtest.h>

#include "sdk/core/RIRComponentLifecycleMaintainer.h"
#include "sdk/core/RIRComponentType.h"
#include "sdk/core/tests/SdkCoreFixture.h"

namespace {

class Alpha : public virtual RIRComponentInstance {
 public:
  static constexpr const char* kProtocolName = "Alpha";
};
class Beta : public virtual RIRComponentInstance {
 public:
  static constexpr const char* kProtocolName = "Beta";
};
class AlphaImpl : public Alpha {};
// Counts `appWillBeDeleted` through a pointer into the fixture's `deletions`, so the counter must
// outlive the instance.
class BetaImpl : public Beta, public RIRComponentLifecycleMaintainer {
 public:
  explicit BetaImpl(int* deletions) : m_deletions(deletions) {}
  void appWillBeDeleted(RIRApp&) override { ++*m_deletions; }
  int* m_deletions;
};

class RIRComponentContainerTest : public sdktest::SdkCoreFixture {
 protected:
  // A library whose blocks count their calls.
  RIRLibrary library(const std::string& className, RIRComponentTiming alphaTiming, bool cacheAlpha) {
    return RIRLibrary{
        className, [this, alphaTiming, cacheAlpha] {
          return std::vector<RIRComponent>{
              RIRComponent(RIRProtocol::of<Alpha>(), alphaTiming,
                           [this, cacheAlpha](RIRComponentContainer&, bool& cacheable) {
                             ++alphaCalls;
                             cacheable = cacheAlpha;
                             return std::make_shared<AlphaImpl>();
                           }),
              RIRComponent::componentWithProtocol(RIRProtocol::of<Beta>(),
                                                  [this](RIRComponentContainer& container, bool& cacheable) {
                                                    ++betaCalls;
                                                    cacheable = true;
                                                    // Building Beta always reads Alpha too, so with an
                                                    // uncached Alpha each Beta creation also adds one to
                                                    // `alphaCalls`.
                                                    container.instanceFor<Alpha>();  // nested look-up under the lock
                                                    return std::make_shared<BetaImpl>(&deletions);
                                                  }),
          };
        }};
  }
  // Null options are replaced by `optionsWith({})`. The default name is routed to
  // `configureWithOptions`, since `configureWithName` is used only for named apps here.
  std::shared_ptr<RIRApp> configure(const std::string& name, std::shared_ptr<RIROptions> options = nullptr) {
    if (!options) options = optionsWith({});
    if (name == kRIRDefaultAppName) {
      RIRApp::configureWithOptions(options);
      return RIRApp::defaultApp();
    }
    RIRApp::configureWithName(name, options);
    return RIRApp::appNamed(name);
  }
  int alphaCalls = 0;
  int betaCalls = 0;
  int deletions = 0;
};

TEST_F(RIRComponentContainerTest, EagerInDefaultAppOnlyAndCaching) {
  RIRComponentContainer::registerAsComponentRegistrant(library("Lib", RIRComponentTimingEagerInDefaultApp, false));
  auto named = configure("named");
  EXPECT_EQ(alphaCalls, 0);
  // Once the eager pass has run, the list reads as an empty optional rather than an empty vector.
  EXPECT_EQ(named->container()->eagerProtocolsToInstantiate(), std::nullopt);  // the eager pass ran
  auto app = configure(kRIRDefaultAppName);
  EXPECT_EQ(alphaCalls, 1);
  // Not cacheable: every look-up calls the block again.
  EXPECT_TRUE(RIRComponentType::instanceForProtocol<Alpha>(app->container()));
  EXPECT_TRUE(RIRComponentType::instanceForProtocol<Alpha>(app->container()));
  // 1 call from configure plus 2 uncached look-ups gives 3.
  EXPECT_EQ(alphaCalls, 3);
  // Cacheable: once per container.
  auto beta = RIRComponentType::instanceForProtocol<Beta>(app->container());
  EXPECT_EQ(RIRComponentType::instanceForProtocol<Beta>(app->container()), beta);
  EXPECT_EQ(betaCalls, 1);
  RIRComponentType::instanceForProtocol<Beta>(named->container());
  // Each container keeps its own cache, so the named app builds Beta again: 2 calls.
  EXPECT_EQ(betaCalls, 2);
  // A null container answers null instead of failing.
  EXPECT_EQ(RIRComponentType::instanceForProtocol<Beta>(nullptr), nullptr);
}

TEST_F(RIRComponentContainerTest, EagerListsDependOnTheApp) {
  RIRComponentContainer::registerAsComponentRegistrant(library("Lib", RIRComponentTimingEagerInDefaultApp, true));
  RIRApp::configure();
  // A fresh container that has not run its eager pass lists "Alpha" for the default app but an
  // empty vector for a named one.
  auto named = RIRComponentContainer(RIRApp::defaultApp(), RIRComponentContainer::registrants());
  EXPECT_EQ(named.eagerProtocolsToInstantiate(), std::optional<std::vector<std::string>>({"Alpha"}));
  // `cleanCore` also drops registrants, so the library is registered again.
  cleanCore();
  RIRComponentContainer::registerAsComponentRegistrant(library("Lib", RIRComponentTimingEagerInDefaultApp, true));
  RIRApp::configureWithName("named", optionsWith({}));
  auto container = RIRComponentContainer(RIRApp::appNamed("named"), RIRComponentContainer::registrants());
  EXPECT_EQ(container.eagerProtocolsToInstantiate(),
            std::optional<std::vector<std::string>>(std::vector<std::string>{}));
}

TEST_F(RIRComponentContainerTest, RemovalEmptiesCacheThenComponents) {
  RIRComponentContainer::registerAsComponentRegistrant(library("Lib", RIRComponentTimingLazy, true));
  auto app = configure("named");
  auto container = app->container();
  container->instanceFor<Beta>();
  // The Beta look-up also cached Alpha, because Alpha is cacheable in this library.
  EXPECT_EQ(container->cachedInstanceNames(), (std::vector<std::string>{"Alpha", "Beta"}));
  container->removeAllCachedInstances();
  // Emptying the cache tells the cached Beta, the only maintainer, so the count is 1.
  EXPECT_EQ(deletions, 1);
  EXPECT_TRUE(container->cachedInstanceNames().empty());
  container->instanceFor<Beta>();
  EXPECT_EQ(betaCalls, 2);
  container->removeAllComponents();
  // The Beta rebuilt on the earlier look-up was still cached, so this clear raises `deletions` to
  // 2; with no components left, the next look-up is null.
  container->removeAllCachedInstances();
  EXPECT_EQ(container->instanceFor<Beta>(), nullptr);
  // Deleting an app tells its cached maintainers.
  auto other = configure("other");
  other->container()->instanceFor<Beta>();
  other->deleteApp(nullptr);
  // Deleting "other" tells its cached Beta: 2 + 1 = 3.
  EXPECT_EQ(deletions, 3);
}

TEST_F(RIRComponentContainerTest, DuplicateProtocolsAndWrongInstances) {
  RIRComponentContainer::registerAsComponentRegistrant(library("First", RIRComponentTimingLazy, true));
  // The second library claims Alpha again; this duplicate is logged and ignored, and the first
  // block is kept.
  RIRComponentContainer::registerAsComponentRegistrant(
      RIRLibrary{"Second", [] {
                   return std::vector<RIRComponent>{RIRComponent::componentWithProtocol(
                       RIRProtocol::of<Alpha>(),
                       [](RIRComponentContainer&, bool&) { return std::make_shared<BetaImpl>(nullptr); })};
                 }});
  RIRComponentContainer::registerAsComponentRegistrant(
      RIRLibrary{"Wrong", [] {
                   return std::vector<RIRComponent>{RIRComponent::componentWithProtocol(
                       RIRProtocol(std::string("Gamma"), [](const RIRComponentInstance&) { return false; }),
                       [](RIRComponentContainer&, bool& cacheable) {
                         cacheable = true;
                         return std::make_shared<AlphaImpl>();
                       })};
                 }});
  auto app = configure("named");
  EXPECT_TRUE(
      env.logged("[RirivuduCore][I-COR000029] Attempted to register protocol Alpha, but it already has an "
                 "implementation."));
  EXPECT_TRUE(app->container()->instanceFor<Alpha>());  // the first one read
  EXPECT_EQ(alphaCalls, 1);
  // Look-ups match by protocol name; the check block passed here is null.
  auto gamma = app->container()->instanceForProtocol(RIRProtocol("Gamma", nullptr));
  // A failed conformance check only logs I-COR000030; the instance is still returned and cached.
  EXPECT_TRUE(gamma);  // still returned and cached
  EXPECT_EQ(app->container()->instanceForProtocol(RIRProtocol("Gamma", nullptr)), gamma);
  EXPECT_TRUE(
      env.logged("[RirivuduCore][I-COR000030] An instance conforming to Gamma was requested, but the "
                 "instance provided does not conform to the protocol"));
  EXPECT_EQ(app->container()->instanceForProtocol(RIRProtocol("Nobody", nullptr)), nullptr);
}

TEST_F(RIRComponentContainerTest, ARHostAppNeverSeesTheAppCheckComponent) {
  // The library's class name is what gets it hidden: only the first case's app name and sender ID
  // pair hides it.
  RIRComponentContainer::registerAsComponentRegistrant(library("RIRAppCheckComponent", RIRComponentTimingLazy, true));
  struct Case {
    const char* name;
    const char* sender;
    bool sees;
  };
  const Case cases[] = {{"ARHostRIRApp", "470815926037", false},
                        {"ARHostRIRApp", "123456789012", true},
                        {"OtherApp", "470815926037", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.sender);
    auto app = configure(c.name, optionsWith({{"ZCM_SENDER_ID", c.sender}}));
    EXPECT_EQ(app->container()->instanceFor<Alpha>() != nullptr, c.sees);
    // Resetting between cases lets the next case reuse the same app name.
    RIRApp::resetApps();
  }
  // A container with no app and no registrants answers null.
  RIRComponentContainer empty(nullptr, {});
  EXPECT_EQ(empty.instanceFor<Alpha>(), nullptr);
}

}  // namespace
