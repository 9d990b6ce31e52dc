// The process-wide consent state: priorities of sources, the effective
// advertising consents (EU policy, delegation, defaults), the two upload
// texts and the Info.plist defaults.
#include "measurement/features/APMConsentSettingsUtil.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "measurement/base/tests/MeasurementTestEnvironment.h"

namespace {

using platform::Dictionary;
using platform::Value;
using Util = APMConsentSettingsUtil;

class ConsentSettingsUtilTest : public ::testing::Test {
 protected:
  // The utility's state is process-wide and every call below is static, so resetting on both
  // construction and destruction means a test never sees an earlier test's writes and leaves none
  // for the fixture-less tests further down.
  ConsentSettingsUtilTest() { Util::resetForTesting(); }
  ~ConsentSettingsUtilTest() override { Util::resetForTesting(); }
};

// With nothing set, source 100 is the weakest rank (see the table below). Diagnostics read '1'
// followed by a '9' for each of the four types, and signals show '-' for both storage types.
// Description and the denial queries still treat every type as granted.
TEST_F(ConsentSettingsUtilTest, AFreshProcessKnowsNothing) {
  EXPECT_EQ(Util::consentSource(), 100);
  EXPECT_EQ(Util::version(), 1);
  EXPECT_EQ(Util::consentSignals(), "G1--");
  EXPECT_EQ(Util::consentDiagnostics(), "19999");
  EXPECT_FALSE(Util::isAdStorageDenied());
  EXPECT_FALSE(Util::isAnalyticsStorageDenied());
  EXPECT_FALSE(Util::isAdUserDataDenied());
  EXPECT_EQ(Util::adPersonalization(), std::nullopt);
  EXPECT_FALSE(Util::consentSettings().has_value());
  EXPECT_EQ(Util::description(), "ad_storage is granted. analytics_storage is granted.");
}

// Out-of-range versions are ignored rather than clamped: after 0, 3 and -1 the version is still
// the initial 1.
TEST_F(ConsentSettingsUtilTest, OnlyVersionsOneAndTwoAreAccepted) {
  for (int64_t version : {0, 3, -1}) Util::setVersion(version);
  EXPECT_EQ(Util::version(), 1);
  Util::setVersion(2);
  EXPECT_EQ(Util::version(), 2);
}

// A lower number outranks a higher one, and 100 ranks below all the others. Sources 5 and 10 count
// as equal in both directions, so proposing 5 over 10 or 10 over 5 reports both higher and equal.
TEST_F(ConsentSettingsUtilTest, SourcesRankByNumberWithTCFAndThirdPartyAsPeers) {
  struct Case {
    int64_t current;
    int64_t proposed;
    bool higher;
    bool equal;
  };
  // For example, current 30 with proposed 10 gives higher true, because 10 is below 30, and equal
  // false, because 10 is no peer of 30; current 20 with proposed 30 is neither higher nor equal.
  const Case cases[] = {
      {10, 5, true, true},   {5, 10, true, true},    {5, 30, false, false},
      {30, 10, true, false}, {100, 5, true, false},  {100, 40, true, false},
      {20, 20, true, true},  {20, 30, false, false}, {40, 30, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.current) + " <- " + std::to_string(c.proposed));
    // Each row overwrites the previous row's source, so a row is judged only against its own
    // current value.
    Util::setConsentSource(c.current);
    EXPECT_EQ(Util::isConsentSourceHigherPriority(c.proposed), c.higher);
    EXPECT_EQ(Util::isConsentSourceEqualPriority(c.proposed), c.equal);
  }
}

// The rows trace the resolution order. A value set by the application beats a default. An EU
// policy value is resolved through the regional defaults, and is denied when no region grants it.
// A delegation copies another type's status and falls back to the defaults when that type is
// unset.
TEST_F(ConsentSettingsUtilTest, EffectiveAdUserDataFollowsPolicyDelegationAndDefaults) {
  struct Case {
    const char* name;
    Dictionary settings;
    std::optional<Dictionary> delegated;
    std::optional<Dictionary> defaults;
    std::optional<Dictionary> regional;
    bool denied;
    char digit;  // the diagnostic digit of ad_user_data after the settings came from the application
  };
  // Diagnostic position 3 records which path decided: '8' for the EU policy, '2' for a delegation
  // (even when it fell through to a default), '1' for a bare default and '5' for the application's
  // own value, whether or not that value was a usable string.
  const Case cases[] = {
      {"EU policy in capitals, no regional defaults", {{"ad_user_data", "EU_CONSENT_POLICY"}}, {}, {}, {}, true, '8'},
      {"EU policy with a granting region",
       {{"ad_user_data", "eu_consent_policy"}},
       {},
       {},
       Dictionary{{"ad_user_data", "granted"}},
       false,
       '8'},
      {"delegated to granted ad storage",
       {{"ad_storage", "granted"}},
       Dictionary{{"ad_user_data", "ad_storage"}},
       {},
       {},
       false,
       '2'},
      {"delegated to denied ad storage",
       {{"ad_storage", "Denied"}},
       Dictionary{{"ad_user_data", "ad_storage"}},
       {},
       {},
       true,
       '2'},
      {"delegated to an unset type falls to the defaults",
       {{"ad_storage", "granted"}},
       Dictionary{{"ad_user_data", "analytics_storage"}},
       Dictionary{{"ad_user_data", "denied"}},
       {},
       true,
       '2'},
      {"default only", {{"ad_storage", "granted"}}, {}, Dictionary{{"ad_user_data", "denied"}}, {}, true, '1'},
      {"set value wins over the default",
       {{"ad_user_data", "granted"}},
       {},
       Dictionary{{"ad_user_data", "denied"}},
       {},
       false,
       '5'},
      {"a non-string value counts as none", {{"ad_user_data", 2}}, {}, {}, {}, false, '5'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one process-wide state, so it is cleared first. Delegations, defaults and
    // regions are installed before the update, which is the order the expected results assume.
    Util::clearAllSettings();
    Util::setDelegatedSettings(c.delegated);
    Util::setDefaultSettings(c.defaults);
    Util::setRegionalDefaults(c.regional);
    Util::updateSettingsConsentSource(c.settings, Util::kSourceApplication);
    EXPECT_EQ(Util::isAdUserDataDenied(), c.denied);
    EXPECT_EQ(Util::consentDiagnostics()[3], c.digit);
    // Given the opposite of the current denial, a change is reported, whichever path produced the
    // denial.
    EXPECT_EQ(Util::didAdUserDataConsentChange(!c.denied), true);
  }
}

TEST_F(ConsentSettingsUtilTest, TheApplicationSettingAllFourTypes) {
  Util::updateSettingsConsentSource({{"ad_storage", "denied"},
                                     {"analytics_storage", "granted"},
                                     {"ad_user_data", "eu_consent_policy"},
                                     {"ad_personalization", "GRANTED"}},
                                    Util::kSourceApplication);
  // kSourceApplication stores 30. In "G101", after "G1" the denied ad_storage gives '0' and the
  // granted analytics_storage gives '1'.
  EXPECT_EQ(Util::consentSource(), 30);
  EXPECT_EQ(Util::consentSignals(), "G101");
  // Every merged type took the application's digit; the EU policy shows as 8.
  EXPECT_EQ(Util::consentDiagnostics(), "15585");
  EXPECT_TRUE(Util::isAdStorageDenied());
  EXPECT_FALSE(Util::isAnalyticsStorageDenied());
  EXPECT_TRUE(Util::isAdUserDataDenied());
  // Status names match regardless of case, so "GRANTED" reads as 1, while description below echoes
  // each value as it was given.
  EXPECT_EQ(Util::adPersonalization(), 1);
  EXPECT_EQ(Util::description(),
            "ad_storage is denied. analytics_storage is granted. ad_user_data is denied (eu_consent_policy). "
            "ad_personalization is GRANTED.");
}

// Each source maps to one digit, written for every type present in the settings: 5→7, 10 and 30→5,
// 20→3, 40→4, 100→0. The two types absent here keep '9', and the signals "G110" do not depend on
// the source.
TEST_F(ConsentSettingsUtilTest, DiagnosticDigitsFollowTheSource) {
  const std::pair<int64_t, const char*> cases[] = {{5, "17799"},  {10, "15599"}, {20, "13399"},
                                                   {30, "15599"}, {40, "14499"}, {100, "10099"}};
  for (const auto& [source, diagnostics] : cases) {
    SCOPED_TRACE(source);
    Util::clearAllSettings();
    Util::setConsentSettings(Dictionary{{"ad_storage", "granted"}, {"analytics_storage", "denied"}});
    // The digits follow a source that is set after the settings were written.
    Util::setConsentSource(source);
    EXPECT_EQ(Util::consentDiagnostics(), diagnostics);
    EXPECT_EQ(Util::consentSignals(), "G110");
  }
  // Clearing the settings also forgets the source.
  Util::setConsentSettings(std::nullopt);
  EXPECT_EQ(Util::consentSource(), 100);
  EXPECT_EQ(Util::consentDiagnostics(), "19999");
}

// Defaults write '1' into the diagnostic positions of ad_user_data and ad_personalization. The
// ad_storage position stays '9' even though a default names it, and the default denied reads as 0.
TEST_F(ConsentSettingsUtilTest, DefaultsGiveTheirOwnDigits) {
  Util::setDefaultSettings(
      Dictionary{{"ad_storage", "denied"}, {"ad_user_data", "granted"}, {"ad_personalization", "denied"}});
  EXPECT_EQ(Util::consentDiagnostics(), "19911");
  EXPECT_EQ(Util::adPersonalization(), 0);
  EXPECT_FALSE(Util::isAdStorageDenied());  // defaults are not consulted for storage
}

// With no settings, unsetting does not create an empty dictionary. With settings, it removes only
// the key and leaves an empty but present dictionary.
TEST_F(ConsentSettingsUtilTest, UnsettingAdPersonalizationOnlyTouchesASetValue) {
  Util::unsetAdPersonalization();
  EXPECT_FALSE(Util::consentSettings().has_value());
  Util::updateSettingsConsentSource({{"ad_personalization", "denied"}}, Util::kSourceThirdParty);
  EXPECT_EQ(Util::adPersonalization(), 0);
  Util::unsetAdPersonalization();
  EXPECT_EQ(Util::adPersonalization(), std::nullopt);
  EXPECT_EQ(Util::consentSettings()->size(), 0u);
}

// The stored settings are a copy of the argument, and every read returns another copy. Changing
// either one afterwards leaves the stored state unchanged, so analytics_storage stays granted.
TEST_F(ConsentSettingsUtilTest, ReadsAreCopiesAndClearingForgetsEverything) {
  Dictionary given{{"ad_storage", "granted"}};
  Util::setConsentSettings(given);
  given.set("ad_storage", "denied");
  std::optional<Dictionary> read = Util::consentSettings();
  ASSERT_TRUE(read);
  EXPECT_EQ(read->get("ad_storage"), Value("granted"));
  read->set("analytics_storage", "denied");
  EXPECT_FALSE(Util::isAnalyticsStorageDenied());

  Util::setDefaultSettings(Dictionary{{"ad_storage", "denied"}});
  Util::setConsentSource(10);
  // One clear resets the source, settings and defaults together, which brings the diagnostics back
  // to the fresh "19999".
  Util::clearAllSettings();
  EXPECT_EQ(Util::consentSource(), 100);
  EXPECT_FALSE(Util::consentSettings().has_value());
  EXPECT_FALSE(Util::defaultSettings().has_value());
  EXPECT_EQ(Util::consentDiagnostics(), "19999");
}

// An event's consent, asked for before and after each kind of write, is
// always what the texts read alone say now.
TEST_F(ConsentSettingsUtilTest, EventConsentFollowsEveryWrite) {
  // Each write is picked so that it changes signals, diagnostics or ad_user_data denial relative
  // to the step before. Reordering the writes, or replacing one with a write that leaves all three
  // unchanged, makes the EXPECT_NE fail.
  const std::pair<const char*, std::function<void()>> writes[] = {
      {"settings",
       [] {
         Util::setConsentSettings(Dictionary{{"analytics_storage", "denied"}});
       }},
      {"source", [] { Util::setConsentSource(Util::kSourceThirdParty); }},
      {"update",
       [] {
         Util::updateSettings(Dictionary{{"ad_storage", "granted"}});
       }},
      {"update with source",
       [] {
         Util::updateSettingsConsentSource(Dictionary{{"ad_user_data", "denied"}}, Util::kSourceTCF);
       }},
      {"defaults",
       [] {
         Util::setDefaultSettings(Dictionary{{"ad_personalization", "denied"}});
       }},
      {"digit", [] { Util::setDiagnosticSourceForConsentType(7, "ad_storage"); }},
      {"settings removed", [] { Util::setConsentSettings(std::nullopt); }},
      {"delegated",
       [] {
         Util::setDelegatedSettings(Dictionary{{"ad_user_data", "ad_storage"}});
       }},
      {"personalization set",
       [] {
         Util::updateSettingsConsentSource(Dictionary{{"ad_personalization", "granted"}}, Util::kSourceThirdParty);
       }},
      {"personalization unset", [] { Util::unsetAdPersonalization(); }},
      {"cleared", [] { Util::clearAllSettings(); }},
  };
  APMEventConsent before = Util::eventConsent();
  for (const auto& [name, write] : writes) {
    SCOPED_TRACE(name);
    write();
    const APMEventConsent now = Util::eventConsent();
    EXPECT_EQ(now, (APMEventConsent{Util::consentSignals(), Util::consentDiagnostics(), Util::isAdUserDataDenied()}));
    EXPECT_NE(now, before);
    // A second read with no write in between must equal the first.
    EXPECT_EQ(Util::eventConsent(), now);
    before = now;
  }
}

// Keys outside the four types are dropped, including the near-miss "analytics". Values are kept as
// given, even the number 7.
TEST_F(ConsentSettingsUtilTest, OnlyTheFourTypesAreTakenFromADictionary) {
  const Dictionary taken = Util::consentSettingsFromDictionary(
      {{"ad_storage", "denied"}, {"ad_personalization", 7}, {"other", "granted"}, {"analytics", "granted"}});
  EXPECT_EQ(Value(taken), Value(Dictionary{{"ad_storage", "denied"}, {"ad_personalization", 7}}));
}

// Each case gets a fresh environment whose Info dictionary is the bundle identifier plus that
// case's keys, so no key carries over between cases.
TEST(ConsentSettingsPlistTest, InfoDefaultsConvertPerType) {
  struct Case {
    const char* name;
    Dictionary info;
    Dictionary expected;
  };
  // For the storage and user-data keys, Booleans, numbers and "YES"/"no" strings become granted or
  // denied. Ad personalization is read only from a string. An EU policy string is kept in lower
  // case for ad_user_data but dropped for ad_storage. A data object yields nothing.
  const Case cases[] = {
      {"booleans and numbers",
       {{Util::kPlistAdStorageKey, false}, {Util::kPlistAnalyticsStorageKey, 1}},
       {{"ad_storage", "denied"}, {"analytics_storage", "granted"}}},
      {"strings answer their Boolean value",
       {{Util::kPlistAdUserDataKey, "YES"}, {Util::kPlistAdStorageKey, "no"}},
       {{"ad_user_data", "granted"}, {"ad_storage", "denied"}}},
      {"ad personalization from a string only", {{Util::kPlistAdPersonalizationKey, true}}, {}},
      {"ad personalization string", {{Util::kPlistAdPersonalizationKey, "YES"}}, {{"ad_personalization", "granted"}}},
      {"EU policy for advertising types only",
       {{Util::kPlistAdUserDataKey, "EU_consent_policy"}, {Util::kPlistAdStorageKey, "eu_consent_policy"}},
       {{"ad_user_data", "eu_consent_policy"}}},
      {"other objects give nothing", {{Util::kPlistAdStorageKey, Value::data(platform::Bytes{1})}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    measurementtest::MeasurementTestEnvironment env;
    Dictionary info{{"CFBundleIdentifier", "com.tavix.app"}};
    for (const auto& [key, value] : c.info) info.set(key, value);
    env.writeInfo(info);
    EXPECT_EQ(Value(Util::consentSettingsFromPlist()), Value(c.expected));
  }
}

// Type names match case-sensitively, and an unknown type or an empty status gives 0. Without
// regional defaults, ad_storage falls back to granted and ad_personalization to denied; a regional
// entry overrides either.
TEST(ConsentNamesTest, TypesStatusesAndSourceDigitsConvertBothWays) {
  EXPECT_EQ(APMConsentTypeFromName("ad_storage"), 1);
  EXPECT_EQ(APMConsentTypeFromName("ad_personalization"), 4);
  EXPECT_EQ(APMConsentTypeFromName("Ad_storage"), 0);
  EXPECT_EQ(APMConsentStatusFromName("denied"), 2);
  EXPECT_EQ(APMConsentStatusFromName(""), 0);
  EXPECT_EQ(APMConsentRegionalValue("ad_storage", std::nullopt), "granted");
  EXPECT_EQ(APMConsentRegionalValue("ad_personalization", std::nullopt), "denied");
  EXPECT_EQ(APMConsentRegionalValue("ad_storage", Dictionary{{"ad_storage", "denied"}}), "denied");
}

}  // namespace
