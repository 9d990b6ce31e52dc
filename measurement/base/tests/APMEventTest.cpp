// The measurement event: construction rules, flags, screen parameters, the
// wire form both ways and the editable form.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "measurement/base/APMEvent.h"
#include "measurement/base/APMValue.h"
#include "measurement/base/tests/MeasurementTestEnvironment.h"
#include "measurement/messages/APMPBFieldAccess.h"
#include "platform/crypto/Digest.h"

namespace {

using measurementtest::MeasurementTestEnvironment;
using platform::Dictionary;
using platform::Value;

// Converts a raw value to its typed APMValue and back to object form, so the test can pass an
// already typed value, as with "_sc" in the screen parameters.
Value typed(Value raw) { return APMValue::toObject(APMValue::valueFromObject(raw, true)); }
std::optional<int64_t> int64Of(const Dictionary& parameters, const char* key) {
  APMValuePtr value = APMValue::fromObject(parameters.get(key));
  // Yields a number only for an int64 value; a missing key or a value of another kind gives
  // nullopt, which fails an EXPECT_EQ against a number.
  return value && value->isInt64() ? std::optional<int64_t>(value->int64Value()) : std::nullopt;
}
std::optional<std::string> stringOf(const Dictionary& parameters, const char* key) {
  APMValuePtr value = APMValue::fromObject(parameters.get(key));
  // Same rule for text: only a string-kind value is returned.
  return value && value->isString() ? value->stringValue() : std::nullopt;
}

// Bytes are compared as hex text so that a mismatch prints readably.
std::string hex(const platform::Bytes& bytes) { return platform::Digest::hex(bytes); }

platform::Bytes unhex(const std::string& text) {
  platform::Bytes bytes;
  // Reads two characters at a time as one base-16 byte. An odd trailing character is ignored
  // because the loop needs index + 1 < size, and a pair that is not hex makes std::stoi throw.
  for (size_t index = 0; index + 1 < text.size(); index += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoi(text.substr(index, 2), nullptr, 16)));
  }
  return bytes;
}

TEST(APMEvent, OriginsAndNames) {
  MeasurementTestEnvironment env;
  struct Case {
    const char* origin;
    bool isPublic;
    const char* name;
    bool made;
  };
  // Public events refuse names starting with "_" ("_vs") and "first_open", which a non-public
  // event may use. A name starting with a digit or containing a space is refused, and so are the
  // empty origin and the "a-b" origins, with or without "+ztm".
  const Case cases[] = {
      {"app", true, "level_up", true},      {"app+ztm", true, "level_up", true}, {"a-b", true, "level_up", false},
      {"a-b+ztm", true, "level_up", false}, {"", true, "level_up", false},       {"auto", false, "_vs", true},
      {"app", true, "_vs", false},          {"app", true, "screen_view", true},  {"app", true, "first_open", false},
      {"app", false, "first_open", true},   {"app", true, "1x", false},          {"app", false, "a b", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.origin) + " " + c.name);
    std::shared_ptr<APMEvent> event = APMEvent::initWithOrigin(c.origin, c.isPublic, c.name, 10, 0, {});
    EXPECT_EQ(event != nullptr, c.made);
    if (event) {
      // Every event that is made carries its origin under "_o".
      EXPECT_EQ(stringOf(event->parameters(), "_o"), c.origin);
    }
  }
}

TEST(APMEvent, ValueRuleOfPurchasesAndTheConversionFlag) {
  MeasurementTestEnvironment env;
  const Dictionary raw{{"_c", int64_t(1)}};
  auto app = APMEvent::initWithOrigin("app", false, "in_app_purchase", 10, 0, raw);
  ASSERT_NE(app, nullptr);
  EXPECT_FALSE(app->isConversion());
  // For origin "app", the raw "_c" on an in_app_purchase is dropped and noted as "_err" 18 with
  // "_ev" "value"; from "auto" it is kept.
  EXPECT_EQ(int64Of(app->parameters(), "_err"), 18);
  EXPECT_EQ(stringOf(app->parameters(), "_ev"), "value");

  auto automatic = APMEvent::initWithOrigin("auto", false, "in_app_purchase", 10, 0, raw);
  EXPECT_TRUE(automatic->isConversion());
  // A public event never keeps a raw "_c".
  EXPECT_FALSE(APMEvent::initWithOrigin("app", true, "in_app_purchase", 10, 0, raw)->isConversion());

  automatic->setConversion(false);
  EXPECT_FALSE(automatic->isConversion());
  // Clearing the flag on the automatic event records "_err" 10, and setting it again removes that
  // "_err".
  EXPECT_EQ(int64Of(automatic->parameters(), "_err"), 10);
  automatic->setConversion(true);
  EXPECT_TRUE(automatic->isConversion());
  EXPECT_FALSE(automatic->parameters().contains("_err"));

  // A conversion with a value needs a currency.
  auto purchase = APMEvent::initWithOrigin("app", false, "purchase", 10, 0,
                                           {{"_c", int64_t(1)}, {"value", 9.99}, {"currency", "us"}});
  // With currency "us" the value parameter is removed, "_err" becomes 19, and the event is not a
  // conversion.
  EXPECT_FALSE(purchase->isConversion());
  EXPECT_FALSE(purchase->parameters().contains("value"));
  EXPECT_EQ(int64Of(purchase->parameters(), "_err"), 19);
}

TEST(APMEvent, FlagsAndScreenParameters) {
  MeasurementTestEnvironment env;
  auto event = APMEvent::initWithOrigin("auto", false, "_vs", 10, 0, {{"_r", "yes"}});
  // A "_r" given as the text "yes" does not make the event realtime.
  EXPECT_FALSE(event->isRealtime());
  event->setRealtime(true);
  event->setDebug(true);
  EXPECT_TRUE(event->isRealtime());
  EXPECT_TRUE(event->isDebug());
  event->setDebug(false);
  EXPECT_FALSE(event->parameters().contains("_dbg"));

  // The set is refused when "_si" is text rather than an integer, and when "_si" is missing.
  EXPECT_FALSE(event->addScreenParameters({{"_si", "12"}, {"_sn", "Home"}}));
  EXPECT_FALSE(event->addScreenParameters({{"_sn", "Home"}}));
  // Accepted with an integer "_si"; a value that is already typed, such as "_sc", is accepted as
  // well.
  EXPECT_TRUE(event->addScreenParameters({{"_si", int64_t(12)}, {"_sn", "Home"}, {"_sc", typed(Value("Main"))}}));
  EXPECT_EQ(int64Of(event->parameters(), "_si"), 12);
  EXPECT_EQ(stringOf(event->parameters(), "_sn"), "Home");
  EXPECT_EQ(stringOf(event->parameters(), "_sc"), "Main");
  // Once screen parameters are present, a second set is refused and the first ones stay.
  EXPECT_FALSE(event->addScreenParameters({{"_si", int64_t(13)}}));
  EXPECT_EQ(APMExtractScreenParameters(event->parameters()).size(), 3u);

  // Copies re-validate.
  auto copy = event->copyWithParameters({{"ok", int64_t(1)}, {"a b", int64_t(2)}});
  EXPECT_TRUE(copy->parameters().contains("ok"));
  EXPECT_FALSE(copy->parameters().contains("a b"));
  EXPECT_EQ(int64Of(copy->parameters(), "_err"), 3);
  // Only the previous timestamp changes in this copy, to 4.
  EXPECT_EQ(copy->copyWithPreviousTimestamp(4)->previousTimestamp(), 4);

  // "extra" is added, but "_o" keeps the origin "auto" rather than taking the applied "other".
  event->applyParameters({{"extra", "x"}, {"_o", "other"}}, false);
  EXPECT_EQ(stringOf(event->parameters(), "extra"), "x");
  EXPECT_EQ(stringOf(event->parameters(), "_o"), "auto");
}

// A just-made event's parameters validate to themselves: its copy without
// validating them again is the copy that validates them, whatever the
// validation dropped, trimmed, converted or noted; and it is a copy (its
// parameters change apart from the event's).
TEST(APMEvent, CopyOfValidatedIsTheValidatingCopy) {
  MeasurementTestEnvironment env;
  const std::string longText(150, 'x');
  struct Case {
    const char* origin;
    bool isPublic;
    const char* name;
    Dictionary parameters;
  };
  Dictionary many;
  for (int index = 0; index < 40; ++index) many.set("p" + std::to_string(index), int64_t(index));
  // The cases cover a space in a name, a 150-character text, 40 parameters, a purchase with a
  // currency of "us", an error event that already carries "_err" and "_ev", a list holding a
  // non-dictionary element, and an empty dictionary.
  const Case cases[] = {
      {"app", true, "bench_event", {{"button", "download"}, {"quality", int64_t(720)}}},
      {"app", true, "level_up", {{"ok", 1.5}, {"a b", int64_t(2)}, {"_r", int64_t(1)}, {"long", longText}}},
      {"app", true, "level_up", many},
      {"app", false, "purchase", {{"_c", int64_t(1)}, {"value", 9.99}, {"currency", "us"}}},
      {"app", false, "in_app_purchase", {{"_c", int64_t(1)}}},
      {"auto", false, "_err", {{"_err", int64_t(4)}, {"_ev", longText}, {"a b", int64_t(1)}}},
      {"auto", false, "_err", {{"a b", int64_t(1)}, {"_ev", longText}}},
      {"app",
       false,
       "purchase",
       {{"items", Value::array({Value::dict({{"item_id", "a"}}), Value("not an item")})}, {"n", int64_t(3)}}},
      {"app", true, "level_up", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<APMEvent> event = APMEvent::initWithOrigin(c.origin, c.isPublic, c.name, 10, 0, c.parameters);
    ASSERT_NE(event, nullptr);
    // copy() validates the parameters again; copyOfValidated() reuses them, and the two are
    // compared below.
    std::shared_ptr<APMEvent> validating = event->copy();
    std::shared_ptr<APMEvent> copy = event->copyOfValidated();
    ASSERT_NE(copy, nullptr);
    // Keys and encoded bytes, name included, are both compared, so any drop, trim, conversion or
    // added "_err" that differs would show.
    EXPECT_EQ(copy->parameters().keys(), validating->parameters().keys());
    platform::Bytes ours;
    platform::Bytes theirs;
    ASSERT_TRUE(copy->encodeProtoEvent(ours, true));
    ASSERT_TRUE(validating->encodeProtoEvent(theirs, true));
    EXPECT_EQ(hex(ours), hex(theirs));
    EXPECT_EQ(copy->origin(), c.origin);
    EXPECT_EQ(copy->timestamp(), 10);
    copy->setRealtime(true);
    // Turning realtime on in the copy must not reach the event, which proves the copy's parameters
    // are its own.
    EXPECT_FALSE(event->isRealtime());
  }
}

// The copy for listeners and the event it was made from share their
// parameters only until one of them changes: every change, on either side,
// leaves the other as it was.
TEST(APMEvent, ACopyOfValidatedAndItsEventChangeApart) {
  MeasurementTestEnvironment env;
  struct Change {
    const char* name;
    bool flagged;  // the event starts with "_r", "_c" and "_dbg"
    std::function<void(APMEvent&)> apply;
  };
  const Change changes[] = {
      {"realtime on", false, [](APMEvent& e) { e.setRealtime(true); }},
      {"realtime off", true, [](APMEvent& e) { e.setRealtime(false); }},
      {"conversion on", false, [](APMEvent& e) { e.setConversion(true); }},
      {"conversion off", true, [](APMEvent& e) { e.setConversion(false); }},
      {"debug on", false, [](APMEvent& e) { e.setDebug(true); }},
      {"debug off", true, [](APMEvent& e) { e.setDebug(false); }},
      {"applied parameters", false,
       [](APMEvent& e) {
         e.applyParameters(Dictionary{{"plan", "pro"}}, true);
       }},
      {"screen parameters", false,
       [](APMEvent& e) {
         e.addScreenParameters(Dictionary{{"_si", 7}, {"_sc", "Home"}});
       }},
  };
  const Dictionary plain{{"value", 9.99}, {"currency", "USD"}};
  // The flagged start already holds "_r", "_c" and "_dbg", so each "off" change has something to
  // remove.
  const Dictionary flagged{{"value", 9.99}, {"currency", "USD"}, {"_r", 1}, {"_c", 1}, {"_dbg", 1}};
  for (const Change& change : changes) {
    for (const bool onTheCopy : {false, true}) {
      SCOPED_TRACE(std::string(change.name) + (onTheCopy ? " on the copy" : " on the event"));
      std::shared_ptr<APMEvent> event =
          APMEvent::initWithOrigin("app", false, "purchase", 10, 0, change.flagged ? flagged : plain);
      ASSERT_NE(event, nullptr);
      std::shared_ptr<APMEvent> copy = event->copyOfValidated();
      // One side takes the change while the other is checked, so each change is tried on the event
      // and on the copy.
      APMEvent& changed = onTheCopy ? *copy : *event;
      const APMEvent& kept = onTheCopy ? *event : *copy;
      platform::Bytes before;
      ASSERT_TRUE(kept.encodeProtoEvent(before, true));
      change.apply(changed);
      platform::Bytes after;
      ASSERT_TRUE(kept.encodeProtoEvent(after, true));
      // The kept side encodes to the same bytes as before the change.
      EXPECT_EQ(hex(after), hex(before));
      platform::Bytes changedBytes;
      ASSERT_TRUE(changed.encodeProtoEvent(changedBytes, true));
      // The changed side's bytes differ, proving the change took effect and the equal bytes above
      // are not vacuous.
      EXPECT_NE(hex(changedBytes), hex(before));
    }
  }
}

TEST(APMEvent, WireFormBothWays) {
  MeasurementTestEnvironment env;
  auto event = APMEvent::initWithOrigin("app", false, "_vs", 1.5, 0, {});
  EXPECT_EQ(hex(*event->protoEvent()->protoBuffer()), "0a090a025f6f120361707012035f767318dc0b");

  auto back =
      APMEvent::initWithEventProto(APMPBEvent::initWithBuffer(unhex("0a090a025f6f120361707012035f767318dc0b")).get());
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->origin(), "app");
  EXPECT_EQ(back->name(), "_vs");
  // The timestamp of 1.5 seconds reads back exactly.
  EXPECT_EQ(back->timestamp(), 1.5);
  EXPECT_EQ(back->previousTimestamp(), 0);

  // Items nest as unnamed messages; reading back drops them with 15002.
  auto purchase = APMEvent::initWithOrigin(
      "app", false, "purchase", 2, 1,
      {{"items", Value::array({Value::dict({{"item_id", "a"}}), Value::dict({{"item_id", "b"}})})}, {"n", int64_t(3)}});
  std::shared_ptr<APMPBEvent> proto = purchase->protoEvent();
  // A previous timestamp of 1 second is stored as 1000, so the message holds milliseconds.
  EXPECT_EQ(APMPBGetInt64(proto.get(), APMPBEventSlot::kPreviousTimestamp), 1000);
  std::optional<platform::Array> params = APMPBGetArray<APMPBEventParam>(proto.get(), APMPBEventSlot::kParams);
  // The three parameters are "items", "n" and the origin "_o".
  ASSERT_EQ(params->size(), 3u);
  auto items = APMPBObjectFromValue<APMPBEventParam>((*params)[0]);
  EXPECT_EQ(APMPBGetString(items.get(), APMPBEventParamSlot::kName), "items");
  std::optional<platform::Array> elements =
      APMPBGetArray<APMPBEventParam>(items.get(), APMPBEventParamSlot::kParamValue);
  ASSERT_EQ(elements->size(), 2u);
  auto first = APMPBObjectFromValue<APMPBEventParam>((*elements)[0]);
  // An element is a nested message without a name whose values hold that element's fields, here
  // only "item_id".
  EXPECT_FALSE(APMPBHasField(first.get(), APMPBEventParamSlot::kName));
  EXPECT_EQ(APMPBGetArray(first.get(), APMPBEventParamSlot::kParamValue)->size(), 1u);
  auto read = APMEvent::initWithEventProto(proto.get());
  ASSERT_NE(read, nullptr);
  EXPECT_FALSE(read->parameters().contains("items"));
  // "n" survives the read back as an integer, 3, while "items" is dropped.
  EXPECT_EQ(int64Of(read->parameters(), "n"), 3);

  // Without "_o" nothing is made.
  EXPECT_EQ(APMEvent::initWithEventProto(APMPBEvent::initWithBuffer(unhex("12035f7673")).get()), nullptr);
}

// The wire form of events of every parameter kind, byte for byte: scalars
// of each kind and edge value, lists of items (the validation leaves out an
// element that is not a dictionary and notes it in "_err" and "_ev"), many
// parameters, long texts, both timestamps.
TEST(APMEvent, WireFormGoldenBytes) {
  MeasurementTestEnvironment env;
  struct Case {
    const char* name;
    std::function<std::shared_ptr<APMEvent>()> make;
    std::string hex;
  };
  const std::string longText(200, 'w');
  const std::vector<Case> cases = {
      {"scalars of each kind",
       [] {
         // The scalars cover an integer value, a negative double, an empty text, an integer beyond
         // 2^53 and a double zero.
         return APMEvent::initWithOrigin("app", false, "purchase", 1700000000.25, 0,
                                         {{"currency", "EUR"},
                                          {"value", 12},
                                          {"ratio", -0.5},
                                          {"empty", ""},
                                          {"big", int64_t(-9007199254740993)},
                                          {"zero", 0.0}});
       },
       "0a0f0a0863757272656e637912034555520a090a0576616c7565180c0a100a05726174696f29000000000000e0bf0a090a05656d7074791"
       "2000a100a0362696718ffffffffffffffefff010a0f0a047a65726f2900000000000000000a090a025f6f12036170701208707572636861"
       "736518fad195ffbc31"},
      {"previous timestamp and negative time",
       [] {
         // Both timestamps are negative, and "n" is 2^40.
         return APMEvent::initWithOrigin("auto", false, "_e", -2.5, -3.75, {{"n", int64_t(1) << 40}});
       },
       "0a0a0a016e188080808080200a0a0a025f6f12046175746f12025f6518bcecffffffffffffff01"},
      {"items of mixed kinds",
       [] {
         return APMEvent::initWithOrigin(
             "app", false, "purchase", 3, 1,
             {{"items", Value::array({Value::dict({{"item_id", "a"}, {"price", 2.5}, {"quantity", 3}}),
                                      Value::dict({{"item_name", "b"}}), Value("not an item"), Value::dict({})})},
              {"value", 7.5},
              {"currency", "USD"}});
       },
       "0a490a056974656d73322e320c0a076974656d5f696412016132100a057072696365290000000000000440320c0a087175616e746974791"
       "8033210320e0a096974656d5f6e616d651201620a100a0576616c7565290000000000001e400a0f0a0863757272656e637912035553440a"
       "080a045f65727218040a0f0a035f657612086974656d735b325d0a090a025f6f12036170701208707572636861736518b81720e807"},
      {"many parameters and a long text",
       [&longText] {
         Dictionary parameters;
         // Nine integer parameters plus a 200-character text, long enough that its length prefix
         // takes two bytes.
         for (int index = 0; index < 9; ++index) parameters.set("p" + std::to_string(index), index * 1000);
         parameters.set("long", longText);
         return APMEvent::initWithOrigin("app", false, "many", 5, 0, parameters);
       },
       "0a060a02703018000a070a02703118e8070a070a02703218d00f0a070a02703318b8170a070a02703418a01f0a070a0270351888270a070"
       "a02703618f02e0a070a02703718d8360a070a02703818c03e0ad1010a046c6f6e6712c801" +
           std::string(400, '7') + "0a090a025f6f120361707012046d616e79188827"},
  };
  // One buffer for every case, as a run of raw event inserts uses it.
  platform::Bytes bytes(4096, 0xEE);
  // The 4096-byte buffer is filled with 0xEE and reused across cases, so each encode must leave
  // the buffer holding exactly the message: nothing of the filler and nothing of a longer earlier
  // case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<APMEvent> event = c.make();
    ASSERT_NE(event, nullptr);
    std::shared_ptr<APMPBEvent> proto = event->protoEvent();
    ASSERT_NE(proto, nullptr);
    EXPECT_EQ(hex(*proto->protoBuffer()), c.hex);
    ASSERT_TRUE(event->encodeProtoEvent(bytes, true));
    EXPECT_EQ(hex(bytes), c.hex);
    // Without the name: the message with its name cleared.
    APMPBClearField(proto.get(), APMPBEventSlot::kName);
    ASSERT_TRUE(event->encodeProtoEvent(bytes, false));
    EXPECT_EQ(bytes, proto->protoBuffer());
    // The bytes decode to a message that encodes to the same bytes.
    EXPECT_EQ(hex(*APMPBEvent::initWithBuffer(unhex(c.hex))->protoBuffer()), c.hex);
  }
}

// The bytes of a parameter near 128 bytes long, where its length takes a
// second byte, are those of the message, whichever way the event is written.
TEST(APMEvent, WireFormAroundParameterLengthOfTwoBytes) {
  MeasurementTestEnvironment env;
  // Sizes 118 to 130 straddle the point where the "t" parameter's encoded length passes 127. Both
  // protoEvent and encodeProtoEvent, with and without the name, must still agree byte for byte.
  for (size_t size = 118; size <= 130; ++size) {
    SCOPED_TRACE(size);
    auto event = APMEvent::initWithOrigin("app", false, "_e", 1700000000.5, 1600000000.25,
                                          {{"t", std::string(size, 'x')}, {"i", int64_t(-1)}, {"d", 0.5}});
    ASSERT_NE(event, nullptr);
    std::shared_ptr<APMPBEvent> proto = event->protoEvent();
    platform::Bytes bytes;
    ASSERT_TRUE(event->encodeProtoEvent(bytes, true));
    EXPECT_EQ(hex(bytes), hex(*proto->protoBuffer()));
    APMPBClearField(proto.get(), APMPBEventSlot::kName);
    ASSERT_TRUE(event->encodeProtoEvent(bytes, false));
    EXPECT_EQ(hex(bytes), hex(*proto->protoBuffer()));
  }
}

// A value whose kind says text or list but that holds something else has
// nothing to encode: it is left out (16005), the rest goes on.
TEST(APMEvent, WireFormLeavesOutValuesThatDisagreeWithTheirKind) {
  MeasurementTestEnvironment env;
  auto event = APMEvent::initWithOrigin("app", false, "_e", 1, 0, {{"n", int64_t(2)}});
  ASSERT_NE(event, nullptr);
  // Text-kind holding 5 and list-kind holding "x" are built directly and applied after
  // construction, so they reach the parameters.
  event->applyParameters({{"t", APMValue::toObject(std::make_shared<APMValue>(APMValue::kString, Value(5)))},
                          {"l", APMValue::toObject(std::make_shared<APMValue>(APMValue::kArray, Value("x")))}},
                         false);
  ASSERT_TRUE(event->parameters().contains("t") && event->parameters().contains("l"));
  EXPECT_EQ(hex(*event->protoEvent()->protoBuffer()), "0a050a016e18020a090a025f6f120361707012025f6518e807");
  platform::Bytes bytes;
  ASSERT_TRUE(event->encodeProtoEvent(bytes, true));
  // Both writers give the same expected bytes.
  EXPECT_EQ(hex(bytes), "0a050a016e18020a090a025f6f120361707012025f6518e807");
}

TEST(APMEvent, EditableFormRoundTrip) {
  MeasurementTestEnvironment env;
  auto event = APMEvent::initWithOrigin("auto", false, "_vs", 7, 0, {{"d", 1.25}, {"i", int64_t(4)}, {"s", "t"}});
  APMPEvent edit = event->editEvent();
  // The editable form shows the public name "screen_view" for "_vs", and "_o" is readable like any
  // other parameter.
  EXPECT_EQ(edit.name(), "screen_view");
  EXPECT_EQ(edit.parameterForName("i"), Value(int64_t(4)));
  EXPECT_EQ(edit.parameterForName("_o"), Value("auto"));
  auto back = APMEvent::eventFromEditEvent(edit);
  ASSERT_NE(back, nullptr);
  // Converting back restores the internal name "_vs", the origin "auto" and the timestamp 7.
  EXPECT_EQ(back->name(), "_vs");
  EXPECT_EQ(back->origin(), "auto");
  EXPECT_EQ(back->timestamp(), 7);
  EXPECT_EQ(stringOf(back->parameters(), "s"), "t");
  APMPEvent plain("custom", 1, {});
  // An edited event without "_o" gets the origin "app".
  EXPECT_EQ(APMEvent::eventFromEditEvent(plain)->origin(), "app");
}

TEST(APMEvent, MillisecondsSaturate) {
  // Seconds times 1000: 1.5 gives 1500 and -1.5 gives -1500. Values beyond int64 clamp to
  // INT64_MAX or INT64_MIN, infinity clamps to INT64_MAX, and NaN gives 0.
  EXPECT_EQ(APMMillisecondsFromSeconds(1.5), 1500);
  EXPECT_EQ(APMMillisecondsFromSeconds(-1.5), -1500);
  EXPECT_EQ(APMMillisecondsFromSeconds(1e300), INT64_MAX);
  EXPECT_EQ(APMMillisecondsFromSeconds(-1e300), INT64_MIN);
  EXPECT_EQ(APMMillisecondsFromSeconds(std::numeric_limits<double>::infinity()), INT64_MAX);
  EXPECT_EQ(APMMillisecondsFromSeconds(std::nan("")), 0);
}

TEST(APMEvent, Classifiers) {
  MeasurementTestEnvironment env;
  auto iap = APMEvent::initWithOrigin("auto", false, "_iap", 1, 0, {{"subscription", int64_t(1)}});
  // "_iap" counts as a subscription only with an integer "subscription"; the text "1" does not
  // count.
  EXPECT_TRUE(APMIsSubscriptionEvent(iap.get()));
  EXPECT_FALSE(
      APMIsSubscriptionEvent(APMEvent::initWithOrigin("auto", false, "_iap", 1, 0, {{"subscription", "1"}}).get()));
  // "_assr" counts as a subscription with no parameters at all.
  EXPECT_TRUE(APMIsSubscriptionEvent(APMEvent::initWithOrigin("auto", false, "_assr", 1, 0, {}).get()));
  EXPECT_TRUE(APMIsErrorEvent(APMEvent::initWithOrigin("auto", false, "_err", 1, 0, {}).get()));
  EXPECT_FALSE(APMIsErrorEvent(iap.get()));
  EXPECT_TRUE(APMIsDefaultConversionEventName("refund"));
  // "refund" is a default conversion name but not a purchase name.
  EXPECT_FALSE(APMIsPurchaseEventName("refund"));
  EXPECT_TRUE(APMIsNotErrorEventName("x"));
  // "gad_source" is removed and "g" stays, leaving one entry.
  EXPECT_EQ(APMRemoveGadParameters({{"gad_source", "1"}, {"g", 2}}).size(), 1u);
  auto purchase = APMEvent::initWithOrigin(
      "app", false, "purchase", 1, 0, {{"items", Value::array({Value::dict({{"a", 1}}), Value::dict({{"a", 2}})})}});
  EXPECT_EQ(APMCountArrayParameterItems(purchase.get()), 2);
  // Two dictionaries in "items" count as 2, and a null event counts as 0.
  EXPECT_EQ(APMCountArrayParameterItems(nullptr), 0);
}

}  // namespace
