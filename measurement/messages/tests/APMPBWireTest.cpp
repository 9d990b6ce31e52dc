// Encoding and decoding through the routines and the wrappers: golden bytes,
// a round trip of every type, and the decoder's rules on damaged, deep and
// large input.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "measurement/messages/APMPBFieldAccess.h"
#include "measurement/messages/APMPBMessage.h"
#include "measurement/messages/APMPBWireWriter.h"
#include "measurement/messages/tests/WireTestSupport.h"
#include "platform/crypto/Digest.h"
#include "platform/log/ConsoleCapture.h"
#include "testing/LogCapture.h"

namespace {

using wiretest::appendLengthPrefix;
using wiretest::appendVarint;
using wiretest::dump;
using wiretest::fromHex;
using wiretest::toHex;

// Gives "error" when encoding fails, so a failed encoding shows up as a mismatch against the
// golden hex instead of dereferencing an empty optional.
std::string hexOf(const NANOMessageBase& message) {
  std::optional<platform::Bytes> bytes = message.protoBuffer();
  return bytes ? toHex(*bytes) : std::string("error");
}

// `build` makes a fresh message for each run. `hex` is the expected lowercase hex of its encoding,
// which is empty when nothing is written.
struct GoldenCase {
  const char* name;
  std::function<std::shared_ptr<NANOMessageBase>()> build;
  const char* hex;
};

// Builds an EventParam carrying a name and an integer, and wraps it as a platform::Value so it can
// sit in an Array given to APMPBSetArray.
platform::Value paramWithInteger(const char* name, int64_t value) {
  auto param = APMPBEventParam::initWithMessageInfo(nullptr);
  APMPBSetString(param.get(), APMPBEventParamSlot::kName, name);
  APMPBSetInt64(param.get(), APMPBEventParamSlot::kIntValue, value);
  return APMPBObjectValue(param);
}

TEST(APMPBWire, GoldenBytes) {
  // Items of different lengths at two levels, one over 127 bytes: each
  // length prefix belongs to its own item.
  std::string longText;
  // Each "78" is one byte of the 130-character value set on the text parameter below, which is
  // longer than 127 bytes.
  for (int n = 0; n < 130; ++n) longText += "78";
  const std::string nestedHex =
      "0a88010a016c128201" + longText + "0a1b0a016e320e0a016118feffffffffffffffff0132060a016218ac02120165";
  // Each case is encoded and compared with its hex, then the hex is decoded into a fresh instance
  // whose fields must match the built message.
  const std::vector<GoldenCase> cases = {
      {"nested items of different lengths",
       [] {
         auto text = APMPBEventParam::initWithMessageInfo(nullptr);
         APMPBSetString(text.get(), APMPBEventParamSlot::kName, "l");
         // 130 bytes is past 127, so this item's length prefix cannot fit in one byte.
         APMPBSetString(text.get(), APMPBEventParamSlot::kStringValue, std::string(130, 'x'));
         auto list = APMPBEventParam::initWithMessageInfo(nullptr);
         APMPBSetString(list.get(), APMPBEventParamSlot::kName, "n");
         // The list parameter nests two parameters of its own: one with a negative integer and one
         // with 300, a second level of items.
         APMPBSetArray(list.get(), APMPBEventParamSlot::kParamValue,
                       platform::Array{paramWithInteger("a", -2), paramWithInteger("b", 300)});
         auto event = APMPBEvent::initWithMessageInfo(nullptr);
         APMPBSetArray(event.get(), APMPBEventSlot::kParams,
                       platform::Array{APMPBObjectValue(text), APMPBObjectValue(list)});
         APMPBSetString(event.get(), APMPBEventSlot::kName, "e");
         return event;
       },
       nestedHex.c_str()},
      {"bundle slots 6 (tag 26), 7 (tag 7) and 44 in tag order",
       [] {
         auto bundle = APMPBMeasurementBundle::initWithMessageInfo(nullptr);
         // Slots are set in slot order. The case name states the bytes come out in tag order,
         // putting tag 7 ahead of tag 26.
         APMPBSetInt64(bundle.get(), APMPBMeasurementBundleSlot::kPreviousBundleStartTimestamp, 5);
         APMPBSetInt64(bundle.get(), APMPBMeasurementBundleSlot::kPreviousBundleEndTimestamp, 3);
         APMPBSetArray(bundle.get(), APMPBMeasurementBundleSlot::kRedactedFields, platform::Array{"a"});
         return bundle;
       },
       "3803d0010582040161"},
      {"bundle slots 20, 21, 27, 35 and 55",
       [] {
         auto bundle = APMPBMeasurementBundle::initWithMessageInfo(nullptr);
         APMPBSetInt32(bundle.get(), APMPBMeasurementBundleSlot::kLinkedFeatures, 1);
         APMPBSetInt32(bundle.get(), APMPBMeasurementBundleSlot::kRetryCount, 2);
         // A false value that has been set is still present, so it is written like any other
         // field.
         APMPBSetBool(bundle.get(), APMPBMeasurementBundleSlot::kField28, false);
         APMPBSetBool(bundle.get(), APMPBMeasurementBundleSlot::kLimitedAdTracking, true);
         APMPBSetString(bundle.get(), APMPBMeasurementBundleSlot::kVendorID, "v");
         return bundle;
       },
       "a00101da010176e00100b80202b80501"},
      {"int32 -1 takes ten bytes",
       [] {
         auto event = APMPBEvent::initWithMessageInfo(nullptr);
         APMPBSetInt32(event.get(), APMPBEventSlot::kField5, -1);
         return event;
       },
       "28ffffffffffffffffff01"},
      {"enum 0xFFFFFFFF is an unsigned varint",
       [] {
         auto batch = APMPBMeasurementBatch::initWithMessageInfo(nullptr);
         // -1 given through the int32 setter lands in an enum slot. Per the case name, it is
         // written as an unsigned 32-bit varint, unlike the ten bytes of the int32 case above.
         APMPBSetInt32(batch.get(), APMPBMeasurementBatchSlot::kField9, -1);
         return batch;
       },
       "48ffffffff0f"},
      {"repeated uint32 unpacked",
       [] {
         auto bundle = APMPBMeasurementBundle::initWithMessageInfo(nullptr);
         // 4294967295 is the largest uint32. Each item is written with its own tag rather than
         // packed.
         APMPBSetArray(bundle.get(), APMPBMeasurementBundleSlot::kExperimentIDs, platform::Array{1, 4294967295u});
         return bundle;
       },
       "e80201e802ffffffff0f"},
      {"float and double",
       [] {
         auto param = APMPBEventParam::initWithMessageInfo(nullptr);
         // kField4 is a float slot and kDoubleValue a double slot, so the two encode with
         // different fixed widths.
         APMPBSetFloat(param.get(), APMPBEventParamSlot::kField4, 1.5f);
         APMPBSetDouble(param.get(), APMPBEventParamSlot::kDoubleValue, 1.5);
         return param;
       },
       "250000c03f29000000000000f83f"},
      {"a sub-message in place",
       [] {
         auto data = APMPBResultData::initWithMessageInfo(nullptr);
         APMPBSetArray(data.get(), APMPBResultDataSlot::kStatus, platform::Array{1});
         auto result = APMPBAudienceLeafFilterResult::initWithMessageInfo(nullptr);
         // The ResultData's fields are written inside this message as a length-delimited
         // sub-message.
         APMPBSetMessage(result.get(), APMPBAudienceLeafFilterResultSlot::kCurrentData, data.get());
         APMPBSetInt32(result.get(), APMPBAudienceLeafFilterResultSlot::kAudienceID, 7);
         return result;
       },
       "080712020801"},
      {"a present false and an empty string",
       [] {
         auto config = APMPBEventConfig::initWithMessageInfo(nullptr);
         // Both the false and the empty string were set, so both are written. Presence, not value,
         // decides what gets written.
         APMPBSetBool(config.get(), APMPBEventConfigSlot::kBlocklisted, false);
         APMPBSetString(config.get(), APMPBEventConfigSlot::kName, "");
         return config;
       },
       "0a001000"},
      {"an empty repeated field writes nothing",
       [] {
         auto event = APMPBEvent::initWithMessageInfo(nullptr);
         // Setting an empty array writes nothing, and decoding the empty bytes must give a
         // matching dump.
         APMPBSetArray(event.get(), APMPBEventSlot::kParams, platform::Array{});
         return event;
       },
       ""},
      {"an empty message", [] { return APMPBResultData::initWithMessageInfo(nullptr); }, ""},
  };
  for (const GoldenCase& golden : cases) {
    SCOPED_TRACE(golden.name);
    std::shared_ptr<NANOMessageBase> message = golden.build();
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(hexOf(*message), golden.hex);
    // And back: decoding gives the same fields, which encode to the same bytes.
    std::shared_ptr<NANOMessageBase> decoded = APMPBWrapperForType(message->messageType(), nullptr);
    // A bare instance owned by this loop, separate from any wrapper; it is freed after the
    // comparison.
    APMPBMessageInfo* info = message->messageType().newMessageInfo();
    // For the empty cases, fromHex yields no bytes and decode gets a size of zero.
    const std::vector<uint8_t> bytes = fromHex(golden.hex);
    ASSERT_TRUE(message->messageType().decode(bytes.data(), bytes.size(), info));
    EXPECT_EQ(dump(info), dump(message->messageInfo()));
    message->messageType().freeMessageInfo(info);
  }
}

// Fills every slot of an instance from the slot table; message slots recurse
// (self-containing types stop at a small depth).
void fill(APMPBMessageInfo* info, int depth) {
  // Values are chosen per slot kind so that every wire form is exercised: varints above 32 bits,
  // negative varints, fixed32, fixed64 and strings.
  const APMPBMessageType& type = *info->type;
  for (uint32_t slot = 0; slot < type.slotCount; ++slot) {
    const APMPBFieldFlags flags = type.flags[slot];
    // Repeated slots get two items, so both the order and the count of items go through the round
    // trip.
    const int items = (flags & kAPMPBFieldRepeated) ? 2 : 1;
    for (int item = 0; item < items; ++item) {
      void* cell = nullptr;
      // A number unique per slot and item; for example, slot 2, item 1 gives 3001. The +1 keeps
      // slot 0 away from zero.
      const uint64_t number = (slot + 1) * 1000 + item;
      if (flags & kAPMPBFieldMessage) {
        // break leaves only the item loop. At depth 3, message slots stay as newMessageInfo made
        // them, which stops recursion in self-containing types while later slots are still filled.
        if (depth >= 3) break;
        APMPBMessageInfo* sub = type.slots[slot].messageType->newMessageInfo();
        fill(sub, depth + 1);
        cell = sub;
      } else if (flags & (kAPMPBFieldString | kAPMPBFieldBytes)) {
        // Text such as "Event.0.1" is unique per type, slot and item.
        const std::string text = std::string(type.name) + "." + std::to_string(slot) + "." + std::to_string(item);
        APMPBStoreString(&cell, text.data(), text.size());
      } else if (flags & kAPMPBFieldBool) {
        APMPBStoreBool(&cell, true);
      } else if (flags & kAPMPBFieldFloat) {
        // A quarter of an integer of this size is exact in a float, so decoded values compare
        // equal to the stored ones.
        APMPBStoreFloat(&cell, 0.25f * float(number));
      } else if (flags & kAPMPBFieldDouble) {
        APMPBStoreDouble(&cell, -0.5 * double(number));
      } else if (flags & (kAPMPBFieldInt64 | kAPMPBFieldUInt64)) {
        // Signed 64-bit values are negative, so they take ten varint bytes. Unsigned ones are
        // shifted left by 40, for example 1000 << 40, so they need more than 32 bits.
        APMPBStoreUInt64(&cell, (flags & kAPMPBFieldInt64) ? uint64_t(-int64_t(number)) : number << 40);
      } else {
        // Signed 32-bit values are negated. Unsigned values and enums get the top bit set, for
        // example 1000 | 0x80000000 = 2147484648, forcing a five-byte varint. Bool slots are
        // handled above, so everything left lands here.
        APMPBStoreUInt32(&cell,
                         (flags & kAPMPBFieldInt32) ? uint32_t(-int32_t(number)) : uint32_t(number) | 0x80000000u);
      }
      if (flags & kAPMPBFieldRepeated) {
        // The cast relies on newMessageInfo having already put a repeated record into each
        // repeated slot. The ASSERT returns only from fill.
        ASSERT_TRUE(APMPBAppendItem(static_cast<APMPBRepeatedField*>(info->slots[slot]), cell));
      } else {
        // A singular slot takes the cell pointer directly.
        info->slots[slot] = cell;
      }
    }
  }
}

TEST(APMPBWire, EveryTypeRoundTripsWithEverySlotFilled) {
  for (const APMPBMessageType* type : APMPBAllMessageTypes()) {
    SCOPED_TRACE(type->name);
    APMPBMessageInfo* original = type->newMessageInfo();
    fill(original, 0);
    bool ok = false;
    // `ok` reports whether encoding succeeded, separately from the bytes, because an empty result
    // alone would not tell.
    const std::vector<uint8_t> bytes = wiretest::encode(original, &ok);
    ASSERT_TRUE(ok);
    ASSERT_FALSE(bytes.empty());

    APMPBMessageInfo* decoded = type->newMessageInfo();
    ASSERT_TRUE(type->decode(bytes.data(), bytes.size(), decoded));
    EXPECT_EQ(dump(decoded), dump(original));
    // Re-encoding the decoded instance must reproduce the exact bytes, so decoding loses nothing
    // and the encoder's output depends only on the fields.
    EXPECT_EQ(wiretest::encode(decoded), bytes);

    APMPBMessageInfo* copy = nullptr;
    // `copy` starts null, so copyMessageInfo allocates the destination.
    ASSERT_TRUE(type->copyMessageInfo(&copy, original));
    EXPECT_EQ(dump(copy), dump(original));
    // Copying into a pointer that holds an instance replaces it.
    ASSERT_TRUE(type->copyMessageInfo(&copy, decoded));
    // This compares with `original`, which the dump check above already found equal to `decoded`.
    EXPECT_EQ(dump(copy), dump(original));

    if (type->hasWrapper) {
      std::shared_ptr<NANOMessageBase> wrapper = APMPBWrapperForType(*type, original);
      ASSERT_NE(wrapper, nullptr);
      // The wrapper does not adopt `original`; it holds a separate instance, so freeing `original`
      // below remains this test's job.
      EXPECT_NE(wrapper->messageInfo(), original);
      EXPECT_EQ(wrapper->protoBuffer(), std::optional<platform::Bytes>(bytes));
    }
    // Each of the three bare instances is freed here, since no wrapper owns them.
    type->freeMessageInfo(copy);
    type->freeMessageInfo(decoded);
    type->freeMessageInfo(original);
  }
}

// The encoding of every type with every slot filled (values of every kind
// and sign, nested items, strings, floats), pinned by digest: any change of
// the wire bytes of any field kind shows here.
TEST(APMPBWire, EveryTypeEncodesToTheSameBytes) {
  const std::map<std::string, std::string> digests = {
      {"AdCampaignInfo", "c4fb98b57e2d2de3721d4fd7025864805cc4c295"},
      {"AppProperty", "94b21487eca59e24b82c1854c6e43e2e7e25767c"},
      {"Audience", "82afee94bfafb62f59bfa94a06ef99058219ac5c"},
      {"AudienceLeafFilterResult", "1aa02cea671b8d4310827e0ba2cdd94175078cdc"},
      {"ClientProperty", "6487f4da3585e2360e3fafb947d85625b3a748dc"},
      {"ConsentConfig", "9036204b38c3792a6815f3089ddd05d5a01322e9"},
      {"ConsentDefaultEntry", "c694c0d0121c17c95637429520214dc11581ae02"},
      {"ConsentDelegationEntry", "4439a37b5a971213f6230d4048194e702159f3ba"},
      {"ConsentInfoExtra", "01b86f1fcd322dd0e85a31d3b9a47461d0d77f82"},
      {"CorePlatformServiceEntry", "c3a2ef7253a106787aee11d24ebd98b86055e105"},
      {"CustomProperty", "4bd87fa10d138218695d073d31409452e8bed160"},
      {"DataControl", "4e4dd089c50b6e448a65bb78a94d2ecd56fd57f3"},
      {"DeepLinkGadParamsEntry", "fa7bf1946a49f90695408ec8dd7375e6174bb814"},
      {"DynamicFilterResultTimestamp", "2bf9288ad5c66c7c01c4529e509d40f56c5eea8e"},
      {"Event", "63ce2afe31cb970e5bc67c6e3fabd8b9057bcda5"},
      {"EventConfig", "aeb2d011134ec57c69fa0240bb8e3d3b31e66c96"},
      {"EventFilter", "cd2de0582974933f8f9055f0ee7f51f4a843da4c"},
      {"EventParam", "7dc6dd19496f4eedf70e1a8cbfefe446fbd59aff"},
      {"Experiment", "6cf9f3f9c297aac4fdd4facbff9d5557886b1a33"},
      {"ExperimentRequest", "704d2b7e0e17d791e4dab1a241686c5aaaad3b55"},
      {"ExperimentResponse", "b5f3977b24291103fe16a979b823052988b5a347"},
      {"Filter", "dc7c4941c45394ee93f343e5f63d186311f86568"},
      {"Flag", "eaef76459575482601d4d8c93b79cd0fa6029acd"},
      {"LimitedDataEntry", "4439a37b5a971213f6230d4048194e702159f3ba"},
      {"MarketReferrerGadParamsEntry", "4129500ebbda3de815793e0d836842188d5ad37c"},
      {"MeasurementBatch", "91b59253933956dd2a14a1536a0ed57adcba4e32"},
      {"MeasurementBundle", "198c5924b7352758bbfbe67f88f92ce17425c4a3"},
      {"MeasurementConfig", "8dfa075d8376a3ee2dcf1768df3ca63d08e2507e"},
      {"NumberFilter", "2ae54c221da23be33160a62e659ca4c0fe1695bd"},
      {"OgtActivities", "fc7115764298a42199a6e093697184869094cafe"},
      {"OgtActivity", "7e9c83469dbdb02a51f9049ad67a3aeb7d0daf82"},
      {"OnDeviceMeasurementInfo", "31ee5f661299d71610b615fe2a84e0df82b334b0"},
      {"OnDeviceMeasurementValue", "5a30d4b12ceaf7cb84deb9ca2f6d1d5b598e0f77"},
      {"Program", "ee53eef38e6d17bdbc53877ab8491b6ab5ea47e7"},
      {"PropertyFilter", "12041d41f2ce90178730fbe3184f4caa7c8bfd24"},
      {"PsmSetting", "f03c7a1f3ac4faf1301caa216089117318f8b4ad"},
      {"Region", "ea1aa8cfbccbfb800b59eb2d52dd259f2a3c7230"},
      {"ResultData", "658d2e60fd90eba7da10944b79ed53d20cf9145a"},
      {"RuntimeEntity", "06a5046a2e86f32a266f5d8f15c743c22b26eb47"},
      {"SdkResponse", "4299fb21877be23610cb86dcf3d2dbecc4f3a724"},
      {"SequenceFilterResultTimestamp", "232df76ef34f312e5a82b94aeecaa18505e03695"},
      {"Setting", "16b56c83c6d9e25b2f62de34dd729c55c0d93924"},
      {"Snapshot", "359a3d0a54e2458131bf56c9f867ddd3237d2c50"},
      {"StringFilter", "d6b1b59e6cf76c0bcc932d0cd84a7936ae48e9af"},
      {"SztmSetting", "fe3d7b23680f436a6f09565813c8bfb109e8f972"},
      {"UserAttribute", "779afe2f9466e04a605358694604bbc904f7203d"},
  };
  for (const APMPBMessageType* type : APMPBAllMessageTypes()) {
    SCOPED_TRACE(type->name);
    APMPBMessageInfo* info = type->newMessageInfo();
    fill(info, 0);
    // Digest of the bytes produced by fill(info, 0); any change to a value chosen in fill changes
    // every digest.
    const std::string digest = platform::Digest::hex(platform::Digest::sha1(wiretest::encode(info)));
    // A type missing from the map is compared with an empty string, so a new type fails until its
    // digest is added.
    EXPECT_EQ(digest, digests.count(type->name) ? digests.at(type->name) : "");
    type->freeMessageInfo(info);
  }
}

// Gives every field to a message, through the field operations, to a writer
// through its checked calls and to another through resolved fields.
struct EverySink {
  // The message receives the same fields through the field-access functions, as a reference for
  // the encoder's bytes.
  NANOMessageBase* message;
  // The writer that takes slot numbers and checks each call against the current type.
  APMPBWireWriter* writer;
  // The writer that takes Field values resolved ahead of time from a type and a slot.
  APMPBWireWriter* resolved;
  // The type of the current level. Fields are resolved against it, and a child sink carries the
  // item's type.
  const APMPBMessageType* type;
  void string(int32_t slot, const std::string& text) {
    APMPBSetString(message, slot, text);
    writer->setString(slot, text);
    const APMPBWireWriter::Field field = APMPBWireWriter::stringField(*type, slot);
    // ASSERT_TRUE in a member function returns only from this call, leaving the resolved writer
    // without this field.
    ASSERT_TRUE(field);
    resolved->putString(field, text);
  }
  void int64(int32_t slot, int64_t value) {
    APMPBSetInt64(message, slot, value);
    writer->setInt64(slot, value);
    const APMPBWireWriter::Field field = APMPBWireWriter::int64Field(*type, slot);
    ASSERT_TRUE(field);
    resolved->putInt64(field, value);
  }
  void real(int32_t slot, double value) {
    APMPBSetDouble(message, slot, value);
    writer->setDouble(slot, value);
    const APMPBWireWriter::Field field = APMPBWireWriter::doubleField(*type, slot);
    ASSERT_TRUE(field);
    resolved->putDouble(field, value);
  }
  void item(int32_t slot, const std::function<void(EverySink&)>& fill) {
    // Appends an empty item to the repeated message slot and returns a view of it for the child's
    // fields.
    std::optional<APMPBMessageView> view = APMPBAppendMessage(message, slot);
    ASSERT_TRUE(view.has_value());
    ASSERT_TRUE(writer->beginMessage(slot));
    const APMPBWireWriter::Field field = APMPBWireWriter::messageField(*type, slot);
    ASSERT_TRUE(field);
    // openMessage returns a token that closeMessage needs. The checked writer's endMessage takes
    // none, so that writer tracks its own open items.
    const size_t opened = resolved->openMessage(field);
    // &*view points into the local optional, so the child sink is valid only during fill(child).
    EverySink child{&*view, writer, resolved, field.messageType()};
    fill(child);
    // Both writers close the item after its fields are written, once the item's length is known.
    writer->endMessage();
    resolved->closeMessage(opened);
  }
};

// The writer against the encoder: the same fields given in tag order, to the
// writer (checked and resolved) and to a message through the field
// operations, give the same bytes. Items of every length class (empty, short,
// over 127 and over 16383 bytes: their length prefixes take one, two and
// three bytes), three levels deep, one chain of items twelve levels deep, and
// tags of two bytes. The whole is larger than the buffer the encoder keeps
// between encodings, so that its buffer grows in the middle of items.
TEST(APMPBWire, TheWriterWritesWhatTheEncoderWrites) {
  // Both buffers start with unrelated bytes. The equality checks below show that a writer replaces
  // the vector's contents rather than appending to them.
  std::vector<uint8_t> written(100, 0xAA);
  std::vector<uint8_t> resolvedBytes(100, 0xBB);
  auto event = APMPBEvent::initWithMessageInfo(nullptr);
  APMPBWireWriter writer(kAPMPBEvent, written);
  APMPBWireWriter resolved(kAPMPBEvent, resolvedBytes);
  EverySink sink{event.get(), &writer, &resolved, &kAPMPBEvent};
  // Lengths of 0 and 5 take a one-byte prefix, 200 takes two, and 20000 and 70000 take three.
  // 70000 also exceeds 65535.
  const size_t lengths[] = {0, 5, 200, 20000, 70000};
  for (size_t length : lengths) {
    sink.item(APMPBEventSlot::kParams, [&](EverySink& param) {
      param.string(APMPBEventParamSlot::kName, "p" + std::to_string(length));
      // For length 0 the string value is left unset rather than set to an empty string.
      if (length > 0) param.string(APMPBEventParamSlot::kStringValue, std::string(length, 'v'));
      param.int64(APMPBEventParamSlot::kIntValue, -int64_t(length));
      param.real(APMPBEventParamSlot::kDoubleValue, 0.5 * double(length));
      // Two children, each with a grandchild, put parameters three levels below the event.
      for (int child = 0; child < 2; ++child) {
        param.item(APMPBEventParamSlot::kParamValue, [&](EverySink& item) {
          item.item(APMPBEventParamSlot::kParamValue, [&](EverySink& field) {
            field.string(APMPBEventParamSlot::kName, std::string(length / 2, 'c'));
            // 1 << 62 needs a nine-byte varint.
            field.int64(APMPBEventParamSlot::kIntValue, int64_t(1) << 62);
          });
        });
      }
    });
  }
  // An item with no fields, written as a zero-length item.
  sink.item(APMPBEventSlot::kParams, [](EverySink&) {});
  // Deeper than the writer keeps at hand: items inside items, twelve levels.
  std::function<void(EverySink&, int)> chain = [&](EverySink& param, int depth) {
    param.string(APMPBEventParamSlot::kName, "level" + std::to_string(depth));
    if (depth < 12) param.item(APMPBEventParamSlot::kParamValue, [&](EverySink& item) { chain(item, depth + 1); });
  };
  sink.item(APMPBEventSlot::kParams, [&](EverySink& param) { chain(param, 1); });
  // The event's own fields come after its items and in increasing slot order, since the writers
  // refuse anything out of order.
  sink.string(APMPBEventSlot::kName, "name");
  sink.int64(APMPBEventSlot::kTimestamp, 1700000000250);
  // INT64_MIN takes the longest varint, ten bytes.
  sink.int64(APMPBEventSlot::kPreviousTimestamp, INT64_MIN);
  // finish() is true only when every item opened was closed and no call was refused.
  EXPECT_TRUE(writer.finish());
  EXPECT_TRUE(resolved.finish());
  EXPECT_EQ(std::optional<platform::Bytes>(written), event->protoBuffer());
  EXPECT_EQ(resolvedBytes, written);
  // Tags of two bytes (fields 16 and up), a repeated message among them.
  std::vector<uint8_t> bundleBytes;
  std::vector<uint8_t> bundleResolved;
  auto bundle = APMPBMeasurementBundle::initWithMessageInfo(nullptr);
  APMPBWireWriter bundleWriter(kAPMPBMeasurementBundle, bundleBytes);
  APMPBWireWriter bundleResolver(kAPMPBMeasurementBundle, bundleResolved);
  EverySink bundleSink{bundle.get(), &bundleWriter, &bundleResolver, &kAPMPBMeasurementBundle};
  // Calls follow the bundle's tag order rather than its slot order; slot 6 (tag 26) comes after
  // these fields and before the repeated message.
  bundleSink.int64(APMPBMeasurementBundleSlot::kUploadTimestamp, 4);
  bundleSink.string(APMPBMeasurementBundleSlot::kAppVersion, "1.2.3");
  bundleSink.string(APMPBMeasurementBundleSlot::kAppInstanceID, std::string(300, 'i'));
  bundleSink.int64(APMPBMeasurementBundleSlot::kPreviousBundleStartTimestamp, -26);
  bundleSink.item(APMPBMeasurementBundleSlot::kAudienceEvaluationResults, [](EverySink&) {});
  EXPECT_TRUE(bundleWriter.finish());
  EXPECT_TRUE(bundleResolver.finish());
  EXPECT_EQ(std::optional<platform::Bytes>(bundleBytes), bundle->protoBuffer());
  EXPECT_EQ(bundleResolved, bundleBytes);
  // A sub-message: its fields after the parent's earlier ones.
  std::vector<uint8_t> nested;
  APMPBWireWriter filter(kAPMPBPropertyFilter, nested);
  // After beginMessage, the checked writer resolves slots against the sub-message's type, so the
  // next call takes a Filter slot.
  ASSERT_TRUE(filter.beginMessage(APMPBPropertyFilterSlot::kFilter));
  filter.setString(APMPBFilterSlot::kParamName, "p");
  filter.endMessage();
  EXPECT_TRUE(filter.finish());
  // The reference is the same PropertyFilter built through the field operations and encoded by the
  // wrapper.
  auto reference = APMPBPropertyFilter::initWithMessageInfo(nullptr);
  auto inner = APMPBFilter::initWithMessageInfo(nullptr);
  APMPBSetString(inner.get(), APMPBFilterSlot::kParamName, "p");
  APMPBSetMessage(reference.get(), APMPBPropertyFilterSlot::kFilter, inner.get());
  EXPECT_EQ(std::optional<platform::Bytes>(nested), reference->protoBuffer());
  std::vector<uint8_t> nestedResolved;
  APMPBWireWriter resolvedFilter(kAPMPBPropertyFilter, nestedResolved);
  const size_t opened =
      resolvedFilter.openMessage(APMPBWireWriter::messageField(kAPMPBPropertyFilter, APMPBPropertyFilterSlot::kFilter));
  // A resolved field carries its own type, so the Filter field is resolved from kAPMPBFilter, not
  // from the writer's PropertyFilter.
  resolvedFilter.putString(APMPBWireWriter::stringField(kAPMPBFilter, APMPBFilterSlot::kParamName), "p");
  resolvedFilter.closeMessage(opened);
  EXPECT_TRUE(resolvedFilter.finish());
  EXPECT_EQ(nestedResolved, nested);
}

// Every string length near the encoder's copying steps, and lengths whose
// prefix takes one, two and three bytes, give the field whole (encoded, and
// through the writer's resolved fields): tag, length, the bytes in order
// (each byte different, so a misplaced move shows).
TEST(APMPBWire, StringsOfEveryShortLengthEncodeWhole) {
  std::vector<size_t> lengths;
  // Every length from 0 to 40, then the boundaries around one-, two- and three-byte length
  // prefixes (127/128 and 16383/16384).
  for (size_t length = 0; length <= 40; ++length) lengths.push_back(length);
  for (size_t length : {127, 128, 129, 16383, 16384}) lengths.push_back(length);
  for (size_t length : lengths) {
    SCOPED_TRACE(length);
    std::string text(length, '\0');
    // Index 0 gives 'a', 25 gives 'z' and 26 gives 'b'. Adding index / 26 % 5 keeps neighbouring
    // bytes different, so a shifted copy shows.
    for (size_t index = 0; index < length; ++index) text[index] = static_cast<char>('a' + index % 26 + index / 26 % 5);
    auto param = APMPBEventParam::initWithMessageInfo(nullptr);
    APMPBSetString(param.get(), APMPBEventParamSlot::kName, text);
    APMPBSetInt64(param.get(), APMPBEventParamSlot::kIntValue, 300);
    // The expected bytes are built by hand: the name's key byte, a varint length, the text, then
    // three fixed bytes for the int field holding 300 set above.
    std::vector<uint8_t> expected = {0x0a};
    appendVarint(expected, length);
    expected.insert(expected.end(), text.begin(), text.end());
    expected.insert(expected.end(), {0x18, 0xac, 0x02});
    EXPECT_EQ(param->protoBuffer(), std::optional<platform::Bytes>(expected));
    // The resolved writes, the field alone and as an item (whose length
    // prefix crosses the same steps).
    using Writer = APMPBWireWriter;
    // The same vector is reused by both writers; each replaces its contents.
    std::vector<uint8_t> written;
    Writer alone(kAPMPBEventParam, written);
    alone.putString(Writer::stringField(kAPMPBEventParam, APMPBEventParamSlot::kName), text);
    alone.putInt64(Writer::int64Field(kAPMPBEventParam, APMPBEventParamSlot::kIntValue), 300);
    EXPECT_TRUE(alone.finish());
    EXPECT_EQ(written, expected);
    // The item wraps the whole field. For example, a 127-byte text gives a field of 1 + 1 + 127 +
    // 3 = 132 bytes, whose item prefix then takes two bytes.
    std::vector<uint8_t> item = {0x0a};
    appendVarint(item, expected.size());
    item.insert(item.end(), expected.begin(), expected.end());
    // An Event writer whose item takes EventParam fields resolved from kAPMPBEventParam.
    Writer inEvent(kAPMPBEvent, written);
    const size_t opened = inEvent.openMessage(Writer::messageField(kAPMPBEvent, APMPBEventSlot::kParams));
    inEvent.putString(Writer::stringField(kAPMPBEventParam, APMPBEventParamSlot::kName), text);
    inEvent.putInt64(Writer::int64Field(kAPMPBEventParam, APMPBEventParamSlot::kIntValue), 300);
    inEvent.closeMessage(opened);
    EXPECT_TRUE(inEvent.finish());
    EXPECT_EQ(written, item);
  }
}

// A message the encoder cannot write gives nothing from either entry point,
// with the line that names the fault, wherever in the message the fault sits
// (after much of it is written); mended, it encodes whole again.
TEST(APMPBWire, AFaultAnywhereFailsTheWholeEncoding) {
  auto event = APMPBEvent::initWithMessageInfo(nullptr);
  platform::Array params;
  // Three parameters, so a change to the middle one is met only after the first is already
  // encoded.
  for (int index = 0; index < 3; ++index) {
    auto param = APMPBEventParam::initWithMessageInfo(nullptr);
    APMPBSetString(param.get(), APMPBEventParamSlot::kName, "p" + std::to_string(index));
    APMPBSetInt64(param.get(), APMPBEventParamSlot::kIntValue, index);
    params.append(APMPBObjectValue(param));
  }
  APMPBSetArray(event.get(), APMPBEventSlot::kParams, params);
  APMPBSetString(event.get(), APMPBEventSlot::kName, std::string(300, 'n'));
  // The undamaged encoding. Each case must fail, then reproduce these exact bytes once restored.
  const std::optional<platform::Bytes> whole = event->protoBuffer();
  ASSERT_TRUE(whole);
  APMPBMessageInfo* info = event->messageInfo();
  // Reaches into the bare instance: the params slot holds a repeated record with a count and an
  // item array.
  auto* items = static_cast<APMPBRepeatedField*>(info->slots[APMPBEventSlot::kParams]);
  ASSERT_EQ(items->count, 3u);
  auto* middle = static_cast<APMPBMessageInfo*>(items->items[1]);
  // A value-initialized bytes cell stands in a string slot as a string with no bytes.
  APMPBBytesCell noBytes{};
  // `slot` is the pointer to overwrite and `fault` the value put there. `line` is the expected
  // console line, or null when none is expected.
  struct Case {
    const char* name;
    void** slot;
    void* fault;
    const char* line;
  };
  const Case cases[] = {
      {"a repeated record never made", &info->slots[APMPBEventSlot::kParams], nullptr,
       "<ERROR> Event Encoder: 'params' should have been allocated"},
      {"a nested record never made", &middle->slots[APMPBEventParamSlot::kParamValue], nullptr,
       "<ERROR> EventParam Encoder: 'param_value' should have been allocated"},
      {"a string without bytes", &middle->slots[APMPBEventParamSlot::kName], &noBytes, nullptr},
      {"a missing item", &items->items[1], nullptr, nullptr},
      {"an item of another type", &items->items[1], info, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The original pointer is kept and put back below, so each case starts from the whole message.
    void* kept = *c.slot;
    *c.slot = c.fault;
    // Captures the console lines printed during this case only.
    platform::ConsoleCapture lines;
    EXPECT_EQ(event->protoBuffer(), std::nullopt);
    // `buffer` starts non-null so the next check shows that encode itself sets it to null when it
    // returns -1.
    uint8_t* buffer = whole->empty() ? nullptr : const_cast<uint8_t*>(whole->data());
    EXPECT_EQ(kAPMPBEvent.encode(info, &buffer), -1);
    EXPECT_EQ(buffer, nullptr);
    *c.slot = kept;
    std::vector<std::string> expected;
    // The line is expected twice, once from protoBuffer() and once from the direct encode call.
    if (c.line != nullptr) expected.assign(2, c.line);
    EXPECT_EQ(lines.lines(), expected);
    // Once restored, the message encodes to the same bytes as before, so a failed encoding leaves
    // nothing behind.
    EXPECT_EQ(event->protoBuffer(), whole);
  }
}

// Fields out of tag order, given twice, of another kind or outside the type
// are left out with their line; finish() then says NO, as it does for
// messages not ended or ended twice.
TEST(APMPBWire, TheWriterRefusesWhatItCannotWriteInOrder) {
  testkit::LogCapture logs;
  struct Case {
    const char* name;
    std::function<void(APMPBWireWriter&)> write;
    const char* line;
  };
  // The "field ID" in each line is the slot number; for example, kParams is slot 0 and kName is
  // slot 1.
  const std::vector<Case> cases = {
      {"out of order",
       [](APMPBWireWriter& w) {
         w.setInt64(APMPBEventSlot::kTimestamp, 1);
         w.setString(APMPBEventSlot::kName, "n");
       },
       "<Nano/Failure> Field written out of order. Message: Event, field ID: 1"},
      {"a singular field twice",
       [](APMPBWireWriter& w) {
         w.setString(APMPBEventSlot::kName, "a");
         // Writing a singular slot a second time is reported as out of order, since each call must
         // move to a later field.
         w.setString(APMPBEventSlot::kName, "b");
       },
       "<Nano/Failure> Field written out of order. Message: Event, field ID: 1"},
      {"items after a later field",
       [](APMPBWireWriter& w) {
         w.setString(APMPBEventSlot::kName, "n");
         // endMessage is called only if beginMessage succeeded, so only the ordering refusal is
         // tested.
         if (w.beginMessage(APMPBEventSlot::kParams)) w.endMessage();
       },
       "<Nano/Failure> Field written out of order. Message: Event, field ID: 0"},
      {"another kind", [](APMPBWireWriter& w) { w.setDouble(APMPBEventSlot::kName, 1); },
       "<Nano/Failure> Field type isn't a scalar DOUBLE. Message: Event, field ID: 1"},
      {"not a message", [](APMPBWireWriter& w) { EXPECT_FALSE(w.beginMessage(APMPBEventSlot::kName)); },
       "<Nano/Failure> Field type isn't a MESSAGE. Message: Event, field ID: 1"},
      {"outside the type", [](APMPBWireWriter& w) { w.setInt64(9, 1); },
       "<Nano/Failure> Field type isn't a scalar INT64. Message: Event, field ID: 9"},
      {"not ended", [](APMPBWireWriter& w) { EXPECT_TRUE(w.beginMessage(APMPBEventSlot::kParams)); }, nullptr},
      {"ended twice", [](APMPBWireWriter& w) { w.endMessage(); }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes;
    APMPBWireWriter writer(kAPMPBEvent, bytes);
    c.write(writer);
    // A refused call leaves its field out but is remembered, so finish() fails in every case.
    EXPECT_FALSE(writer.finish());
    EXPECT_EQ(logs.texts(), c.line ? std::vector<std::string>{c.line} : std::vector<std::string>{});
    // Clearing the captured logs keeps each case's check to its own lines.
    logs.clear();
  }
}

// A field resolves where the checked call of its kind would write it, and
// only there (quietly: nothing is written yet).
TEST(APMPBWire, FieldsResolveOnlyWhereTheCheckedCallsWrite) {
  testkit::LogCapture logs;
  using Writer = APMPBWireWriter;
  struct Case {
    const char* name;
    Writer::Field field;
    bool resolves;
  };
  const Case cases[] = {
      {"a string", Writer::stringField(kAPMPBEvent, APMPBEventSlot::kName), true},
      {"an int64", Writer::int64Field(kAPMPBEvent, APMPBEventSlot::kTimestamp), true},
      {"a double", Writer::doubleField(kAPMPBEventParam, APMPBEventParamSlot::kDoubleValue), true},
      {"repeated messages", Writer::messageField(kAPMPBEvent, APMPBEventSlot::kParams), true},
      {"a singular message", Writer::messageField(kAPMPBPropertyFilter, APMPBPropertyFilterSlot::kFilter), true},
      {"an int64 as a string", Writer::stringField(kAPMPBEvent, APMPBEventSlot::kTimestamp), false},
      {"a string as a double", Writer::doubleField(kAPMPBEvent, APMPBEventSlot::kName), false},
      {"a string as a message", Writer::messageField(kAPMPBEvent, APMPBEventSlot::kName), false},
      {"messages as an int64", Writer::int64Field(kAPMPBEvent, APMPBEventSlot::kParams), false},
      {"a float as a double", Writer::doubleField(kAPMPBEventParam, APMPBEventParamSlot::kField4), false},
      {"repeated scalars", Writer::int64Field(kAPMPBMeasurementBundle, APMPBMeasurementBundleSlot::kExperimentIDs),
       false},
      {"outside the type", Writer::int64Field(kAPMPBEvent, 9), false},
      {"a negative slot", Writer::stringField(kAPMPBEvent, -1), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(bool(c.field), c.resolves);
  }
  // A resolved message field carries the item type, which the writer uses for the item's fields.
  EXPECT_EQ(Writer::messageField(kAPMPBEvent, APMPBEventSlot::kParams).messageType(), &kAPMPBEventParam);
  // Resolving is silent even when it fails, unlike the checked calls.
  EXPECT_TRUE(logs.texts().empty());
}

class APMPBDecode : public ::testing::Test {
 protected:
  // Captures console output for the whole of each test in this fixture, so the tests can require
  // an exact set of lines.
  platform::ConsoleCapture console;
};

TEST_F(APMPBDecode, FirstOccurrenceOfAStringWinsAndEmptyStringsArePresent) {
  struct Case {
    const char* hex;
    std::optional<std::string> name;
  };
  // Each input is read back as the event's name. Of repeated name fields the first is kept, even
  // when it is empty; no input leaves the name absent.
  const std::vector<Case> cases = {
      {"120161120162", "a"},
      {"1200", ""},
      {"1200120162", ""},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    auto event = APMPBEvent::initWithBuffer(fromHex(c.hex));
    ASSERT_NE(event, nullptr);
    // An empty string counts as present.
    EXPECT_EQ(APMPBHasField(event.get(), APMPBEventSlot::kName), c.name.has_value());
    EXPECT_EQ(APMPBGetString(event.get(), APMPBEventSlot::kName), c.name);
    // With no items, the params array is empty rather than absent.
    EXPECT_EQ(APMPBGetArray(event.get(), APMPBEventSlot::kParams)->size(), 0u);
  }
  // An empty string encodes as its tag and a zero length.
  EXPECT_EQ(hexOf(*APMPBEvent::initWithBuffer(fromHex("1200120162"))), "1200");
  EXPECT_TRUE(console.lines().empty());
}

TEST_F(APMPBDecode, StringsUpToOneMebibyte) {
  // 1048576 bytes is accepted and one byte more is refused, so the limit is inclusive.
  for (size_t length : {size_t(1048576), size_t(1048577)}) {
    SCOPED_TRACE(length);
    std::vector<uint8_t> bytes;
    // Field 2 is read back below as kName; resize fills the body with 'x'.
    appendLengthPrefix(bytes, 2, length);
    bytes.resize(bytes.size() + length, 'x');
    auto event = APMPBEvent::initWithBuffer(bytes);
    if (length == 1048576) {
      ASSERT_NE(event, nullptr);
      EXPECT_EQ(APMPBGetString(event.get(), APMPBEventSlot::kName)->size(), length);
    } else {
      EXPECT_EQ(event, nullptr);
    }
  }
  // Only the oversized case prints. Its single expected entry holds the size message followed
  // directly by the decoder's error, with no separator.
  EXPECT_EQ(console.lines(), std::vector<std::string>{"Unable to process proto stream. Buffer is too big. 1048577 > "
                                                      "1048576<ERROR> Event decoder failed: callback failed"});
}

TEST_F(APMPBDecode, ACorruptItemFailsTheWholeBatch) {
  std::vector<uint8_t> batch;
  for (int bundle = 0; bundle < 5; ++bundle) {
    // Bundle 4 ends inside its second field.
    const std::vector<uint8_t> body = bundle == 3 ? fromHex("080120") : fromHex("0801");
    // Each bundle is an item of the batch's field 1.
    appendLengthPrefix(batch, 1, body.size());
    batch.insert(batch.end(), body.begin(), body.end());
  }
  // The batch is refused as a whole; the four intact bundles are not kept.
  EXPECT_EQ(APMPBMeasurementBatch::initWithBuffer(batch), nullptr);
  // The lines run from the innermost decoder outward.
  EXPECT_EQ(console.lines(),
            (std::vector<std::string>{
                "<ERROR> MeasurementBundle decoder failed: end-of-stream",
                "<ERROR> MeasurementBundle decoder failed: Unable to decode repeated MeasurementBundle",
                "<ERROR> MeasurementBatch decoder failed: callback failed",
            }));
}

// A message whose field `tag` holds one item, which holds one in the same
// field, `levels` items deep.
std::vector<uint8_t> nestedItems(uint32_t tag, size_t levels) {
  std::vector<size_t> lengths(levels + 1, 0);  // lengths[k]: the body of the item k levels above the deepest
  // Lengths are built from the deepest level up: the innermost item is empty, and each level's
  // body is its child's prefix plus the child's body.
  for (size_t level = 1; level <= levels; ++level) {
    std::vector<uint8_t> prefix;
    appendLengthPrefix(prefix, tag, lengths[level - 1]);
    lengths[level] = prefix.size() + lengths[level - 1];
  }
  std::vector<uint8_t> bytes;
  bytes.reserve(lengths[levels]);
  // Writing only the prefixes, outermost first, gives the full nesting, since each body consists
  // of the prefixes below it. With `levels` of 0 the result is empty.
  for (size_t level = levels; level >= 1; --level) appendLengthPrefix(bytes, tag, lengths[level - 1]);
  return bytes;
}

// A field of the wire form: a length-delimited one, or a varint.
std::vector<uint8_t> field(uint32_t tag, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> bytes;
  appendLengthPrefix(bytes, tag, body.size());
  bytes.insert(bytes.end(), body.begin(), body.end());
  return bytes;
}
std::vector<uint8_t> field(uint32_t tag, const std::string& text) {
  return field(tag, std::vector<uint8_t>(text.begin(), text.end()));
}
// The key is the tag shifted left by 3, with wire type 0 (varint) in the low bits.
std::vector<uint8_t> varintField(uint32_t tag, uint64_t value) {
  std::vector<uint8_t> bytes;
  appendVarint(bytes, uint64_t(tag) << 3);
  appendVarint(bytes, value);
  return bytes;
}
std::vector<uint8_t>& operator+=(std::vector<uint8_t>& left, const std::vector<uint8_t>& right) {
  left.insert(left.end(), right.begin(), right.end());
  return left;
}
// `left` is taken by value, so a sum builds a new vector without changing either operand.
std::vector<uint8_t> operator+(std::vector<uint8_t> left, const std::vector<uint8_t>& right) { return left += right; }

// Program trees nest as deep as the script runtime evaluates them, inside a
// configuration too; every other message stays within 64 levels, and no
// depth of input exhausts the stack.
TEST_F(APMPBDecode, NestingIsBoundedAndProgramTreesGoAsDeepAsTheRuntime) {
  struct Case {
    const char* name;
    const APMPBMessageType& type;
    std::vector<uint8_t> bytes;
    const char* line;  // the first line of a refusal, or NULL
  };
  // A configuration whose program's first instruction nests 1,000 levels.
  const std::vector<uint8_t> deepProgram = field(2, "app") + field(9, field(1, nestedItems(2, 1000)));
  const std::vector<Case> cases = {
      {"program tree at the limit", kAPMPBRuntimeEntity, nestedItems(2, kAPMPBMaxProgramDecodeDepth), nullptr},
      {"program tree in a configuration", kAPMPBMeasurementConfig, deepProgram, nullptr},
      {"program tree past the limit", kAPMPBRuntimeEntity, nestedItems(2, kAPMPBMaxProgramDecodeDepth + 1),
       "<ERROR> RuntimeEntity decoder failed: Nesting deeper than 1024 levels"},
      {"program tree far past the limit", kAPMPBRuntimeEntity, nestedItems(2, 100000),
       "<ERROR> RuntimeEntity decoder failed: Nesting deeper than 1024 levels"},
      {"parameter lists at the limit", kAPMPBEventParam, nestedItems(6, 64), nullptr},
      {"parameter lists past the limit", kAPMPBEventParam, nestedItems(6, 65),
       "<ERROR> EventParam decoder failed: Nesting deeper than 64 levels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::ConsoleCapture lines;
    APMPBMessageInfo* info = c.type.newMessageInfo();
    const bool decoded = c.type.decode(c.bytes.data(), c.bytes.size(), info);
    // An accepted input must also re-encode and copy to exactly the input bytes, printing nothing.
    if (c.line == nullptr) {
      EXPECT_TRUE(decoded);
      bool ok = false;
      EXPECT_EQ(wiretest::encode(info, &ok), c.bytes);
      EXPECT_TRUE(ok);
      APMPBMessageInfo* copy = nullptr;
      EXPECT_TRUE(c.type.copyMessageInfo(&copy, info));
      EXPECT_EQ(wiretest::encode(copy), c.bytes);
      c.type.freeMessageInfo(copy);
      EXPECT_TRUE(lines.lines().empty());
    } else {
      EXPECT_FALSE(decoded);
      ASSERT_FALSE(lines.lines().empty());
      // Only the first line is checked, because outer decoders may add their own lines after it.
      EXPECT_EQ(lines.lines().front(), c.line);
    }
    c.type.freeMessageInfo(info);
  }
}

// A configuration of `audiences` audiences of `filters` event filters on
// "e", each filter with a regular-expression condition on "p" or bare.
std::vector<uint8_t> audienceConfiguration(int audiences, int filters, bool withCondition) {
  // One condition, built once and appended to each filter when asked for.
  const std::vector<uint8_t> condition = field(3, field(1, varintField(1, 1) + field(2, "(a+)+$")) + field(4, "p"));
  std::vector<uint8_t> bytes = field(2, "app");
  for (int audience = 0; audience < audiences; ++audience) {
    std::vector<uint8_t> body = varintField(1, audience);
    for (int filter = 0; filter < filters; ++filter) {
      std::vector<uint8_t> eventFilter = varintField(1, filter) + field(2, "e");
      if (withCondition) eventFilter += condition;
      // Each filter is an item of field 3 of its audience, and each audience is an item of field 6
      // of the configuration.
      body += field(3, eventFilter);
    }
    bytes += field(6, body);
  }
  return bytes;
}

// Two input bytes can ask for a whole record (an empty item) or a cell (a
// one-byte varint item): the work of one decode is bounded in total, with
// room for real messages far larger than any the system makes.
TEST_F(APMPBDecode, TheWorkOfOneDecodeIsBounded) {
  auto repeated = [](const char* itemHex, size_t count) {
    const std::vector<uint8_t> item = fromHex(itemHex);
    std::vector<uint8_t> bytes;
    bytes.reserve(item.size() * count);
    for (size_t index = 0; index < count; ++index) bytes.insert(bytes.end(), item.begin(), item.end());
    return bytes;
  };
  struct Case {
    const char* name;
    const APMPBMessageType& type;
    std::vector<uint8_t> bytes;
    const char* line;
  };
  // The decoded-size limit is 29360128 bytes, that is 28 × 1048576. For example, 200000 empty
  // bundles are only 400000 input bytes yet exceed it, so each empty record counts for more than
  // 146 bytes on average.
  const std::vector<Case> cases = {
      {"empty bundles", kAPMPBMeasurementBatch, repeated("0a00", 200000),
       "<ERROR> MeasurementBatch decoder failed: Decoded size over 29360128 bytes"},
      {"empty parameters", kAPMPBEvent, repeated("0a00", 300000),
       "<ERROR> Event decoder failed: Decoded size over 29360128 bytes"},
      {"one-byte varints", kAPMPBResultData, repeated("0801", 1500000),
       "<ERROR> ResultData decoder failed: Decoded size over 29360128 bytes"},
      {"short strings", kAPMPBStringFilter, repeated("2200", 1500000),
       "<ERROR> StringFilter decoder failed: Decoded size over 29360128 bytes"},
      {"empty audiences", kAPMPBMeasurementConfig, repeated("3200", 2500000),
       "<ERROR> MeasurementConfig decoder failed: Decoded size over 29360128 bytes"},
      {"more input than any message", kAPMPBEvent, std::vector<uint8_t>(kAPMPBMaxDecodeInput + 1),
       "<ERROR> Event decoder failed: Input too big. 33554433 > 33554432"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::ConsoleCapture lines;
    APMPBMessageInfo* info = c.type.newMessageInfo();
    EXPECT_FALSE(c.type.decode(c.bytes.data(), c.bytes.size(), info));
    // The instance is freed even after a failed decode.
    c.type.freeMessageInfo(info);
    ASSERT_FALSE(lines.lines().empty());
    EXPECT_EQ(lines.lines().front(), c.line);
  }

  // The largest configurations the settings allow decode whole (the records
  // made ahead for absent sub-messages are not counted as kept), and so do
  // those their checks refuse afterwards: more audiences than allowed, an
  // audience with far too many filters.
  struct Whole {
    const char* name;
    std::vector<uint8_t> bytes;
    size_t audiences;
  };
  const std::vector<Whole> wholes = {
      {"500 audiences of 100 filters", audienceConfiguration(500, 100, false), 500},
      {"500 audiences of 100 filters with a condition each", audienceConfiguration(500, 100, true), 500},
      {"1,000 audiences of 100 filters", audienceConfiguration(1000, 100, false), 1000},
      {"one audience of 100,000 filters", audienceConfiguration(1, 100000, false), 1},
  };
  for (const Whole& c : wholes) {
    SCOPED_TRACE(c.name);
    auto config = APMPBMeasurementConfig::initWithBuffer(c.bytes);
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(APMPBGetMessageViews(config.get(), APMPBMeasurementConfigSlot::kAudiences).size(), c.audiences);
    // Each accepted configuration re-encodes to exactly its input.
    EXPECT_EQ(config->protoBuffer(), std::optional<platform::Bytes>(c.bytes));
  }

  // A bundle of a thousand events of 25 parameters each decodes whole.
  std::vector<uint8_t> big;
  // The bundle is built through the checked writer. Within each event, parameters come before the
  // name and timestamp, in slot order.
  APMPBWireWriter writer(kAPMPBMeasurementBundle, big);
  for (int index = 0; index < 1000; ++index) {
    ASSERT_TRUE(writer.beginMessage(APMPBMeasurementBundleSlot::kEvents));
    for (int parameter = 0; parameter < 25; ++parameter) {
      ASSERT_TRUE(writer.beginMessage(APMPBEventSlot::kParams));
      writer.setString(APMPBEventParamSlot::kName, "parameter_" + std::to_string(parameter));
      writer.setString(APMPBEventParamSlot::kStringValue, "value " + std::to_string(index));
      writer.endMessage();
    }
    writer.setString(APMPBEventSlot::kName, "event_" + std::to_string(index % 20));
    writer.setInt64(APMPBEventSlot::kTimestamp, 1700000000000 + index);
    writer.endMessage();
  }
  ASSERT_TRUE(writer.finish());
  // 25000 parameters in all must decode within the work limit.
  auto bundle = APMPBMeasurementBundle::initWithBuffer(big);
  ASSERT_NE(bundle, nullptr);
  EXPECT_EQ(APMPBGetArray(bundle.get(), APMPBMeasurementBundleSlot::kEvents)->size(), 1000u);
  EXPECT_EQ(bundle->protoBuffer(), std::optional<platform::Bytes>(big));
}

TEST_F(APMPBDecode, NothingIsTruncatedBySixteenBitSizes) {
  auto event = APMPBEvent::initWithMessageInfo(nullptr);
  // 70000 exceeds 65535, both as the string's length and, below, as the item count.
  const std::string name(70000, 'n');
  APMPBSetString(event.get(), APMPBEventSlot::kName, name);
  platform::Array params;
  for (int index = 0; index < 70000; ++index) {
    auto param = APMPBEventParam::initWithMessageInfo(nullptr);
    APMPBSetInt64(param.get(), APMPBEventParamSlot::kIntValue, index);
    params.append(APMPBObjectValue(param));
  }
  APMPBSetArray(event.get(), APMPBEventSlot::kParams, params);
  auto back = APMPBEvent::initWithBuffer(*event->protoBuffer());
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(APMPBGetString(back.get(), APMPBEventSlot::kName), name);
  // The typed getter returns the items as APMPBEventParam wrappers.
  std::optional<platform::Array> items = APMPBGetArray<APMPBEventParam>(back.get(), APMPBEventSlot::kParams);
  ASSERT_EQ(items->size(), 70000u);
  // The last item keeps its value, so no item was dropped or reordered.
  EXPECT_EQ(APMPBGetInt64(APMPBObjectFromValue((*items)[69999]).get(), APMPBEventParamSlot::kIntValue), 69999);

  auto bundle = APMPBMeasurementBundle::initWithMessageInfo(nullptr);
  platform::Array ids;
  // 70000 unsigned ids, 0 through 69999, in a repeated scalar slot.
  for (uint32_t index = 0; index < 70000; ++index) ids.append(index);
  APMPBSetArray(bundle.get(), APMPBMeasurementBundleSlot::kExperimentIDs, ids);
  auto bundleBack = APMPBMeasurementBundle::initWithBuffer(*bundle->protoBuffer());
  EXPECT_EQ(APMPBGetArray(bundleBack.get(), APMPBMeasurementBundleSlot::kExperimentIDs)->size(), 70000u);
}

TEST_F(APMPBDecode, ScalarEdges) {
  // An enum above 2^32-1 fails; the largest fits.
  EXPECT_EQ(APMPBMeasurementBatch::initWithBuffer(fromHex("488080808010")), nullptr);
  EXPECT_EQ(console.lines(), std::vector<std::string>{"<ERROR> MeasurementBatch decoder failed: integer too large"});
  // The largest enum value reads back through the int32 getter as -1.
  auto batch = APMPBMeasurementBatch::initWithBuffer(fromHex("48ffffffff0f"));
  EXPECT_EQ(APMPBGetInt32(batch.get(), APMPBMeasurementBatchSlot::kField9), -1);
  // A negative int32 in ten bytes.
  auto event = APMPBEvent::initWithBuffer(fromHex("28feffffffffffffffff01"));
  EXPECT_EQ(APMPBGetInt32(event.get(), APMPBEventSlot::kField5), -2);
  // Packed repeated varints are read too.
  auto bundle = APMPBMeasurementBundle::initWithBuffer(fromHex("ea02040102ff01"));
  // A packed run is read into the same repeated slot as unpacked items.
  EXPECT_EQ(platform::Value(*APMPBGetArray(bundle.get(), APMPBMeasurementBundleSlot::kExperimentIDs)),
            platform::Value::array({1u, 2u, 255u}));
  // An absent sub-message stays absent.
  auto result = APMPBAudienceLeafFilterResult::initWithBuffer(fromHex("0801"));
  EXPECT_FALSE(APMPBHasField(result.get(), APMPBAudienceLeafFilterResultSlot::kCurrentData));
  // Re-encoding writes no empty sub-message for the absent field.
  EXPECT_EQ(result->protoBuffer(), std::optional<platform::Bytes>(fromHex("0801")));
  // Bytes that are no encoding.
  EXPECT_EQ(APMPBEvent::initWithBuffer(fromHex("0a05")), nullptr);
  // A single byte that does not form a complete field is refused as well.
  EXPECT_EQ(APMPBEvent::initWithBuffer(fromHex("ff")), nullptr);
}

}  // namespace
