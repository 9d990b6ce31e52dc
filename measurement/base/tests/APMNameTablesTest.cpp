/*
 * Checks the measurement name tables: their sizes, single lookups across the event, parameter,
 * allowed-event and user-property maps, and that the inverse event map agrees with the forward
 * one. A second test checks that the fast membership check for public event names gives the same
 * answer as the forward map's keys. A third covers the ecommerce, item-parameter and public-name
 * predicates inside a test environment that collects log output.
 */
#include "measurement/base/APMNameTables.h"

#include <gtest/gtest.h>

#include "measurement/base/tests/MeasurementTestEnvironment.h"

namespace {

TEST(APMNameTablesTest, SizesAndTheSharedShortNames) {
  EXPECT_EQ(APMEventNameMap().size(), 32u);
  // The forward map has 32 keys but the inverse only 31, because "ga_campaign" and
  // "ririvudu_campaign" both map to "_cmp" and the inverse returns "ga_campaign" for it.
  EXPECT_EQ(APMInternalToPublicEventNameMap().size(), 31u);
  EXPECT_EQ(APMPublicToInternalParamNames().size(), 55u);
  EXPECT_EQ(APMReservedUserPropertyNames().size(), 10u);
  EXPECT_EQ(APMEcommerceEventNameCount(), 20u);
  EXPECT_EQ(APMStandardItemParameterNameCount(), 33u);
  EXPECT_EQ(APMAllowedPublicEventNameMap().size(), 2u);

  EXPECT_EQ(APMEventNameMap().at("ga_campaign"), "_cmp");
  EXPECT_EQ(APMEventNameMap().at("ririvudu_campaign"), "_cmp");
  EXPECT_EQ(APMInternalToPublicEventNameMap().at("_cmp"), "ga_campaign");
  EXPECT_EQ(APMInternalToPublicEventNameMap().at("_vs"), "screen_view");
  // Events and parameters are separate namespaces.
  EXPECT_EQ(APMPublicToInternalParamNames().at("ad_unit_id"), "_ai");
  EXPECT_EQ(APMEventNameMap().at("ad_impression"), "_ai");
  EXPECT_EQ(APMAllowedPublicEventNameMap().at("in_app_purchase"), "_iap");
  EXPECT_EQ(APMReservedUserPropertyNames().at("user_id"), "_id");
  // Every inverse entry maps back.
  for (const auto& [internalName, publicName] : APMInternalToPublicEventNameMap()) {
    EXPECT_EQ(APMEventNameMap().at(publicName), internalName);
  }
}

// The quick membership answers as the map does: every key, and names that
// share a key's first character or length, or differ from one in one place.
TEST(APMNameTablesTest, MappedPublicEventNamesAreTheMapsKeys) {
  for (const auto& [publicName, internalName] : APMEventNameMap()) {
    SCOPED_TRACE(publicName);
    EXPECT_TRUE(APMIsMappedPublicEventName(publicName));
    // Near misses for each key: one character added, the last one removed, the first one replaced,
    // and the internal name itself.
    EXPECT_FALSE(APMIsMappedPublicEventName(publicName + "x"));
    EXPECT_FALSE(APMIsMappedPublicEventName(publicName.substr(0, publicName.size() - 1)));
    EXPECT_FALSE(APMIsMappedPublicEventName("x" + publicName.substr(1)));
    EXPECT_FALSE(APMIsMappedPublicEventName(internalName));
  }
  for (const char* name : {"", "a", "s", "bench_event", "download_720", "screen_vie", "Screen_view"}) {
    SCOPED_TRACE(name);
    // The expected answer is taken from the map itself, so these arbitrary names only check that
    // the two agree, whether or not any of them is a key.
    EXPECT_EQ(APMIsMappedPublicEventName(name), APMEventNameMap().count(name) != 0);
  }
}

TEST(APMNameTablesTest, ListsAndPublicNames) {
  measurementtest::MeasurementTestEnvironment env;
  EXPECT_TRUE(APMIsEcommerceEventName("purchase"));
  EXPECT_TRUE(APMIsEcommerceEventName("view_search_results"));
  EXPECT_FALSE(APMIsEcommerceEventName("Purchase"));
  // A non-string value is rejected rather than read as a name.
  EXPECT_FALSE(APMIsEcommerceEventName(platform::Value(3)));
  EXPECT_TRUE(APMIsStandardItemParameterName("value"));
  EXPECT_TRUE(APMIsStandardItemParameterName("currency"));
  EXPECT_FALSE(APMIsStandardItemParameterName("custom"));

  EXPECT_TRUE(APMIsPublicName("screen_view"));
  EXPECT_FALSE(APMIsPublicName("_vs"));
  EXPECT_FALSE(APMIsPublicName(""));
  EXPECT_FALSE(APMIsPublicName(platform::Value(1)));
  EXPECT_FALSE(env.logged("I-ACS018002"));  // level 2 is silent: sampled, never printed
}

}  // namespace
