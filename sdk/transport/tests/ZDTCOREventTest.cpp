// Events, clocks and product data: identifiers, creation rules, copies,
// equality and their archives.
#include <gtest/gtest.h>

#include <regex>

#include "platform/storage/KeyedArchiver.h"
#include "platform/time/Clock.h"
#include "platform/time/TimeZone.h"
#include "sdk/transport/ZDTCOREvent.h"
#include "sdk/transport/ZDTCORPlatform.h"
#include "sdk/transport/tests/TransportTesting.h"
#include "testing/LogCapture.h"
#include "testing/VirtualClockFixture.h"

namespace {

using platform::Bytes;
using transporttest::BytesObject;

// Archives an event as the storage does and decodes it back.
std::shared_ptr<ZDTCOREvent> roundTrip(const ZDTCOREvent& event) {
  // Encoding must report no error. If it fails anyway, an empty buffer is decoded instead, and the
  // decode is expected to reject it.
  ZDTCORArchiveResult archive = ZDTCOREncodeArchive(event);
  EXPECT_FALSE(archive.error);
  auto decoded = ZDTCORDecodeArchive(ZDTCOREvent::kClassName, archive.data.value_or(Bytes{}));
  // A failed decode and a decoded object that is not a ZDTCOREvent both come back as nullptr, so
  // callers need only one null check.
  return decoded ? std::dynamic_pointer_cast<ZDTCOREvent>(decoded.value()) : nullptr;
}

// An archive of hand-picked keys under the event's class name.
class PartialEvent : public platform::Archivable {
 public:
  // The callback alone decides which keys go into the archive, so tests can build archives that a
  // created event would never produce, such as one without an identifier or payload.
  explicit PartialEvent(std::function<void(platform::KeyedArchiver&)> write) : m_write(std::move(write)) {}
  // Reporting the event's class name makes the decoder read this archive as an event.
  std::string className() const override { return ZDTCOREvent::kClassName; }
  void encodeWith(platform::KeyedArchiver& archiver) const override { m_write(archiver); }

 private:
  std::function<void(platform::KeyedArchiver&)> m_write;
};

// The fixture's virtual clock makes expirations and snapshots exact values that the tests can
// compute and compare with equality.
class ZDTCOREventTest : public testkit::VirtualClockFixture {
 protected:
  // Holds the log lines written during a test, so tests can clear them and check their exact text
  // and order.
  testkit::LogCapture logs;
};

TEST_F(ZDTCOREventTest, IdentifiersAreThirtyTwoUpperCaseHexDigitsAndUnique) {
  std::string first = ZDTCOREvent::nextEventID();
  // Only digits and capital A to F match, so a lowercase identifier or one of any other length
  // fails.
  EXPECT_TRUE(std::regex_match(first, std::regex("[0-9A-F]{32}"))) << first;
  // Two calls in a row must give different identifiers.
  EXPECT_NE(first, ZDTCOREvent::nextEventID());
}

TEST_F(ZDTCOREventTest, InvalidMappingIDOrTargetMakesNoEventAndReportsWhy) {
  // Each case lists its expected messages in order. When both inputs are invalid, the mapping ID
  // message must come before the target message.
  const struct {
    std::string mappingID;
    int64_t target;
    std::vector<std::string> assertions;
  } cases[] = {
      {"", 1000, {"Please give a valid mapping ID"}},
      {"1249", 0, {"A target cannot be negative or 0"}},
      {"1249", -1, {"A target cannot be negative or 0"}},
      {"", -1, {"Please give a valid mapping ID", "A target cannot be negative or 0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mappingID + "/" + std::to_string(c.target));
    // Clearing per case keeps a previous case's messages from counting.
    logs.clear();
    EXPECT_EQ(ZDTCOREvent::initWithMappingID(c.mappingID, c.target), nullptr);
    std::vector<std::string> lines = logs.texts();
    // Asserting the count first keeps the loop below from indexing past the expected messages.
    ASSERT_EQ(lines.size(), c.assertions.size());
    for (size_t i = 0; i < lines.size(); ++i) {
      // rfind with position 0 is a starts-with check. The text inside the parentheses is not
      // checked, only the prefix and the ending ") : message".
      EXPECT_EQ(lines[i].rfind("[ZoruvuDataTransport][I-ZDTCOR001006] (", 0), 0u) << lines[i];
      EXPECT_TRUE(lines[i].ends_with(") : " + c.assertions[i])) << lines[i];
    }
  }
}

TEST_F(ZDTCOREventTest, NewEventHasDefaultTierAndExpiresInSevenDays) {
  auto event = ZDTCOREvent::initWithMappingID("1249", ZDTCORProductData(7), 1000);
  ASSERT_NE(event, nullptr);
  // A new event gets tier 3 unless a tier is set.
  EXPECT_EQ(event->qosTier(), 3);
  // 604800 seconds is 7 × 86400 from the virtual clock's current time.
  EXPECT_EQ(event->expirationDate(), clock->now() + 604800);
  EXPECT_EQ(event->mappingID(), "1249");
  EXPECT_EQ(event->target(), 1000);
  EXPECT_EQ(event->productData(), ZDTCORProductData(7));
  // There are no payload bytes until a data object is set.
  EXPECT_FALSE(event->serializedDataObjectBytes());
}

TEST_F(ZDTCOREventTest, DataObjectSetsAndClearsThePayloadBytes) {
  auto event = ZDTCOREvent::initWithMappingID("1249", 1000);
  event->setDataObject(std::make_shared<BytesObject>("abc"));
  EXPECT_EQ(event->serializedDataObjectBytes(), Bytes({'a', 'b', 'c'}));
  event->setDataObject(nullptr);
  // Setting nullptr leaves no bytes at all, not an empty buffer.
  EXPECT_FALSE(event->serializedDataObjectBytes());
}

TEST_F(ZDTCOREventTest, CopyKeepsIdentityButTakesAFreshExpiration) {
  auto event = ZDTCOREvent::initWithMappingID("1249", ZDTCORProductData(3), 1000);
  event->setDataObject(std::make_shared<BytesObject>("abc"));
  event->setQosTier(4);
  event->setClockSnapshot(ZDTCORClock(1, 2, 3, 4));
  event->setCustomBytes(Bytes{9});
  // The clock moves 100 seconds before the copy is made. If the event expired at now + 604800, the
  // copy expires at now + 100 + 604800.
  clock->advance(100);
  auto copy = event->copy();
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->eventID(), event->eventID());
  EXPECT_EQ(copy->expirationDate(), *event->expirationDate() + 100);
  EXPECT_EQ(copy->customBytes(), event->customBytes());
  // Equality and hash hold although the expirations differ by 100, so the expiration is part of
  // neither.
  EXPECT_TRUE(copy->isEqual(*event));
  EXPECT_EQ(copy->hash(), event->hash());
  // The identifier is part of the identity.
  copy->setEventID(ZDTCOREvent::nextEventID());
  EXPECT_FALSE(copy->isEqual(*event));
}

TEST_F(ZDTCOREventTest, ArchiveRoundTripsWithAndWithoutOptionalParts) {
  auto full = ZDTCOREvent::initWithMappingID("1249", ZDTCORProductData(-5), 1000);
  full->setDataObject(std::make_shared<BytesObject>("payload"));
  full->setQosTier(4);
  // Values near the 64-bit range check that wide clock fields survive the archive unchanged.
  full->setClockSnapshot(ZDTCORClock(1700000000123, 3600, 1699990000000000000, 10000123000000));
  full->setCustomBytes(Bytes{'{', '}'});
  auto minimal = ZDTCOREvent::initWithMappingID("1710", 1002);
  minimal->setDataObject(std::make_shared<BytesObject>(Bytes{}));  // empty payload bytes are still bytes

  // The minimal event has no product data, tier change, clock snapshot or custom bytes, so absent
  // optional parts must round-trip too.
  for (const auto& event : {full, minimal}) {
    std::shared_ptr<ZDTCOREvent> decoded = roundTrip(*event);
    ASSERT_NE(decoded, nullptr);
    EXPECT_TRUE(decoded->isEqual(*event));
    // Expiration is not part of isEqual, so it and the other optional parts are compared one by
    // one.
    EXPECT_EQ(decoded->expirationDate(), event->expirationDate());
    EXPECT_EQ(decoded->customBytes(), event->customBytes());
    EXPECT_EQ(decoded->serializedDataObjectBytes(), event->serializedDataObjectBytes());
    EXPECT_EQ(decoded->clockSnapshot(), event->clockSnapshot());
    EXPECT_EQ(decoded->productData(), event->productData());
  }
}

TEST_F(ZDTCOREventTest, DecodingNeedsPayloadBytesAndReplacesAMissingIdentifier) {
  auto withoutID = PartialEvent([](platform::KeyedArchiver& archiver) {
    archiver.encodeObject(ZDTCOREvent::kMappingIDKey, platform::Value("1249"));
    archiver.encodeObject(ZDTCOREvent::kSerializedDataObjectBytesKey, platform::Value::data(Bytes{1}));
  });
  auto decoded = ZDTCORDecodeArchive(ZDTCOREvent::kClassName, ZDTCOREncodeArchive(withoutID).data.value());
  ASSERT_TRUE(decoded);
  auto event = std::dynamic_pointer_cast<ZDTCOREvent>(decoded.value());
  // A decoded archive without an identifier is given a fresh one in the generated format.
  EXPECT_TRUE(std::regex_match(event->eventID(), std::regex("[0-9A-F]{32}")));
  EXPECT_EQ(event->target(), 0);
  // Missing target and tier decode as 0. This is not the tier 3 that creation gives.
  EXPECT_EQ(event->qosTier(), 0);

  // Each archive here must make decoding fail as a whole.
  const std::vector<std::function<void(platform::KeyedArchiver&)>> broken = {
      // No payload bytes.
      [](platform::KeyedArchiver& archiver) {
        archiver.encodeObject(ZDTCOREvent::kEventIDKey, platform::Value("ABC"));
      },
      // A value of the wrong class.
      [](platform::KeyedArchiver& archiver) {
        // The mapping ID is written as a number, not as text.
        archiver.encodeObject(ZDTCOREvent::kMappingIDKey, platform::Value(1249));
        archiver.encodeObject(ZDTCOREvent::kSerializedDataObjectBytesKey, platform::Value::data(Bytes{1}));
      },
  };
  for (const auto& write : broken) {
    PartialEvent partial(write);
    EXPECT_FALSE(ZDTCORDecodeArchive(ZDTCOREvent::kClassName, ZDTCOREncodeArchive(partial).data.value()));
  }
  // Bytes that are no archive at all are also rejected.
  EXPECT_FALSE(ZDTCORDecodeArchive(ZDTCOREvent::kClassName, Bytes{'x', 'y'}));
}

TEST_F(ZDTCOREventTest, ClockSnapshotUsesTheKernelBootTimeAndOrdersByBootFirst) {
  clock->setSinceBoot(1000.25);
  ZDTCORClock snapshot = ZDTCORClock::snapshot();
  const int64_t boot = clock->kernelBootTime();
  // The boot time is held in whole seconds on the clock and scaled to nanoseconds in the snapshot.
  EXPECT_EQ(snapshot.kernelBootTimeNanoseconds(), boot * 1000000000);
  EXPECT_EQ(snapshot.timeMillis(), static_cast<int64_t>(clock->now() * 1000));
  EXPECT_EQ(snapshot.uptimeNanoseconds(),
            static_cast<int64_t>((clock->now() - static_cast<double>(boot)) * 1e6) * 1000);
  EXPECT_EQ(snapshot.timezoneOffsetSeconds(), platform::TimeZone::currentGmtOffset());
  // Milliseconds come from nanoseconds by integer division.
  EXPECT_EQ(snapshot.uptimeMilliseconds(), snapshot.uptimeNanoseconds() / 1000000);
  // Later snapshots of the same boot share its boot time.
  clock->advance(5);
  EXPECT_EQ(ZDTCORClock::snapshot().kernelBootTimeNanoseconds(), snapshot.kernelBootTimeNanoseconds());
  // Five seconds of advance add 5000 ms, and the requested 60000 ms is added on top of the current
  // time.
  EXPECT_EQ(ZDTCORClock::clockSnapshotInTheFuture(60000).timeMillis(), snapshot.timeMillis() + 5000 + 60000);

  // Going by the case notes, the third constructor argument is the boot value and the first two
  // are the time and offset that are summed. For example, 10 + 5 = 15 is after 12 + 0 = 12.
  const struct {
    ZDTCORClock a, b;
    bool aAfterB;
  } cases[] = {
      {{10, 0, 2, 0}, {99, 0, 1, 0}, true},  // a later boot wins whatever the time
      {{99, 0, 1, 0}, {10, 0, 2, 0}, false},
      {{10, 5, 1, 0}, {12, 0, 1, 0}, true},  // same boot: time plus offset
      {{10, 0, 1, 0}, {10, 0, 1, 0}, false},
  };
  // Equal clocks are not after each other, so isAfter is strict.
  for (const auto& c : cases) EXPECT_EQ(c.a.isAfter(c.b), c.aAfterB);
}

TEST_F(ZDTCOREventTest, ProductDataComparesByIdentifier) {
  EXPECT_EQ(ZDTCORProductData(5), ZDTCORProductData(5));
  EXPECT_FALSE(ZDTCORProductData(5) == ZDTCORProductData(6));
  // The hash is the identifier itself, so 5 hashes to 5.
  EXPECT_EQ(ZDTCORProductData(5).hash(), 5u);
}

}  // namespace
