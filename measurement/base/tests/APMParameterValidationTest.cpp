// Parameter-dictionary validation: what is dropped, trimmed and limited, and
// the first problem recorded in "_err", "_ev" and "_el".
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "measurement/base/APMDataTypeValidator.h"
#include "measurement/base/APMEngineServices.h"
#include "measurement/base/APMParameterValidation.h"
#include "measurement/base/APMRemoteConfig.h"
#include "measurement/base/tests/MeasurementTestEnvironment.h"
#include "measurement/base/tests/RemoteConfigTestSupport.h"

namespace {

using measurementtest::MeasurementTestEnvironment;
using measurementtest::repeat;
using platform::Array;
using platform::Dictionary;
using platform::Value;

// The error entries of a result: _err, _ev, _el (absent as nullopt).
struct Entries {
  // Each field is nullopt when its key is absent or holds something that APMValue::fromObject does
  // not accept.
  std::optional<int64_t> err;
  std::optional<std::string> ev;
  std::optional<int64_t> el;
  bool operator==(const Entries&) const = default;
};

// Reads _err and _el as integers and _ev as a string, each only where the key holds a typed value,
// so a plain value under one of these keys counts as absent.
Entries entriesOf(const Dictionary& parameters) {
  Entries entries;
  if (APMValuePtr err = APMValue::fromObject(parameters.get("_err"))) entries.err = err->int64Value();
  if (APMValuePtr ev = APMValue::fromObject(parameters.get("_ev"))) entries.ev = ev->stringValue();
  if (APMValuePtr el = APMValue::fromObject(parameters.get("_el"))) entries.el = el->int64Value();
  return entries;
}

// Builds count item dictionaries whose only key is item_id, numbered "i0", "i1" and so on.
Array items(size_t count) {
  Array array;
  for (size_t index = 0; index < count; ++index) array.append(Value::dict({{"item_id", "i" + std::to_string(index)}}));
  return array;
}

Dictionary publicNames(size_t count) {
  Dictionary parameters;
  for (size_t index = 0; index < count; ++index) {
    char name[32];
    // Names are zero-padded to three digits, so publicNames(101) yields "p000" to "p100" and the
    // tests can name the last name kept and the first name dropped.
    std::snprintf(name, sizeof name, "p%03zu", index);
    parameters.set(name, int64_t(index));
  }
  return parameters;
}

// Each case validates one raw dictionary and checks the error entries and, where given, the
// dictionary itself.
TEST(APMParameterValidation, EdgeCases) {
  struct Case {
    const char* name;
    Dictionary raw;
    const char* event;
    bool isPublic;
    Entries entries;
    // Extra checks on the validated dictionary; nullptr where the entries alone are enough.
    std::function<void(const Dictionary&)> more;
  };
  // Worked cases: 501 code points, one over the public limit of 500, record code 4 with _ev "p"
  // and _el 501; a 41-code-point name records code 3 with _ev trimmed to 40 plus "..." and _el 41;
  // 250 items on "purchase" keep 200 and record 17; items on a custom event record 21 with _ev
  // holding the event name; a string at index 3 records 4 with _ev "items[3]" and leaves three
  // items.
  const std::vector<Case> cases = {
      {"500-code-point public value stays",
       {{"p", repeat("v", 500)}},
       "custom",
       true,
       {},
       [](const Dictionary& d) { EXPECT_TRUE(d.contains("p")); }},
      {"501-code-point public value is dropped",
       {{"p", repeat("\xc3\xa9", 501)}, {"q", 1}},
       "custom",
       true,
       {4, "p", 501},
       [](const Dictionary& d) {
         // Only the bad parameter goes; the other one survives the same pass.
         EXPECT_FALSE(d.contains("p"));
         EXPECT_TRUE(d.contains("q"));
       }},
      {"ga_ name",
       {{"ga_x", 1}, {"q", 1}},
       "custom",
       true,
       {14, "ga_x", std::nullopt},
       [](const Dictionary& d) { EXPECT_FALSE(d.contains("ga_x")); }},
      {"a name over 40 code points records its length",
       {{repeat("n", 41), 1}, {"q", 1}},
       "custom",
       true,
       {3, repeat("n", 40) + "...", 41},
       nullptr},
      {"250 items on purchase keep 200",
       {{"items", items(250)}},
       "purchase",
       true,
       {17, "items", std::nullopt},
       [](const Dictionary& d) { EXPECT_EQ(APMValue::fromObject(d.get("items"))->arrayValue()->size(), 200u); }},
      {"items on a custom event",
       {{"items", items(2)}, {"q", 1}},
       "custom",
       true,
       {21, "custom", std::nullopt},
       [](const Dictionary& d) { EXPECT_FALSE(d.contains("items")); }},
      {"a string as the fourth item",
       {{"items", Value::array({Value::dict({{"a", 1}}), Value::dict({{"a", 2}}), Value::dict({{"a", 3}}), "x"})}},
       "purchase",
       true,
       {4, "items[3]", std::nullopt},
       [](const Dictionary& d) { EXPECT_EQ(APMValue::fromObject(d.get("items"))->arrayValue()->size(), 3u); }},
      {"101 public names lose the last",
       publicNames(101),
       "custom",
       true,
       {5, std::nullopt, std::nullopt},
       [](const Dictionary& d) {
         // "p100" is the 101st name, one over the default limit of 100, so only it goes, and code
         // 5 is written without _ev or _el.
         EXPECT_FALSE(d.contains("p100"));
         EXPECT_TRUE(d.contains("p099"));
       }},
      {"internal names are not counted",
       [] {
         // With isPublic false, the 100 public names and "_x" all stay and no error entry is
         // added, giving 101 keys.
         Dictionary d = publicNames(100);
         d.set("_x", 1);
         return d;
       }(),
       "custom",
       false,
       {},
       [](const Dictionary& d) { EXPECT_EQ(d.size(), 101u); }},
      {"two failures record the first",
       {{"ga_a", 1}, {"p", repeat("v", 501)}},
       "custom",
       true,
       {14, "ga_a", std::nullopt},
       nullptr},
      // The internal maximum is the larger of the public one (500 by default) and 256.
      {"a long _ev on an internal event is trimmed",
       {{"_ev", repeat("e", 600)}},
       "_err",
       false,
       {std::nullopt, repeat("e", 500) + "...", 600},
       nullptr},
      {"an _ev trimmed before stays",
       {{"_ev", repeat("e", 500) + "..."}},
       "_err",
       false,
       {std::nullopt, repeat("e", 500) + "...", std::nullopt},
       nullptr},
      {"a value already typed is kept as it is",
       {{"v", APMValue::objectWithString(repeat("v", 600))}},
       "custom",
       false,
       {},
       [](const Dictionary& d) { EXPECT_TRUE(d.contains("v")); }},
  };
  // Each case gets its own environment, and validation runs with item mode off.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MeasurementTestEnvironment env;
    std::optional<Dictionary> result = APMValidateEventParameters(c.raw, Value(c.event), c.isPublic, false);
    ASSERT_TRUE(result.has_value());
    // All three entries are compared, so a case with {} also proves that no _err, _ev or _el was
    // written.
    EXPECT_EQ(entriesOf(*result), c.entries);
    if (c.more) c.more(*result);
  }
  // An empty dictionary yields nullopt rather than an empty result.
  EXPECT_EQ(APMValidateEventParameters({}, Value("e"), true, false), std::nullopt);
}

// The kept parameters stay in their order, as validated, and new error
// entries follow them; an error entry replaces a parameter of its name unless
// that parameter, validated, came first.
TEST(APMParameterValidation, KeptParametersKeepTheirOrderAndErrorEntriesFollow) {
  struct Case {
    const char* name;
    Dictionary raw;
    std::vector<std::string> keys;
    Entries entries;
  };
  // Worked cases on event "_x": "zeta" stays ahead of "alpha", so kept names are not sorted. A
  // typed _err of 9 is overwritten in place by code 3 while _ev is appended. A plain _err of 9 is
  // validated as a parameter, comes first and stays, so "bad-name" adds no entries. With only bad
  // names, the result holds just _err and _ev.
  const std::vector<Case> cases = {
      {"a dropped name between two kept",
       {{"zeta", 1}, {"bad-name", 2}, {"alpha", "a"}},
       {"zeta", "alpha", "_err", "_ev"},
       {3, "bad-name", std::nullopt}},
      {"an _err already typed is replaced in its place",
       {{"_err", APMValue::objectWithInt64(9)}, {"bad-name", 1}, {"k", 2}},
       {"_err", "k", "_ev"},
       {3, "bad-name", std::nullopt}},
      {"an _err of the event comes first and stays",
       {{"_err", 9}, {"bad-name", 1}, {"k", 2}},
       {"_err", "k"},
       {9, std::nullopt, std::nullopt}},
      {"only dropped names leave the error entries",
       {{"bad-name", 1}, {"a b", 2}},
       {"_err", "_ev"},
       {3, "bad-name", std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MeasurementTestEnvironment env;
    std::optional<Dictionary> result = APMValidateEventParameters(c.raw, Value("_x"), false, false);
    ASSERT_TRUE(result.has_value());
    // keys() is compared as a list, so order counts.
    EXPECT_EQ(result->keys(), c.keys);
    EXPECT_EQ(entriesOf(*result), c.entries);
    // Every value is typed, whether it came so or not.
    for (const auto& [key, value] : *result) EXPECT_NE(APMValue::fromObject(value), nullptr) << key;
  }
}

// A plain value validated again takes the box made for it before; values
// that print alike but differ in kind (text, integer of any width, floating
// number, bool) never take each other's, also once more values than the
// thread keeps went by.
TEST(APMParameterValidation, RepeatedValuesKeepTheirKind) {
  // Values that look alike when printed: text "3", integers of several widths, 3 as double and
  // float, true and text "3.0". Edge values are added too: an unsigned 2^63, INT64_MIN, the
  // subnormal double whose bits are 3, and NaN.
  MeasurementTestEnvironment env;
  const std::vector<std::pair<std::string, Value>> raws = {
      {"text", Value("3")},
      {"int64", Value(int64_t(3))},
      {"int8", Value::integer(platform::NumberKind::Int8, 3)},
      {"uint64", Value(uint64_t(3))},
      {"double", Value(3.0)},
      {"float", Value(3.0f)},
      {"bool", Value(true)},
      {"big", Value(uint64_t(1) << 63)},
      {"min", Value(std::numeric_limits<int64_t>::min())},
      {"tiny", Value(std::bit_cast<double>(uint64_t(3)))},
      {"nan", Value(std::nan(""))},
      {"other_text", Value("3.0")},
  };
  Dictionary raw;
  for (const auto& [key, value] : raws) raw.set(key, value);
  // Three rounds over the same dictionary, so the second and third validations can reuse boxes
  // made in the first.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::optional<Dictionary> result = APMValidateEventParameters(raw, Value("custom"), true, false);
    ASSERT_TRUE(result.has_value());
    for (const auto& [key, value] : raws) {
      SCOPED_TRACE(key);
      APMValuePtr made = APMValue::fromObject(result->get(key));
      // A box built directly from the raw value is the reference for type, number kind and
      // description.
      APMValuePtr fresh = APMValue::valueFromObject(value);
      ASSERT_NE(made, nullptr);
      EXPECT_EQ(made->valueType(), fresh->valueType());
      EXPECT_EQ(made->value().numberKind(), fresh->value().numberKind());
      EXPECT_EQ(made->description(), fresh->description());
    }
  }
  const Dictionary repeated{{"button", "download"}, {"quality", 720}};
  std::optional<Dictionary> once = APMValidateEventParameters(repeated, Value("custom"), true, false);
  std::optional<Dictionary> again = APMValidateEventParameters(repeated, Value("custom"), true, false);
  ASSERT_TRUE(once && again);
  for (const char* key : {"button", "quality"}) {
    // Expects the very same box from both calls for an unchanged value.
    EXPECT_EQ(APMValue::fromObject(once->get(key)), APMValue::fromObject(again->get(key))) << key;
  }
}

TEST(APMParameterValidation, ItemModeLimitsCustomParameters) {
  MeasurementTestEnvironment env;
  // 28 custom names against the default item limit of 27; item_id, a standard item parameter, does
  // not count.
  Dictionary item = publicNames(28);
  item.set("item_id", "standard names are not counted");
  std::optional<Dictionary> result = APMValidateEventParameters(item, Value("purchase"), true, true);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(entriesOf(*result).err, 28);
  EXPECT_TRUE(result->contains("item_id"));
  EXPECT_FALSE(result->contains("p027"));
  // "p027" is the 28th custom name, so it goes with code 28 while "p026" stays.
  EXPECT_TRUE(result->contains("p026"));
  EXPECT_TRUE(env.logged("[I-ACS018016] Item cannot contain custom parameters"));
}

TEST(APMParameterValidation, ValueAndCurrency) {
  MeasurementTestEnvironment env;
  auto typed = [](Value value) { return APMValue::toObject(APMValue::valueFromObject(value)); };
  // Both values are typed first, as validated parameters are; the "us" currency causes the value
  // to be dropped and records code 19 with _ev "currency".
  Dictionary parameters{{"value", typed(Value(9.99))}, {"currency", typed(Value("us"))}};
  EXPECT_FALSE(APMCheckValueAndCurrency(parameters, false));
  EXPECT_FALSE(parameters.contains("value"));
  EXPECT_EQ(entriesOf(parameters), (Entries{19, "currency", std::nullopt}));
  EXPECT_TRUE(env.logged("[I-ACS018014] Value parameter discarded."));

  Dictionary missing;
  // With the flag false, an empty dictionary passes; with it true, the missing value fails and
  // records code 18 with _ev "value".
  EXPECT_TRUE(APMCheckValueAndCurrency(missing, false));
  EXPECT_FALSE(APMCheckValueAndCurrency(missing, true));
  EXPECT_EQ(entriesOf(missing), (Entries{18, "value", std::nullopt}));

  // An integer value with "EUR" passes, and the value stays.
  Dictionary good{{"value", typed(Value(int64_t(3)))}, {"currency", typed(Value("EUR"))}};
  EXPECT_TRUE(APMCheckValueAndCurrency(good, true));
  EXPECT_TRUE(good.contains("value"));
}

TEST(APMParameterValidation, ErrorEntriesKeepTheFirstProblemAndTrimByCodePoint) {
  Dictionary parameters;
  // Five emoji of four UTF-8 bytes each, trimmed to three code points.
  APMSetErrorEntry(parameters, 4, Value(repeat("\xf0\x9f\x98\x80", 5)), 3, Value(repeat("\xf0\x9f\x98\x80", 5)));
  // The length is counted in code points: five emoji give _el 5, not their 20 bytes.
  EXPECT_EQ(entriesOf(parameters), (Entries{4, repeat("\xf0\x9f\x98\x80", 3) + "...", 5}));
  // A second error entry does not overwrite the first: code 4 and its _ev and _el stay, and
  // APMSetErrorIfAbsent leaves them as well.
  APMSetErrorEntry(parameters, 3, Value("other"), 40, Value("x"));
  APMSetErrorIfAbsent(parameters, 9);
  EXPECT_EQ(entriesOf(parameters), (Entries{4, repeat("\xf0\x9f\x98\x80", 3) + "...", 5}));

  Dictionary named;
  // A null name is written as "(nil)" and an array length value as its element count, 2; no _err
  // is set.
  APMWriteErrorDetails(named, Value(), 40, Value::array({1, 2}));
  EXPECT_EQ(entriesOf(named), (Entries{std::nullopt, "(nil)", 2}));
}

TEST(APMParameterValidation, ErrorEventsGoThroughTheAnalyticsFront) {
  MeasurementTestEnvironment env;
  struct Logged {
    std::string origin, name;
    Dictionary parameters;
  };
  std::vector<Logged> logged;
  // Captures every event the front would log, with its origin, name and parameters.
  APMEngineServices::setInternalEventLogger(
      [&](const std::string& origin, const std::string& name, const Dictionary& parameters) {
        logged.push_back({origin, name, parameters});
      });
  // Code 0 logs nothing, so of the calls made before the logger is removed, only codes 13, 2 and 7
  // arrive; code 5, sent after removal, arrives nowhere.
  APMLogErrorCodeEvent(0);
  APMLogErrorCodeEvent(13);
  APMLogErrorEvent(0, Value("x"), 40, Value("x"));
  APMLogErrorEvent(2, Value("1bad"), 40, Value("1bad"));
  APMLogErrorEvent(7, Value("prop"), 24, Value(repeat("v", 40)));
  APMEngineServices::setInternalEventLogger(nullptr);
  APMLogErrorCodeEvent(5);

  ASSERT_EQ(logged.size(), 3u);
  EXPECT_EQ(logged[0].origin, "auto");
  EXPECT_EQ(logged[0].name, "_err");
  EXPECT_EQ(logged[0].parameters.get("_err"), Value(int64_t(13)));
  EXPECT_EQ(entriesOf(logged[1].parameters), (Entries{std::nullopt, "1bad", std::nullopt}));
  EXPECT_EQ(logged[1].parameters.get("_err"), Value(int64_t(2)));
  // Code 7 with "prop" and a 40-character value gives _ev "prop" and _el 40, while the 4-character
  // "1bad" gave no _el.
  EXPECT_EQ(entriesOf(logged[2].parameters), (Entries{std::nullopt, "prop", 40}));
}

TEST(APMParameterValidation, LimitsComeFromTheInstalledSettingsAtEveryCall) {
  MeasurementTestEnvironment env;
  // Settings with a value length of 300, 30 public parameters and 12 item custom parameters,
  // served by the provider on every call.
  std::shared_ptr<APMRemoteConfig> settings = APMRemoteConfig::initWithAppID(
      MeasurementTestEnvironment::kAppID, {},
      measurementtest::configuration(MeasurementTestEnvironment::kAppID,
                                     {{"measurement.upload.max_event_parameter_value_length", "300"},
                                      {"measurement.upload.max_public_event_params", "30"},
                                      {"measurement.upload.max_item_scoped_custom_parameters", "12"}}),
      nullptr, nullptr);
  APMEngineServices::setRemoteConfigProvider([settings] { return settings; });
  using V = APMDataTypeValidator;
  EXPECT_EQ(V::maxPublicEventParameterValueLength(), 300);
  // The internal length is the larger of 300 and 256, so 300.
  EXPECT_EQ(V::maxInternalEventParameterValueLength(), 300);
  EXPECT_EQ(V::maxPublicEventParams(), 30);
  EXPECT_EQ(V::maxItemScopedCustomParameters(), 12);

  // Values: 300 passes, 301 is dropped (public and internal alike), screen values too.
  std::optional<Dictionary> result =
      APMValidateEventParameters({{"p", repeat("v", 300)}, {"q", repeat("v", 301)}}, Value("custom"), true, false);
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->contains("p"));
  EXPECT_EQ(entriesOf(*result), (Entries{4, "q", 301}));
  // An internal _ev of 400 is trimmed to 300 plus "..." and keeps its length, 400, in _el.
  result = APMValidateEventParameters({{"_ev", repeat("e", 400)}}, Value("_err"), false, false);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(entriesOf(*result), (Entries{std::nullopt, repeat("e", 300) + "...", 400}));
  EXPECT_FALSE(V::isValidScreenParameterValue(Value(repeat("s", 301))));
  EXPECT_TRUE(V::isValidScreenParameterValue(Value(repeat("s", 300))));

  // Counts: 31 public names lose the last; an item keeps 12 custom parameters.
  result = APMValidateEventParameters(publicNames(31), Value("custom"), true, false);
  ASSERT_TRUE(result.has_value());
  // 31 names over a limit of 30 drop "p030" and record code 5.
  EXPECT_EQ(entriesOf(*result).err, 5);
  EXPECT_FALSE(result->contains("p030"));
  EXPECT_TRUE(result->contains("p029"));
  EXPECT_TRUE(env.logged("[I-ACS018017] Event cannot contain more than 30 parameters"));
  // Item mode with 13 custom names keeps 12, drops "p012" and records 28.
  result = APMValidateEventParameters(publicNames(13), Value("purchase"), true, true);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(entriesOf(*result).err, 28);
  EXPECT_FALSE(result->contains("p012"));

  // A small public limit leaves the internal one at 256.
  std::shared_ptr<APMRemoteConfig> small = APMRemoteConfig::initWithAppID(
      MeasurementTestEnvironment::kAppID, {},
      measurementtest::configuration(MeasurementTestEnvironment::kAppID,
                                     {{"measurement.upload.max_event_parameter_value_length", "100"}}),
      nullptr, nullptr);
  APMEngineServices::setRemoteConfigProvider([small] { return small; });
  EXPECT_EQ(V::maxPublicEventParameterValueLength(), 100);
  // The larger of 100 and 256 is 256, so the internal limit stays there.
  EXPECT_EQ(V::maxInternalEventParameterValueLength(), 256);
  EXPECT_FALSE(V::isValidPublicEventParameterValue(APMValue::objectWithString(repeat("v", 101))));
  EXPECT_TRUE(V::isValidInternalEventParameterValue(APMValue::objectWithString(repeat("v", 256))));

  // Without installed settings the defaults hold again.
  APMEngineServices::setRemoteConfigProvider(nullptr);
  // With no provider, the defaults are 500 characters, 100 public parameters and 27 item custom
  // parameters.
  EXPECT_EQ(V::maxPublicEventParameterValueLength(), 500);
  EXPECT_EQ(V::maxPublicEventParams(), 100);
  EXPECT_EQ(V::maxItemScopedCustomParameters(), 27);
}

// One validation reads its limits once; a change of the installed settings
// in place (a new configuration) reaches the next validation.
TEST(APMParameterValidation, ChangedSettingsReachTheNextValidation) {
  MeasurementTestEnvironment env;
  auto configured = [](const std::string& length, const std::string& count) {
    return measurementtest::configuration(MeasurementTestEnvironment::kAppID,
                                          {{"measurement.upload.max_event_parameter_value_length", length},
                                           {"measurement.upload.max_public_event_params", count}});
  };
  std::shared_ptr<APMRemoteConfig> settings =
      APMRemoteConfig::initWithAppID(MeasurementTestEnvironment::kAppID, {}, configured("300", "30"), nullptr, nullptr);
  APMEngineServices::setRemoteConfigProvider([settings] { return settings; });
  const Dictionary values{{"p", repeat("v", 200)}, {"q", repeat("v", 300)}};
  struct Case {
    std::string length;
    std::string count;
    bool keepsP;
    bool keepsQ;
    bool trimsCount;
  };
  // Each step changes the limits. 300/30 keeps both values and all 26 names. 150 drops both the
  // 200- and the 300-long value. 250/25 keeps the 200 but not the 300 and drops "p025", the 26th
  // name. 500/100 keeps everything.
  for (const Case& step : {Case{"300", "30", true, true, false}, Case{"150", "30", false, false, false},
                           Case{"250", "25", true, false, true}, Case{"500", "100", true, true, false}}) {
    SCOPED_TRACE(step.length + "/" + step.count);
    // The provider returns the same settings object, so reparsing it in place is what the next
    // validation must see.
    settings->parseRemoteConfigFromMeasurementConfig(configured(step.length, step.count));
    std::optional<Dictionary> result = APMValidateEventParameters(values, Value("custom"), true, false);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->contains("p"), step.keepsP);
    EXPECT_EQ(result->contains("q"), step.keepsQ);
    result = APMValidateEventParameters(publicNames(26), Value("custom"), true, false);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->contains("p025"), !step.trimsCount);
  }
  // An internal event's values follow the public limit, never under 256.
  settings->parseRemoteConfigFromMeasurementConfig(configured("100", "30"));
  // With a public limit of 100 the internal limit is 256: 256 characters stay, 257 go.
  std::optional<Dictionary> internal =
      APMValidateEventParameters({{"a", repeat("v", 256)}, {"b", repeat("v", 257)}}, Value("_e"), false, false);
  ASSERT_TRUE(internal.has_value());
  EXPECT_TRUE(internal->contains("a"));
  EXPECT_FALSE(internal->contains("b"));
  // Removes the provider so nothing installed outlives the test.
  APMEngineServices::setRemoteConfigProvider(nullptr);
}

TEST(APMParameterValidation, ArrayValuesAndSortedValidNames) {
  MeasurementTestEnvironment env;
  EXPECT_FALSE(APMContainsArrayValue({}));
  // A typed string is not an array; only the plain array under "items" counts below.
  EXPECT_FALSE(APMContainsArrayValue({{"a", 1}, {"typed", APMValue::objectWithString("x")}}));
  EXPECT_TRUE(APMContainsArrayValue({{"a", 1}, {"items", Value::array({})}}));

  Dictionary updates;
  // An empty dictionary gives nullopt, as in full validation.
  EXPECT_EQ(APMSortedValidParameterNames({}, true, updates), std::nullopt);
  // Collation order (not byte order: "B" and "_" would come first); the
  // reserved and the invalid name are left out and the first failure is
  // recorded; an object value is reported but its name stays.
  const Dictionary parameters{{"Beta", 1},
                              {"alpha", "a"},
                              {"_internal", 2.5},
                              {"ga_reserved", 1},
                              {"bad name", 1},
                              {"gamma", Value::dict({{"x", 1}})},
                              {"items", Value::array({})}};
  // Not public: "_internal" and "ga_reserved" are kept, "bad name" is left out with code 3, and
  // "gamma" with its dictionary value stays in the list.
  std::optional<std::vector<std::string>> names = APMSortedValidParameterNames(parameters, false, updates);
  ASSERT_TRUE(names.has_value());
  EXPECT_EQ(*names, (std::vector<std::string>{"_internal", "alpha", "Beta", "ga_reserved", "gamma", "items"}));
  EXPECT_EQ(entriesOf(updates), (Entries{3, "bad name", std::nullopt}));
  EXPECT_TRUE(env.logged("[I-ACS018005] Invalid event parameter. Parameter must be a number, string or array."));

  // Public names: the reserved prefix fails first; the object value cannot
  // record over it.
  Dictionary publicUpdates;
  names = APMSortedValidParameterNames(parameters, true, publicUpdates);
  ASSERT_TRUE(names.has_value());
  EXPECT_EQ(*names, (std::vector<std::string>{"alpha", "Beta", "gamma", "items"}));
  EXPECT_EQ(entriesOf(publicUpdates), (Entries{3, "_internal", std::nullopt}));

  Dictionary objectFirst;
  // With no earlier failure, the dictionary value records code 4, its name, and _el 0 from its
  // empty contents.
  names = APMSortedValidParameterNames({{"obj", Value::dict({})}}, true, objectFirst);
  EXPECT_EQ(*names, std::vector<std::string>{"obj"});
  EXPECT_EQ(entriesOf(objectFirst), (Entries{4, "obj", 0}));
}

}  // namespace
