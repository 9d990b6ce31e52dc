// The field operations: presence, kinds, arrays, sub-messages, and the lines
// written for uninitialised messages, wrong kinds and slots outside the type.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "measurement/messages/APMPBFieldAccess.h"
#include "measurement/messages/tests/WireTestSupport.h"
#include "platform/log/ConsoleCapture.h"
#include "testing/LogCapture.h"

namespace {

// Fixture for the field-operation tests: it captures the system log lines the operations write
// and, apart from them, the console lines, so each test can check exactly which lines a call
// produced.
class APMPBFieldAccess : public ::testing::Test {
 protected:
  // Hands back the log lines captured so far and empties the capture, so each later check sees
  // only the lines written since the previous call.
  std::vector<std::string> takeLines() {
    std::vector<std::string> lines = logs.texts();
    logs.clear();
    return lines;
  }

  testkit::LogCapture logs;
  platform::ConsoleCapture console;
};

// Set, read, clear and presence of scalar and string slots, plus how an invalid UTF-8 string from
// the wire reads.
TEST_F(APMPBFieldAccess, PresenceAndScalarKinds) {
  auto event = APMPBEvent::initWithMessageInfo(nullptr);
  // A repeated field counts as present even with no items, while a singular one is present only
  // once set.
  EXPECT_TRUE(APMPBHasField(event.get(), APMPBEventSlot::kParams));      // repeated, empty
  EXPECT_FALSE(APMPBHasField(event.get(), APMPBEventSlot::kTimestamp));  // never set
  APMPBSetInt64(event.get(), APMPBEventSlot::kTimestamp, -5);
  EXPECT_TRUE(APMPBHasField(event.get(), APMPBEventSlot::kTimestamp));
  EXPECT_EQ(APMPBGetInt64(event.get(), APMPBEventSlot::kTimestamp), -5);
  // Clearing removes presence, and the read falls back to the zero default, not the earlier -5.
  APMPBClearField(event.get(), APMPBEventSlot::kTimestamp);
  EXPECT_FALSE(APMPBHasField(event.get(), APMPBEventSlot::kTimestamp));
  EXPECT_EQ(APMPBGetInt64(event.get(), APMPBEventSlot::kTimestamp), 0);

  APMPBSetString(event.get(), APMPBEventSlot::kName, "_vs");
  EXPECT_EQ(APMPBGetString(event.get(), APMPBEventSlot::kName), "_vs");
  // Setting nullopt clears the string as ClearField does.
  APMPBSetString(event.get(), APMPBEventSlot::kName, std::nullopt);
  EXPECT_FALSE(APMPBHasField(event.get(), APMPBEventSlot::kName));
  // With the name and timestamp gone and params empty, nothing is left to encode, so the buffer is
  // empty bytes rather than nullopt: an empty repeated field writes no bytes though it counts as
  // present.
  EXPECT_EQ(event->protoBuffer(), std::optional<platform::Bytes>(platform::Bytes{}));

  auto config = APMPBEventConfig::initWithMessageInfo(nullptr);
  EXPECT_FALSE(APMPBGetBool(config.get(), APMPBEventConfigSlot::kBlocklisted));
  APMPBSetBool(config.get(), APMPBEventConfigSlot::kBlocklisted, true);
  EXPECT_TRUE(APMPBGetBool(config.get(), APMPBEventConfigSlot::kBlocklisted));

  // int32 reads enum and uint32-kind slots as their 32 bits.
  auto batch = APMPBMeasurementBatch::initWithMessageInfo(nullptr);
  // -7 stored through the int32 operation comes back as -7, since the same 32 bits are read back.
  APMPBSetInt32(batch.get(), APMPBMeasurementBatchSlot::kField9, -7);
  EXPECT_EQ(APMPBGetInt32(batch.get(), APMPBMeasurementBatchSlot::kField9), -7);

  // Invalid UTF-8 reads as absent.
  auto invalid = APMPBEvent::initWithBuffer(wiretest::fromHex("1202c328"));
  // The bytes are held and the field counts as present; only the string read checks them.
  EXPECT_TRUE(APMPBHasField(invalid.get(), APMPBEventSlot::kName));
  EXPECT_EQ(APMPBGetString(invalid.get(), APMPBEventSlot::kName), std::nullopt);
  // The bytes read returns the stored bytes unchanged, so the value is still reachable.
  EXPECT_EQ(APMPBGetBytes(invalid.get(), APMPBEventSlot::kName), (platform::Bytes{0xc3, 0x28}));
  // None of these reads writes a line, the invalid string included.
  EXPECT_TRUE(takeLines().empty());
}

// Each wrong use writes its line and leaves the message as it was.
TEST_F(APMPBFieldAccess, WrongKindsAndSlotsOutsideTheType) {
  auto event = APMPBEvent::initWithMessageInfo(nullptr);
  // Slot 2 is given a value first, so the snapshot below would show any change a refused call made
  // to a set field.
  APMPBSetInt64(event.get(), 2, 9);
  // Text dump of the whole instance, compared again after each case.
  const std::string before = wiretest::dump(event->messageInfo());
  struct Case {
    const char* name;
    std::function<void()> run;
    const char* line;
  };
  // Event slots seen here: 0 repeated, 1 string, 2 int64; 7 is the slot count and, like -1, lies
  // outside the type. Each line names the kind the operation wanted, not the slot's actual kind,
  // and the slot as given.
  const std::vector<Case> cases = {
      {"int32 on int64", [&] { EXPECT_EQ(APMPBGetInt32(event.get(), 2), 0); },
       "<Nano/Failure> Field type isn't a scalar INT32. Message: Event, field ID: 2"},
      {"index at the slot count", [&] { APMPBSetInt32(event.get(), 7, 1); },
       "<Nano/Failure> Field type isn't a scalar INT32. Message: Event, field ID: 7"},
      {"index -1", [&] { EXPECT_EQ(APMPBGetInt32(event.get(), -1), 0); },
       "<Nano/Failure> Field type isn't a scalar INT32. Message: Event, field ID: -1"},
      {"bool on int64", [&] { APMPBSetBool(event.get(), 2, true); },
       "<Nano/Failure> Field type isn't a scalar BOOL. Message: Event, field ID: 2"},
      {"int64 on string", [&] { EXPECT_EQ(APMPBGetInt64(event.get(), 1), 0); },
       "<Nano/Failure> Field type isn't a scalar INT64. Message: Event, field ID: 1"},
      {"float on double", [&] { APMPBSetFloat(event.get(), 2, 1); },
       "<Nano/Failure> Field type isn't a scalar FLOAT. Message: Event, field ID: 2"},
      {"double on int64", [&] { EXPECT_EQ(APMPBGetDouble(event.get(), 2), 0); },
       "<Nano/Failure> Field type isn't a scalar DOUBLE. Message: Event, field ID: 2"},
      {"string on repeated", [&] { APMPBSetString(event.get(), 0, "x"); },
       "<Nano/Failure> Field type isn't a scalar STRING. Message: Event, field ID: 0"},
      {"bytes on int64", [&] { EXPECT_EQ(APMPBGetBytes(event.get(), 2), std::nullopt); },
       "<Nano/Failure> Field type isn't a scalar BYTES. Message: Event, field ID: 2"},
      {"set bytes on int64", [&] { APMPBSetBytes(event.get(), 2, platform::Bytes{1}); },
       "<Nano/Failure> Field type isn't a scalar BYTES. Message: Event, field ID: 2"},
      {"message on string", [&] { EXPECT_EQ(APMPBGetMessage<APMPBEventParam>(event.get(), 1), nullptr); },
       "<Nano/Failure> Field type isn't a scalar MESSAGE. Message: Event, field ID: 1"},
      {"array on singular", [&] { EXPECT_EQ(APMPBGetArray(event.get(), 1), std::nullopt); },
       "<Nano/Failure> Field type isn't REPEATED. Message: Event, field ID: 1"},
      {"set array on singular", [&] { APMPBSetArray(event.get(), 2, platform::Array{}); },
       "<Nano/Failure> Field type isn't REPEATED. Message: Event, field ID: 2"},
      {"array at the slot count", [&] { EXPECT_EQ(APMPBGetArray(event.get(), 7), std::nullopt); },
       "<Nano/Failure> Field type isn't REPEATED. Message: Event, field ID: 7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.run();
    // Each wrong use writes exactly one line.
    EXPECT_EQ(takeLines(), std::vector<std::string>{c.line});
    EXPECT_EQ(wiretest::dump(event->messageInfo()), before);
  }
  // HasField and ClearField answer NO / do nothing outside the slots.
  EXPECT_FALSE(APMPBHasField(event.get(), 7));
  EXPECT_FALSE(APMPBHasField(event.get(), -1));
  APMPBClearField(event.get(), -1);
  APMPBClearField(event.get(), 7);
  // Unlike the other operations, these two write no line for a slot outside the type.
  EXPECT_TRUE(takeLines().empty());
  EXPECT_EQ(wiretest::dump(event->messageInfo()), before);
}

// Every operation on a null message: reads give their empty default, writes do nothing, and each
// call writes one line.
TEST_F(APMPBFieldAccess, UninitialisedMessagesReadAsAbsent) {
  NANOMessageBase* none = nullptr;
  EXPECT_FALSE(APMPBHasField(none, 0));
  APMPBClearField(none, 0);
  EXPECT_FALSE(APMPBGetBool(none, 0));
  APMPBSetBool(none, 0, true);
  EXPECT_EQ(APMPBGetInt32(none, 0), 0);
  APMPBSetInt32(none, 0, 1);
  EXPECT_EQ(APMPBGetInt64(none, 0), 0);
  APMPBSetInt64(none, 0, 1);
  EXPECT_EQ(APMPBGetFloat(none, 0), 0);
  APMPBSetFloat(none, 0, 1);
  EXPECT_EQ(APMPBGetDouble(none, 0), 0);
  APMPBSetDouble(none, 0, 1);
  EXPECT_EQ(APMPBGetString(none, 0), std::nullopt);
  APMPBSetString(none, 0, "x");
  EXPECT_EQ(APMPBGetBytes(none, 0), std::nullopt);
  APMPBSetBytes(none, 0, std::nullopt);
  EXPECT_EQ(APMPBGetMessage<APMPBEvent>(none, 0), nullptr);
  APMPBSetMessage(none, 0, nullptr);
  EXPECT_EQ(APMPBGetArray(none, 0), std::nullopt);
  APMPBSetArray(none, 0, std::nullopt);
  // HasField and ClearField have lines of their own; the other eighteen share one pattern, built
  // below.
  std::vector<std::string> expected = {
      "ProtocolBuffer message hasn't been initialized. HasField operation can't be performed. Message name (null)",
      "ProtocolBuffer message hasn't been initialized. ClearField can't be performed"};
  // Listed in the order the calls are made above, since the captured lines are compared as an
  // ordered list.
  for (const char* op : {"GetBool", "SetBool", "GetInt32", "SetInt32", "GetInt64", "SetInt64", "GetFloat", "SetFloat",
                         "GetDouble", "SetDouble", "GetString", "SetString", "GetBytes", "SetBytes", "GetMessage",
                         "SetMessage", "GetArray", "SetArray"}) {
    expected.push_back(std::string("ProtocolBuffer message hasn't been initialized. ") + op + " can't be performed");
  }
  EXPECT_EQ(takeLines(), expected);
}

TEST_F(APMPBFieldAccess, Arrays) {
  auto bundle = APMPBMeasurementBundle::initWithMessageInfo(nullptr);
  // An unset repeated field reads as an empty array, not as nullopt.
  EXPECT_EQ(APMPBGetArray(bundle.get(), APMPBMeasurementBundleSlot::kRedactedFields)->size(), 0u);

  APMPBSetArray(bundle.get(), APMPBMeasurementBundleSlot::kRedactedFields, platform::Array{"a", "b"});
  EXPECT_EQ(platform::Value(*APMPBGetArray(bundle.get(), APMPBMeasurementBundleSlot::kRedactedFields)),
            platform::Value::array({"a", "b"}));
  // Numbers into uint32 items keep their low 32 bits; int64 items take any number.
  APMPBSetArray(bundle.get(), APMPBMeasurementBundleSlot::kExperimentIDs,
                platform::Array{int64_t(1) << 32 | 5, true, 2.9});
  // Worked: int64(1) << 32 | 5 keeps its low 32 bits, 5; true becomes 1; 2.9 becomes 2.
  EXPECT_EQ(platform::Value(*APMPBGetArray(bundle.get(), APMPBMeasurementBundleSlot::kExperimentIDs)),
            platform::Value::array({5u, 1u, 2u}));

  struct Case {
    int32_t slot;
    platform::Array array;
    const char* line;
  };
  // Each array holds one item of the wrong kind among valid ones; the line names the type that
  // item has.
  const std::vector<Case> cases = {
      {APMPBMeasurementBundleSlot::kRedactedFields, platform::Array{"a", "b", 3},
       "<ERROR> Invalid object type. String fields expect NSString. Type: NSNumber"},
      {APMPBMeasurementBundleSlot::kExperimentIDs, platform::Array{1, "2"},
       "<ERROR> Invalid object type. Int32 fields expect NSNumber. Type: NSString"},
      {APMPBMeasurementBundleSlot::kEvents,
       platform::Array{APMPBObjectValue(APMPBEvent::initWithMessageInfo(nullptr)),
                       APMPBObjectValue(APMPBEventParam::initWithMessageInfo(nullptr))},
       "<ERROR> Invalid object type. Message fields expect NANOMessageBase. Type: APMPBEventParam"},
      {APMPBMeasurementBundleSlot::kEvents, platform::Array{platform::Value::data(platform::Bytes{1})},
       "<ERROR> Invalid object type. Message fields expect NANOMessageBase. Type: NSData"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The whole array is refused, valid items included: the field, set earlier in two of the
    // cases, reads back empty yet still counts as present.
    APMPBSetArray(bundle.get(), c.slot, c.array);
    EXPECT_EQ(takeLines(), std::vector<std::string>{c.line});
    EXPECT_EQ(APMPBGetArray(bundle.get(), c.slot)->size(), 0u);
    EXPECT_TRUE(APMPBHasField(bundle.get(), c.slot));
  }

  // Message items come back as copies of the given class; another class gives none.
  auto event = APMPBEvent::initWithMessageInfo(nullptr);
  APMPBSetString(event.get(), APMPBEventSlot::kName, "e");
  // The array stores a copy of the event, taken here.
  APMPBSetArray(bundle.get(), APMPBMeasurementBundleSlot::kEvents, platform::Array{APMPBObjectValue(event)});
  APMPBSetString(event.get(), APMPBEventSlot::kName, "changed");
  std::optional<platform::Array> events = APMPBGetArray<APMPBEvent>(bundle.get(), APMPBMeasurementBundleSlot::kEvents);
  ASSERT_EQ(events->size(), 1u);
  // The later change to the event's name does not reach the stored item.
  EXPECT_EQ(APMPBGetString(APMPBObjectFromValue<APMPBEvent>((*events)[0]).get(), APMPBEventSlot::kName), "e");
  // Asking for the items as another class gives an empty array and writes no line; the only line
  // checked below comes from the next read.
  EXPECT_EQ(APMPBGetArray<APMPBEventParam>(bundle.get(), APMPBMeasurementBundleSlot::kEvents)->size(), 0u);
  // A type without a wrapper class cannot be handed out.
  auto campaign = APMPBAdCampaignInfo::initWithBuffer(wiretest::fromHex("52020a00"));
  // Items of a type without a wrapper class come back as an empty array, with one line naming the
  // item type.
  EXPECT_EQ(APMPBGetArray(campaign.get(), APMPBAdCampaignInfoSlot::kMarketReferrerGadParams)->size(), 0u);
  EXPECT_EQ(takeLines(), std::vector<std::string>{"<ERROR> Provided class doesn't implement initWithMessageInfo: "
                                                  "method. Class: APMPBMarketReferrerGadParamsEntry"});
  // nullopt clears the field; it reads back as an empty array.
  APMPBSetArray(bundle.get(), APMPBMeasurementBundleSlot::kEvents, std::nullopt);
  EXPECT_EQ(APMPBGetArray(bundle.get(), APMPBMeasurementBundleSlot::kEvents)->size(), 0u);
}

// Fills an event through the operations: scalars, texts (one too long for
// a small block), items and nested items appended in place, then changes:
// a text replaced, a field cleared and set again, an item's value replaced,
// bytes stored into existing cells.
void fillEvent(NANOMessageBase* event) {
  APMPBSetString(event, APMPBEventSlot::kName, "purchase");
  APMPBSetInt64(event, APMPBEventSlot::kTimestamp, 1700000000250);
  APMPBSetInt64(event, APMPBEventSlot::kPreviousTimestamp, -5);
  // Six params, chosen by index % 3: indexes 0 and 3 get string values of 0 and 120 bytes, 1 and 4
  // the doubles -0.25 and -1.0, and 2 and 5 three nested items each.
  for (int index = 0; index < 6; ++index) {
    std::optional<APMPBMessageView> param = APMPBAppendMessage(event, APMPBEventSlot::kParams);
    ASSERT_TRUE(param.has_value());
    APMPBSetString(&*param, APMPBEventParamSlot::kName, "p" + std::to_string(index));
    if (index % 3 == 0)
      APMPBSetString(&*param, APMPBEventParamSlot::kStringValue, std::string(size_t(40 * index), 't'));
    if (index % 3 == 1) APMPBSetDouble(&*param, APMPBEventParamSlot::kDoubleValue, -0.25 * index);
    if (index % 3 == 2) {
      // Each nested item is an item of kParamValue holding one further kParamValue item, so
      // records nest two levels under the param.
      for (int child = 0; child < 3; ++child) {
        std::optional<APMPBMessageView> item = APMPBAppendMessage(&*param, APMPBEventParamSlot::kParamValue);
        ASSERT_TRUE(item.has_value());
        std::optional<APMPBMessageView> field = APMPBAppendMessage(&*item, APMPBEventParamSlot::kParamValue);
        ASSERT_TRUE(field.has_value());
        APMPBSetString(&*field, APMPBEventParamSlot::kName, "c");
        // Values 0, 2^33 (8589934592) and 2^34, so two of the three need more than 32 bits.
        APMPBSetInt64(&*field, APMPBEventParamSlot::kIntValue, int64_t(child) << 33);
        APMPBSetFloat(&*field, APMPBEventParamSlot::kField4, 1.5f);
      }
    }
  }
  // The name is replaced with a longer text after the items were added.
  APMPBSetString(event, APMPBEventSlot::kName, "purchase again");
  // Cleared and set again, so the field must end present with the new value 300 only.
  APMPBClearField(event, APMPBEventSlot::kPreviousTimestamp);
  APMPBSetInt64(event, APMPBEventSlot::kPreviousTimestamp, 300);
  APMPBSetInt32(event, APMPBEventSlot::kField5, -1);
  std::optional<APMPBMessageView> last = APMPBAppendMessage(event, APMPBEventSlot::kParams);
  ASSERT_TRUE(last.has_value());
  // Three values of different sizes in a row, then cleared: the item ends with no string value,
  // having held each size once.
  APMPBSetString(&*last, APMPBEventParamSlot::kStringValue, "first");
  APMPBSetString(&*last, APMPBEventParamSlot::kStringValue, std::string(300, 'r'));
  APMPBSetString(&*last, APMPBEventParamSlot::kStringValue, "third");
  APMPBClearField(&*last, APMPBEventParamSlot::kStringValue);
  APMPBSetInt64(&*last, APMPBEventParamSlot::kIntValue, 7);
  // Bytes stored into a cell that exists are held apart from it.
  ASSERT_TRUE(APMPBStoreString(&event->messageInfo()->slots[APMPBEventSlot::kName], "apart", 5));
  // The name is set first so that the cell the store below writes into exists.
  APMPBSetString(&*last, APMPBEventParamSlot::kName, "last");
  ASSERT_TRUE(APMPBStoreString(&last->messageInfo()->slots[APMPBEventParamSlot::kName], "item apart", 10));
}

// Filling in place, and filling inside a preallocated block of any room, must give the same fields
// and bytes as a message built on its own.
TEST_F(APMPBFieldAccess, ItemsFilledInPlaceAndMessagesInABlock) {
  // The reference is built with plain heap records; its dump and encoding are what every
  // block-built event must match.
  auto reference = APMPBEvent::initWithMessageInfo(nullptr);
  fillEvent(reference.get());
  const std::string expected = wiretest::dump(reference->messageInfo());
  const std::optional<platform::Bytes> bytes = reference->protoBuffer();
  ASSERT_TRUE(bytes.has_value());
  // Any room, from none to more than enough: the same fields, the same bytes.
  for (size_t room : {size_t(0), size_t(100), size_t(600), size_t(65536)}) {
    SCOPED_TRACE(room);
    // initInBlock must give an instance even with a room of 0.
    auto event = APMPBEvent::initInBlock(room);
    ASSERT_NE(event, nullptr);
    fillEvent(event.get());
    EXPECT_EQ(wiretest::dump(event->messageInfo()), expected);
    EXPECT_EQ(event->protoBuffer(), bytes);
    // Copies, read items and replaced items live apart from the block.
    auto copy = APMPBEvent::initWithMessageInfo(event->messageInfo());
    EXPECT_EQ(wiretest::dump(copy->messageInfo()), expected);
    std::optional<platform::Array> params = APMPBGetArray<APMPBEventParam>(event.get(), APMPBEventSlot::kParams);
    ASSERT_EQ(params->size(), 7u);
    // Params reordered to the seventh and first item and the name removed by setting nullopt; the
    // copy gets the same edits with ClearField, so the two encodings must match.
    APMPBSetArray(event.get(), APMPBEventSlot::kParams, platform::Array{(*params)[6], (*params)[0]});
    APMPBSetString(event.get(), APMPBEventSlot::kName, std::nullopt);
    // Only the two given items remain.
    EXPECT_EQ(APMPBGetArray(event.get(), APMPBEventSlot::kParams)->size(), 2u);
    APMPBSetArray(copy.get(), APMPBEventSlot::kParams, platform::Array{(*params)[6], (*params)[0]});
    APMPBClearField(copy.get(), APMPBEventSlot::kName);
    EXPECT_EQ(event->protoBuffer(), copy->protoBuffer());
    // An item seen in place encodes as the item read out.
    std::optional<APMPBMessageView> added = APMPBAppendMessage(event.get(), APMPBEventSlot::kParams);
    ASSERT_TRUE(added.has_value());
    APMPBSetString(&*added, APMPBEventParamSlot::kName, "added");
    std::optional<platform::Array> items = APMPBGetArray<APMPBEventParam>(event.get(), APMPBEventSlot::kParams);
    ASSERT_EQ(items->size(), 3u);
    // Index 2 because the event held two items before this one was appended.
    EXPECT_EQ(added->protoBuffer(), APMPBObjectFromValue<APMPBEventParam>((*items)[2])->protoBuffer());
    EXPECT_STREQ(added->messageID(), "EventParam");
    // Items seen in place are the items themselves, not copies.
    std::vector<APMPBMessageView> views = APMPBGetMessageViews(event.get(), 0);
    ASSERT_EQ(views.size(), 3u);
    // Same info pointer as the appended view, so views share the records rather than copying them.
    EXPECT_EQ(views[2].messageInfo(), added->messageInfo());
    // Slot 0 of EventParam is the kName slot set to "added" above.
    EXPECT_EQ(APMPBGetString(&views[2], 0), "added");
  }
  // No room size, 0 included, writes a line.
  EXPECT_TRUE(takeLines().empty());

  // Only repeated message fields take items.
  auto bundle = APMPBMeasurementBundle::initWithMessageInfo(nullptr);
  // kRedactedFields is repeated but not of messages, kFilter is a singular message, and 99 lies
  // outside the type; each is refused with a line.
  EXPECT_FALSE(APMPBAppendMessage(bundle.get(), APMPBMeasurementBundleSlot::kRedactedFields).has_value());
  auto filter = APMPBPropertyFilter::initWithMessageInfo(nullptr);
  EXPECT_FALSE(APMPBAppendMessage(filter.get(), APMPBPropertyFilterSlot::kFilter).has_value());
  EXPECT_FALSE(APMPBAppendMessage(filter.get(), 99).has_value());
  EXPECT_FALSE(APMPBAppendMessage(nullptr, 0).has_value());
  // GetMessageViews refuses slot 2 the same way and writes the same line as AppendMessage.
  EXPECT_TRUE(APMPBGetMessageViews(filter.get(), 2).empty());
  EXPECT_EQ(takeLines(),
            (std::vector<std::string>{
                "<Nano/Failure> Field type isn't REPEATED MESSAGE. Message: MeasurementBundle, field ID: 44",
                "<Nano/Failure> Field type isn't REPEATED MESSAGE. Message: PropertyFilter, field ID: 2",
                "<Nano/Failure> Field type isn't REPEATED MESSAGE. Message: PropertyFilter, field ID: 99",
                "ProtocolBuffer message hasn't been initialized. AppendMessage can't be performed",
                "<Nano/Failure> Field type isn't REPEATED MESSAGE. Message: PropertyFilter, field ID: 2"}));
}

// Whether every cell, item and nested record under info lies in root's block
// (item arrays live apart).
bool heldInBlock(const APMPBMessageInfo* root, const APMPBMessageInfo* info) {
  // Recurses through message fields and items; answers false on the first pointer found outside
  // root's block.
  if (!APMPBInBlock(root, info)) return false;
  const APMPBMessageType& type = *info->type;
  for (uint32_t slot = 0; slot < type.slotCount; ++slot) {
    const void* value = info->slots[slot];
    if (value == nullptr) continue;
    const bool message = (type.flags[slot] & kAPMPBFieldMessage) != 0;
    std::vector<const void*> held{value};
    // For a repeated slot its items replace the record in the list to check; the record itself is
    // left out.
    if (type.flags[slot] & kAPMPBFieldRepeated) {
      const auto* record = static_cast<const APMPBRepeatedField*>(value);
      held.assign(record->items, record->items + record->count);
    }
    for (const void* each : held) {
      // Message values are checked through their own fields; other values only by their cell
      // pointer.
      if (message ? !heldInBlock(root, static_cast<const APMPBMessageInfo*>(each)) : !APMPBInBlock(root, each)) {
        return false;
      }
    }
  }
  return true;
}

// A copy is made in one block sized to it: it holds the same fields, outlives
// its source, and its fields are replaced and cleared like any other's.
TEST_F(APMPBFieldAccess, CopiesLiveInOneBlockAndOutliveTheirSource) {
  auto source = APMPBEvent::initWithMessageInfo(nullptr);
  fillEvent(source.get());
  const std::string expected = wiretest::dump(source->messageInfo());
  const std::optional<platform::Bytes> bytes = source->protoBuffer();
  ASSERT_TRUE(bytes.has_value());
  // The copy is taken and the source destroyed before any read, so equal dumps show the copy
  // shares nothing with it.
  auto copy = APMPBEvent::initWithMessageInfo(source->messageInfo());
  ASSERT_NE(copy, nullptr);
  source.reset();
  EXPECT_EQ(wiretest::dump(copy->messageInfo()), expected);
  EXPECT_EQ(copy->protoBuffer(), bytes);
  // The copy is its own root, so every record under it must lie in the copy's single block.
  EXPECT_TRUE(heldInBlock(copy->messageInfo(), copy->messageInfo()));

  // The same edits for both: items reordered to the sixth and third param (both with nested
  // items), a 100-byte name, the timestamp cleared and a new item appended.
  auto edited = [](NANOMessageBase* event) {
    std::optional<platform::Array> params = APMPBGetArray<APMPBEventParam>(event, APMPBEventSlot::kParams);
    ASSERT_TRUE(params.has_value() && params->size() == 7u);
    APMPBSetArray(event, APMPBEventSlot::kParams, platform::Array{(*params)[5], (*params)[2]});
    APMPBSetString(event, APMPBEventSlot::kName, std::string(100, 'n'));
    APMPBClearField(event, APMPBEventSlot::kTimestamp);
    std::optional<APMPBMessageView> added = APMPBAppendMessage(event, APMPBEventSlot::kParams);
    ASSERT_TRUE(added.has_value());
    APMPBSetInt64(&*added, APMPBEventParamSlot::kIntValue, 9);
  };
  auto reference = APMPBEvent::initWithMessageInfo(nullptr);
  fillEvent(reference.get());
  edited(reference.get());
  edited(copy.get());
  // Compared against a heap-built event given the same fill and edits, not against the source,
  // which is gone.
  EXPECT_EQ(wiretest::dump(copy->messageInfo()), wiretest::dump(reference->messageInfo()));
  EXPECT_EQ(copy->protoBuffer(), reference->protoBuffer());
  EXPECT_TRUE(takeLines().empty());
}

TEST_F(APMPBFieldAccess, SubMessagesAreCopiedBothWays) {
  auto filter = APMPBPropertyFilter::initWithMessageInfo(nullptr);
  auto inner = APMPBFilter::initWithMessageInfo(nullptr);
  APMPBSetString(inner.get(), APMPBFilterSlot::kParamName, "p");
  // SetMessage stores a copy: the change made after it is not seen through the filter.
  APMPBSetMessage(filter.get(), APMPBPropertyFilterSlot::kFilter, inner.get());
  APMPBSetString(inner.get(), APMPBFilterSlot::kParamName, "changed");

  auto read = APMPBGetMessage<APMPBFilter>(filter.get(), APMPBPropertyFilterSlot::kFilter);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(APMPBGetString(read.get(), APMPBFilterSlot::kParamName), "p");
  // Changing the read instance does not reach the stored field; a second read still gives "p".
  APMPBSetString(read.get(), APMPBFilterSlot::kParamName, "also changed");
  EXPECT_EQ(APMPBGetString(APMPBGetMessage<APMPBFilter>(filter.get(), APMPBPropertyFilterSlot::kFilter).get(),
                           APMPBFilterSlot::kParamName),
            "p");
  // A wrapper class of another type reads nothing.
  EXPECT_EQ(APMPBGetMessage<APMPBEvent>(filter.get(), APMPBPropertyFilterSlot::kFilter), nullptr);
  EXPECT_TRUE(takeLines().empty());

  // A value of another type is refused and the field stays as it was.
  auto other = APMPBEvent::initWithMessageInfo(nullptr);
  // An Event put into PropertyFilter's kFilter slot is refused with the scalar MESSAGE line, as a
  // wrong kind would be.
  APMPBSetMessage(filter.get(), APMPBPropertyFilterSlot::kFilter, other.get());
  EXPECT_EQ(takeLines(), std::vector<std::string>{
                             "<Nano/Failure> Field type isn't a scalar MESSAGE. Message: PropertyFilter, field ID: 2"});
  EXPECT_EQ(APMPBGetString(APMPBGetMessage<APMPBFilter>(filter.get(), APMPBPropertyFilterSlot::kFilter).get(),
                           APMPBFilterSlot::kParamName),
            "p");

  // nullptr clears the field.
  APMPBSetMessage(filter.get(), APMPBPropertyFilterSlot::kFilter, nullptr);
  EXPECT_FALSE(APMPBHasField(filter.get(), APMPBPropertyFilterSlot::kFilter));
}

TEST_F(APMPBFieldAccess, WrappersCopyTheirInstances) {
  auto event = APMPBEvent::initWithMessageInfo(nullptr);
  APMPBSetString(event.get(), APMPBEventSlot::kName, "a");
  auto copy = APMPBEvent::initWithMessageInfo(event->messageInfo());
  // The copy's change leaves the source as it was.
  APMPBSetString(copy.get(), APMPBEventSlot::kName, "b");
  EXPECT_EQ(APMPBGetString(event.get(), APMPBEventSlot::kName), "a");
  // A wrapper of another type refuses the instance and gives nullptr.
  EXPECT_EQ(APMPBFilter::initWithMessageInfo(event->messageInfo()), nullptr);
  // An empty buffer decodes to an event that encodes back to empty bytes.
  EXPECT_EQ(APMPBEvent::initWithBuffer({})->protoBuffer(), std::optional<platform::Bytes>(platform::Bytes{}));
  EXPECT_STREQ(event->messageID(), "Event");
  // Pointer comparison: messageID gives the info's own name string, not a copy.
  EXPECT_EQ(event->messageID(), event->messageInfo()->name);
}

TEST_F(APMPBFieldAccess, RoutineEdges) {
  // The type's routines used directly on a raw instance, without a wrapper.
  APMPBMessageInfo* info = kAPMPBEvent.newMessageInfo();
  // Slot 7 is one past the Event's slots, so there is no field to free.
  EXPECT_FALSE(kAPMPBEvent.deallocMessageField(info, 7));
  EXPECT_EQ(console.lines(), std::vector<std::string>{"<ERROR> Event: Cannot deallocate field 7: Unknown field"});
  // A null instance fails the decode, with the line checked below.
  EXPECT_FALSE(kAPMPBEvent.decode(nullptr, 0, nullptr));
  EXPECT_EQ(console.lines().back(), "<ERROR> Event decoder failed: message_info is NULL");
  // A routine of another type refuses the instance.
  APMPBMessageInfo* copy = nullptr;
  // The Filter routine refuses an Event instance and leaves the destination null.
  EXPECT_FALSE(kAPMPBFilter.copyMessageInfo(&copy, info));
  EXPECT_EQ(copy, nullptr);
  EXPECT_TRUE(kAPMPBEvent.freeMessageInfo(info));
  // Freeing a null instance answers false.
  EXPECT_FALSE(kAPMPBEvent.freeMessageInfo(nullptr));

  // NULL destinations of the cell operations.
  platform::ConsoleCapture lines;
  APMPBResetArray(nullptr);
  APMPBFreeString(nullptr);
  APMPBStoreBool(nullptr, true);
  APMPBStoreUInt32(nullptr, 1);
  APMPBStoreUInt64(nullptr, 1);
  APMPBStoreFloat(nullptr, 1);
  APMPBStoreDouble(nullptr, 1);
  APMPBStoreString(nullptr, "x", 1);
  // One line per call, in call order, each naming what was null.
  EXPECT_EQ(lines.lines(), (std::vector<std::string>{
                               "<ERROR> Unable to initialize the array. Array pointer is NULL",
                               "<ERROR> Unable to dealloc string field. String struct is NULL",
                               "<ERROR> Unable to set bool. Destination pointer is NULL",
                               "<ERROR> Unable to set uint32. Destination pointer is NULL",
                               "<ERROR> Unable to set uint64. Destination pointer is NULL",
                               "<ERROR> Unable to set float. Destination pointer is NULL",
                               "<ERROR> Unable to set double. Destination pointer is NULL",
                               "<ERROR> Unable to set string. Destination array is NULL",
                           }));
}

}  // namespace
