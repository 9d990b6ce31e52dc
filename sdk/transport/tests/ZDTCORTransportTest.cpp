// The entry point, the transformer and the registrar: sending through a
// transport's transformers into the storage registered for the target.
#include <gtest/gtest.h>

#include <atomic>

#include "sdk/transport/ZDTCORRegistrar.h"
#include "sdk/transport/ZDTCORTransformer.h"
#include "sdk/transport/ZDTCORTransport.h"
#include "sdk/transport/tests/TransportTesting.h"

namespace {

using transporttest::BytesObject;
using transporttest::TransportFixture;

// Records the events it sees and answers them, another event, or nothing.
class StepTransformer : public ZDTCOREventTransformer {
 public:
  // Keep passes the event through unchanged, Drop answers null, and Retarget answers a new event
  // with mapping ID "9999", the same target and a "replaced" payload.
  enum class Mode { Keep, Drop, Retarget };
  explicit StepTransformer(Mode mode) : m_mode(mode) {}
  // The input is recorded before the mode is applied, so a test can compare what each stage of a
  // chain received with what the stage before it returned.
  std::shared_ptr<ZDTCOREvent> transformZDTEvent(std::shared_ptr<ZDTCOREvent> event) override {
    seen.push_back(event);
    switch (m_mode) {
      case Mode::Keep:
        return event;
      case Mode::Drop:
        return nullptr;
      case Mode::Retarget: {
        auto replaced = ZDTCOREvent::initWithMappingID("9999", event->target());
        replaced->setDataObject(std::make_shared<BytesObject>("replaced"));
        return replaced;
      }
    }
    return event;
  }
  // Every event handed to this transformer, in arrival order; a transformer reused across sends
  // keeps adding to it.
  ZDTCOREventSet seen;

 private:
  Mode m_mode;
};

// Counts the life-cycle operations it receives.
class BackgroundCountingStorage : public ZDTCORFlatFileStorage {
 public:
  BackgroundCountingStorage() : ZDTCORFlatFileStorage(nullptr, nullptr) {}
  // The count is taken before the base call, so the base behaviour still runs; the registrar test
  // expects one call per registered target.
  void appWillBackground(ZDTCORApplicationProtocol& application) override {
    ++backgrounded;
    ZDTCORFlatFileStorage::appWillBackground(application);
  }
  std::atomic<int> backgrounded{0};
};

class ZDTCORTransportTest : public TransportFixture {
 protected:
  // Target 1000 is routed to the fixture's storage, and the transformer is built on this
  // registrar, so every write from makeTransport lands in eventFolder(1000).
  void SetUp() override {
    TransportFixture::SetUp();
    registrar = std::make_shared<ZDTCORRegistrar>();
    registrar->registerStorage(storage, 1000);
    transformer = std::make_shared<ZDTCORTransformer>(ZDTCORApplication::sharedApplication(), registrar);
  }

  // Every transport here uses mapping ID "1249" and target 1000; the override is needed because a
  // new transport otherwise uses ZDTCORTransformer::sharedInstance(), as the first test shows.
  std::shared_ptr<ZDTCORTransport> makeTransport(ZDTCOREventTransformers transformers = {}) {
    auto transport = ZDTCORTransport::initWithMappingID("1249", std::move(transformers), 1000);
    transport->setTransformerInstance(transformer);
    return transport;
  }

  // Sends and waits for the completion.
  std::pair<bool, std::optional<platform::Error>> send(ZDTCORTransport& transport,
                                                       const std::shared_ptr<ZDTCOREvent>& event,
                                                       bool telemetry = false) {
    std::pair<bool, std::optional<platform::Error>> outcome{false, std::nullopt};
    std::atomic<bool> done{false};
    // The completion captures locals by reference, so send must not return before it has run; the
    // waits below exist for that, and done records that it did.
    auto completion = [&](bool written, std::optional<platform::Error> error) {
      outcome = {written, std::move(error)};
      done = true;
    };
    if (telemetry) {
      transport.sendTelemetryEvent(event, completion);
    } else {
      transport.sendDataEvent(event, completion);
    }
    // An empty synchronous block returns only after every write queued before it has finished;
    // drain() then lets the fixture run whatever that work left behind.
    transformer->eventWritingQueue().sync([] {});
    drain();
    EXPECT_TRUE(done.load());
    return outcome;
  }

  std::shared_ptr<ZDTCORRegistrar> registrar;
  std::shared_ptr<ZDTCORTransformer> transformer;
};

// Both invalid inputs yield null with a log line; a valid transport defaults to the shared
// transformer and stamps its mapping ID, target and the given product data on each event it
// creates.
TEST_F(ZDTCORTransportTest, InvalidMappingIDOrTargetMakesNoTransport) {
  EXPECT_EQ(ZDTCORTransport::initWithMappingID("", {}, 1000), nullptr);
  EXPECT_TRUE(logs.contains("A mapping ID cannot be nil or empty"));
  EXPECT_EQ(ZDTCORTransport::initWithMappingID("1249", {}, 0), nullptr);
  EXPECT_TRUE(logs.contains("A target cannot be negative or 0"));
  auto transport = ZDTCORTransport::initWithMappingID("1249", {}, 1000);
  ASSERT_NE(transport, nullptr);
  EXPECT_EQ(transport->transformerInstance(), ZDTCORTransformer::sharedInstance());
  auto event = transport->eventForTransportWithProductData(ZDTCORProductData(12));
  EXPECT_EQ(event->mappingID(), "1249");
  EXPECT_EQ(event->target(), 1000);
  EXPECT_EQ(event->productData(), ZDTCORProductData(12));
}

TEST_F(ZDTCORTransportTest, SendStoresAStampedCopyAndLeavesTheCallersEventAlone) {
  auto transport = makeTransport();
  auto event = transport->eventForTransport();
  event->setDataObject(std::make_shared<BytesObject>("payload"));
  auto [written, error] = send(*transport, event);
  EXPECT_TRUE(written);
  EXPECT_FALSE(error);
  // The caller's event gains no clock snapshot while the stored one has it, so the write works on
  // a copy with the same ID and payload.
  EXPECT_FALSE(event->clockSnapshot());
  ASSERT_EQ(names(eventFolder(1000)).size(), 1u);
  auto stored = ZDTCORDecodeArchiveAtPathAs<ZDTCOREvent>(eventFolder(1000) + "/" + names(eventFolder(1000))[0]);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored.value()->eventID(), event->eventID());
  EXPECT_TRUE(stored.value()->clockSnapshot());
  EXPECT_EQ(stored.value()->serializedDataObjectBytes(), event->serializedDataObjectBytes());
}

TEST_F(ZDTCORTransportTest, TelemetryTierIsSetOnTheCallersEventAndDataSendsItAnyway) {
  auto transport = makeTransport();
  auto event = transport->eventForTransport();
  event->setDataObject(std::make_shared<BytesObject>("payload"));
  EXPECT_TRUE(send(*transport, event, /*telemetry=*/true).first);
  // Telemetry sending sets tier 1 on the caller's own event; sending that event again as data only
  // logs a hint and still writes it.
  EXPECT_EQ(event->qosTier(), 1);
  logs.clear();
  EXPECT_TRUE(send(*transport, event).first);
  EXPECT_TRUE(logs.contains("Use -sendTelemetryEvent, please."));
}

TEST_F(ZDTCORTransportTest, TransformersRunInOrderAndCanReplaceOrDropTheEvent) {
  auto keep = std::make_shared<StepTransformer>(StepTransformer::Mode::Keep);
  auto retarget = std::make_shared<StepTransformer>(StepTransformer::Mode::Retarget);
  auto transport = makeTransport({keep, retarget});
  auto event = transport->eventForTransport();
  event->setDataObject(std::make_shared<BytesObject>("payload"));
  EXPECT_TRUE(send(*transport, event).first);
  ASSERT_EQ(keep->seen.size(), 1u);
  // The retargeting transformer received exactly what keep returned, which is the caller's
  // original event object.
  EXPECT_EQ(retarget->seen[0], keep->seen[0]);
  ASSERT_EQ(names(eventFolder(1000)).size(), 1u);
  // The second transformer's event was stored in place of the original.
  EXPECT_TRUE(names(eventFolder(1000))[0].ends_with("-9999"));
  EXPECT_FALSE(names(eventFolder(1000))[0].starts_with(event->eventID()));

  // Each case is a chain that must stop the event, plus whether the I-ZDTCOR001000 line about a
  // transformer without transformZDTEvent is expected: a null entry produces it, a Drop
  // transformer does not.
  const struct {
    ZDTCOREventTransformers transformers;
    bool codeThousandLine;
  } dropping[] = {
      {{std::make_shared<StepTransformer>(StepTransformer::Mode::Drop), keep}, false},
      {{keep, nullptr}, true},
  };
  for (const auto& c : dropping) {
    logs.clear();
    // The event comes from one transport and is sent through another built with the same chain,
    // mapping ID and target.
    auto dropped = makeTransport(c.transformers)->eventForTransport();
    dropped->setDataObject(std::make_shared<BytesObject>("payload"));
    auto [written, error] = send(*makeTransport(c.transformers), dropped);
    // A dropped event still completes, reporting not written and no error.
    EXPECT_FALSE(written);
    EXPECT_FALSE(error);
    EXPECT_EQ(logs.contains("[ZoruvuDataTransport][I-ZDTCOR001000] Transformer doesn't implement transformZDTEvent:"),
              c.codeThousandLine);
  }
  // Neither dropping case added a file; only the retargeted event from the first send is on disk.
  EXPECT_EQ(names(eventFolder(1000)).size(), 1u);
}

TEST_F(ZDTCORTransportTest, NilEventIsReportedTwiceAndNothingIsStored) {
  auto transport = makeTransport();
  bool called = false;
  transport->sendDataEvent(nullptr, [&](bool, std::optional<platform::Error>) { called = true; });
  transformer->eventWritingQueue().sync([] {});
  drain();
  // The completion is never called for a null event; the send-level and the write-level checks
  // each log their own message.
  EXPECT_FALSE(called);
  EXPECT_TRUE(logs.contains("You can't send a nil event"));
  EXPECT_TRUE(logs.contains("You can't write a nil event"));
}

TEST_F(ZDTCORTransportTest, RegistrarReplacesEntriesAndFansOutOncePerTarget) {
  auto counting = std::make_shared<BackgroundCountingStorage>();
  auto local = std::make_shared<ZDTCORRegistrar>();
  local->registerStorage(storage, 1000);
  // Registering the counting storage for every flat-file target replaces the fixture storage at
  // 1000, leaving five distinct targets all mapped to one object.
  for (int64_t target : ZDTCORFlatFileStorage::kTargets) local->registerStorage(counting, target);
  EXPECT_EQ(local->targetToStorage().size(), 5u);
  EXPECT_EQ(local->targetToStorage().at(1000), counting);  // the later registration wins
  local->appWillBackground(*ZDTCORApplication::sharedApplication());
  // Backgrounding is relayed once per target, not once per distinct storage, so the single shared
  // storage counts five.
  EXPECT_EQ(counting->backgrounded.load(), 5);
  // Waits for anything the base appWillBackground put on the storage queue before counting is
  // destroyed.
  counting->storageQueue().sync([] {});
}

}  // namespace
