// The slot tables of the 46 measurement messages: per slot its tag, flag
// word, schema field name and, for message slots, the field's type. Slots
// follow ascending tag order except in MeasurementBundle, whose slots 0-5 hold
// tags 1-6, slot 6 tag 26, slot 7 tag 7, slots 8-19 tags 8-19, slot 20 tag
// 27, slots 21-26 tags 20-25 and slots 27-55 the tags from 28 up. Enum fields
// are uint32 on the wire and enum (0x42) here. The tables are checked against
// the generated nanopb descriptors by the tests; APMPBSlots.h names every
// slot, and the tests hold those names against these tables.
#include <algorithm>
#include <cstring>

#include "measurement.pb.h"
#include "measurement/messages/APMPBMessageType.h"

namespace {

// AdCampaignInfo
constexpr APMPBFieldFlags kAdCampaignInfoFlags[] = {
    kAPMPBFieldSingular | kAPMPBFieldString,  kAPMPBFieldSingular | kAPMPBFieldString,
    kAPMPBFieldSingular | kAPMPBFieldString,  kAPMPBFieldSingular | kAPMPBFieldInt64,
    kAPMPBFieldSingular | kAPMPBFieldString,  kAPMPBFieldSingular | kAPMPBFieldString,
    kAPMPBFieldSingular | kAPMPBFieldString,  kAPMPBFieldSingular | kAPMPBFieldInt64,
    kAPMPBFieldRepeated | kAPMPBFieldMessage, kAPMPBFieldRepeated | kAPMPBFieldMessage,
};
// Entry i describes the same field as kAdCampaignInfoFlags[i]. Only slots 8 and 9, the two
// repeated message slots, name an item type: items decoded for tag 9 become
// kAPMPBDeepLinkGadParamsEntry records, and items for tag 10 become
// kAPMPBMarketReferrerGadParamsEntry records. These types are defined further down; their
// addresses can be taken here because the header declares every type extern.
constexpr APMPBSlot kAdCampaignInfoSlots[] = {
    {1, "field_1", nullptr},
    {2, "field_2", nullptr},
    {3, "field_3", nullptr},
    {4, "field_4", nullptr},
    {5, "field_5", nullptr},
    {6, "field_6", nullptr},
    {7, "field_7", nullptr},
    {8, "field_8", nullptr},
    {9, "deep_link_gad_params", &kAPMPBDeepLinkGadParamsEntry},
    {10, "market_referrer_gad_params", &kAPMPBMarketReferrerGadParamsEntry},
};

// AppProperty
constexpr APMPBFieldFlags kAppPropertyFlags[] = {
    kAPMPBFieldSingular | kAPMPBFieldString, kAPMPBFieldSingular | kAPMPBFieldString,
    kAPMPBFieldSingular | kAPMPBFieldString, kAPMPBFieldSingular | kAPMPBFieldString,
    kAPMPBFieldSingular | kAPMPBFieldString, kAPMPBFieldSingular | kAPMPBFieldBool,
    kAPMPBFieldSingular | kAPMPBFieldInt64,
};
// Tags 1-7 sit in slots 0-6, so slot = tag - 1 here. No slot is a message, so every messageType is
// NULL and each field is held as a single value cell or bytes cell.
constexpr APMPBSlot kAppPropertySlots[] = {
    {1, "field_1", nullptr}, {2, "field_2", nullptr}, {3, "field_3", nullptr}, {4, "field_4", nullptr},
    {5, "field_5", nullptr}, {6, "field_6", nullptr}, {7, "field_7", nullptr},
};

// Audience
constexpr APMPBFieldFlags kAudienceFlags[] = {
    kAPMPBFieldSingular | kAPMPBFieldInt32,   kAPMPBFieldRepeated | kAPMPBFieldMessage,
    kAPMPBFieldRepeated | kAPMPBFieldMessage, kAPMPBFieldSingular | kAPMPBFieldBool,
    kAPMPBFieldSingular | kAPMPBFieldBool,
};
// Slots 1 and 2 are both repeated messages but take different item types (PropertyFilter and
// EventFilter). The item type therefore has to be read from this table per slot, not per message.
constexpr APMPBSlot kAudienceSlots[] = {
    {1, "field_1", nullptr},
    {2, "property_filters", &kAPMPBPropertyFilter},
    {3, "event_filters", &kAPMPBEventFilter},
    {4, "field_4", nullptr},
    {5, "field_5", nullptr},
};

// AudienceLeafFilterResult
constexpr APMPBFieldFlags kAudienceLeafFilterResultFlags[] = {
    kAPMPBFieldSingular | kAPMPBFieldInt32,
    kAPMPBFieldSingular | kAPMPBFieldMessage,
    kAPMPBFieldSingular | kAPMPBFieldMessage,
    kAPMPBFieldSingular | kAPMPBFieldBool,
};
// Both message slots are singular and share ResultData. ResultData's own slots are all repeated,
// so this type reaches arrays only through its two sub-messages.
constexpr APMPBSlot kAudienceLeafFilterResultSlots[] = {
    {1, "field_1", nullptr},
    {2, "field_2", &kAPMPBResultData},
    {3, "field_3", &kAPMPBResultData},
    {4, "field_4", nullptr},
};

// ClientProperty
constexpr APMPBFieldFlags kClientPropertyFlags[] = {
    kAPMPBFieldSingular | kAPMPBFieldString,  kAPMPBFieldSingular | kAPMPBFieldString,
    kAPMPBFieldSingular | kAPMPBFieldInt64,   kAPMPBFieldSingular | kAPMPBFieldString,
    kAPMPBFieldRepeated | kAPMPBFieldMessage,
};
// Slot 4 (tag 5) is the only message slot, a repeated list of CustomProperty items. Slots 0-3 are
// scalars and strings.
constexpr APMPBSlot kClientPropertySlots[] = {
    {1, "field_1", nullptr},
    {2, "field_2", nullptr},
    {3, "field_3", nullptr},
    {4, "field_4", nullptr},
    {5, "custom_properties", &kAPMPBCustomProperty},
};

// ConsentConfig
constexpr APMPBFieldFlags kConsentConfigFlags[] = {
    kAPMPBFieldRepeated | kAPMPBFieldMessage, kAPMPBFieldRepeated | kAPMPBFieldMessage,
    kAPMPBFieldRepeated | kAPMPBFieldMessage, kAPMPBFieldSingular | kAPMPBFieldBool,
    kAPMPBFieldRepeated | kAPMPBFieldMessage,
};
// Slots 0 and 4 (tags 1 and 5) both take ConsentDefaultEntry items but are two separate records
// with their own item arrays. Slot 3 is the only scalar.
constexpr APMPBSlot kConsentConfigSlots[] = {
    {1, "defaults", &kAPMPBConsentDefaultEntry},
    {2, "delegations", &kAPMPBConsentDelegationEntry},
    {3, "core_platform_services", &kAPMPBCorePlatformServiceEntry},
    {4, "field_4", nullptr},
    {5, "enforced_defaults", &kAPMPBConsentDefaultEntry},
};

// ConsentDefaultEntry
constexpr APMPBFieldFlags kConsentDefaultEntryFlags[] = {
    kAPMPBFieldSingular | kAPMPBFieldEnum,
    kAPMPBFieldSingular | kAPMPBFieldEnum,
    kAPMPBFieldSingular | kAPMPBFieldEnum,
};
// All three slots are enums, each kept as a value cell zero-extended to 64 bits.
constexpr APMPBSlot kConsentDefaultEntrySlots[] = {
    {1, "field_1", nullptr},
    {2, "field_2", nullptr},
    {3, "field_3", nullptr},
};

// ConsentDelegationEntry
constexpr APMPBFieldFlags kConsentDelegationEntryFlags[] = {
    kAPMPBFieldSingular | kAPMPBFieldEnum,
    kAPMPBFieldSingular | kAPMPBFieldEnum,
};
// Two enum slots. Tag n is slot n - 1.
constexpr APMPBSlot kConsentDelegationEntrySlots[] = {
    {1, "field_1", nullptr},
    {2, "field_2", nullptr},
};

// ConsentInfoExtra
constexpr APMPBFieldFlags kConsentInfoExtraFlags[] = {
    kAPMPBFieldRepeated | kAPMPBFieldMessage,
};
// One slot, a repeated LimitedDataEntry list. With slotCount 1, index 0 is the only valid slot.
constexpr APMPBSlot kConsentInfoExtraSlots[] = {
    {1, "limited_data_modes", &kAPMPBLimitedDataEntry},
};

// CorePlatformServiceEntry
constexpr APMPBFieldFlags kCorePlatformServiceEntryFlags[] = {
    kAPMPBFieldSingular | kAPMPBFieldString,
    kAPMPBFieldSingular | kAPMPBFieldString,
};
// Two string slots. Each value is read through its cell's length, and a present cell may have
// length 0.
constexpr APMPBSlot kCorePlatformServiceEntrySlots[] = {
    {1, "field_1", nullptr},
    {2, "field_2", nullptr},
};

// CustomProperty
constexpr APMPBFieldFlags kCustomPropertyFlags[] = {
    kAPMPBFieldSingular | kAPMPBFieldString,
    kAPMPBFieldSingular | kAPMPBFieldString,
};
// The same flag words as CorePlatformServiceEntry, but a distinct type with its own descriptor and
// ordinal.
constexpr APMPBSlot kCustomPropertySlots[] = {
    {1, "field_1", nullptr},
    {2, "field_2", nullptr},
};

// DataControl
constexpr APMPBFieldFlags kDataControlFlags[] = {
    kAPMPBFieldSingular | kAPMPBFieldString,
    kAPMPBFieldRepeated | kAPMPBFieldMessage,
    kAPMPBFieldSingular | kAPMPBFieldBool,
};
// Slot 1 holds repeated Region items. Region is also the type of MeasurementConfig's singular slot
// 15, so the same type is reached both as an item and as a sub-message.
constexpr APMPBSlot kDataControlSlots[] = {
    {1, "field_1", nullptr},
    {2, "opt_out_regions", &kAPMPBRegion},
    {3, "field_3", nullptr},
};

// DeepLinkGadParamsEntry
constexpr APMPBFieldFlags kDeepLinkGadParamsEntryFlags[] = {
    kAPMPBFieldSingular | kAPMPBFieldString,
    kAPMPBFieldSingular | kAPMPBFieldString,
};
// Two strings. The flag words match MarketReferrerGadParamsEntry's, slot for slot.
constexpr APMPBSlot kDeepLinkGadParamsEntrySlots[] = {
    {1, "field_1", nullptr},
    {2, "field_2", nullptr},
};

// DynamicFilterResultTimestamp
constexpr APMPBFieldFlags kDynamicFilterResultTimestampFlags[] = {
    kAPMPBFieldSingular | kAPMPBFieldInt32,
    kAPMPBFieldSingular | kAPMPBFieldInt64,
};
// Slot 0 is an int32, held zero-extended: -1 is stored as 0x00000000FFFFFFFF, not sign-extended.
// Slot 1 is a full int64.
constexpr APMPBSlot kDynamicFilterResultTimestampSlots[] = {
    {1, "field_1", nullptr},
    {2, "field_2", nullptr},
};

// Event
constexpr APMPBFieldFlags kEventFlags[] = {
    kAPMPBFieldRepeated | kAPMPBFieldMessage, kAPMPBFieldSingular | kAPMPBFieldString,
    kAPMPBFieldSingular | kAPMPBFieldInt64,   kAPMPBFieldSingular | kAPMPBFieldInt64,
    kAPMPBFieldSingular | kAPMPBFieldInt32,   kAPMPBFieldSingular | kAPMPBFieldInt64,
    kAPMPBFieldSingular | kAPMPBFieldInt64,
};
// Slot 0 (tag 1) is the repeated EventParam list; slots 1-6 are scalars and a string. Each Event
// in a bundle's events slot is its own record with its own params record.
constexpr APMPBSlot kEventSlots[] = {
    {1, "params", &kAPMPBEventParam}, {2, "field_2", nullptr}, {3, "field_3", nullptr}, {4, "field_4", nullptr},
    {5, "field_5", nullptr},          {6, "field_6", nullptr}, {7, "field_7", nullptr},
};

// EventConfig
constexpr APMPBFieldFlags kEventConfigFlags[] = {
    kAPMPBFieldSingular | kAPMPBFieldString,
    kAPMPBFieldSingular | kAPMPBFieldBool,
    kAPMPBFieldSingular | kAPMPBFieldBool,
    kAPMPBFieldSingular | kAPMPBFieldInt32,
};
// Four scalars and strings, no message slot, so every messageType is NULL.
constexpr APMPBSlot kEventConfigSlots[] = {
    {1, "field_1", nullptr},
    {2, "field_2", nullptr},
    {3, "field_3", nullptr},
    {4, "field_4", nullptr},
};

// EventFilter
constexpr APMPBFieldFlags kEventFilterFlags[] = {
    kAPMPBFieldSingular | kAPMPBFieldInt32,   kAPMPBFieldSingular | kAPMPBFieldString,
    kAPMPBFieldRepeated | kAPMPBFieldMessage, kAPMPBFieldSingular | kAPMPBFieldBool,
    kAPMPBFieldSingular | kAPMPBFieldMessage, kAPMPBFieldSingular | kAPMPBFieldBool,
    kAPMPBFieldSingular | kAPMPBFieldBool,    kAPMPBFieldSingular | kAPMPBFieldBool,
};
// Slot 2 holds repeated Filter items and slot 4 a singular NumberFilter. Filter's slot 1 is also a
// NumberFilter, so one EventFilter can hold NumberFilter records at two depths.
constexpr APMPBSlot kEventFilterSlots[] = {
    {1, "field_1", nullptr},
    {2, "field_2", nullptr},
    {3, "filters", &kAPMPBFilter},
    {4, "field_4", nullptr},
    {5, "field_5", &kAPMPBNumberFilter},
    {6, "field_6", nullptr},
    {7, "field_7", nullptr},
    {8, "field_8", nullptr},
};

// EventParam
constexpr APMPBFieldFlags kEventParamFlags[] = {
    kAPMPBFieldSingular | kAPMPBFieldString, kAPMPBFieldSingular | kAPMPBFieldString,
    kAPMPBFieldSingular | kAPMPBFieldInt64,  kAPMPBFieldSingular | kAPMPBFieldFloat,
    kAPMPBFieldSingular | kAPMPBFieldDouble, kAPMPBFieldRepeated | kAPMPBFieldMessage,
};
// param_value (slot 5) refers back to kAPMPBEventParam, so EventParam items nest inside EventParam
// items, and decode bounds how deep that nesting may go. Slot 3 is a float held in the first 4
// bytes of its cell; slot 4 is a double using all 8.
constexpr APMPBSlot kEventParamSlots[] = {
    {1, "field_1", nullptr}, {2, "field_2", nullptr}, {3, "field_3", nullptr},
    {4, "field_4", nullptr}, {5, "field_5", nullptr}, {6, "param_value", &kAPMPBEventParam},
};

// Experiment
constexpr APMPBFieldFlags kExperimentFlags[] = {
    kAPMPBFieldSingular | kAPMPBFieldInt32,
    kAPMPBFieldRepeated | kAPMPBFieldMessage,
};
// Slot 1 holds repeated Flag items. Snapshot's items lead here, giving the chain Snapshot →
// Experiment → Flag.
constexpr APMPBSlot kExperimentSlots[] = {
    {1, "field_1", nullptr},
    {2, "flags", &kAPMPBFlag},
};

// ExperimentRequest
constexpr APMPBFieldFlags kExperimentRequestFlags[] = {
    kAPMPBFieldSingular | kAPMPBFieldMessage,
    kAPMPBFieldRepeated | kAPMPBFieldMessage,
};
// Slot 0 is a singular AppProperty record and slot 1 a repeated ClientProperty list. Both are
// message slots, so both name a type.
constexpr APMPBSlot kExperimentRequestSlots[] = {
    {1, "field_1", &kAPMPBAppProperty},
    {2, "client_properties", &kAPMPBClientProperty},
};

// ExperimentResponse
constexpr APMPBFieldFlags kExperimentResponseFlags[] = {
    kAPMPBFieldRepeated | kAPMPBFieldMessage,
    kAPMPBFieldRepeated | kAPMPBFieldMessage,
};
// Both slots are repeated. SdkResponse holds its own singular Snapshot in slot 2, so Snapshot
// records appear both directly here and one level deeper.
constexpr APMPBSlot kExperimentResponseSlots[] = {
    {1, "snapshots", &kAPMPBSnapshot},
    {2, "sdk_responses", &kAPMPBSdkResponse},
};

// Filter
constexpr APMPBFieldFlags kFilterFlags[] = {
    kAPMPBFieldSingular | kAPMPBFieldMessage,
    kAPMPBFieldSingular | kAPMPBFieldMessage,
    kAPMPBFieldSingular | kAPMPBFieldBool,
    kAPMPBFieldSingular | kAPMPBFieldString,
};
// Slots 0 and 1 are independent singular sub-messages (StringFilter, NumberFilter). Each is its
// own record when present, and nothing in the table makes them exclusive.
constexpr APMPBSlot kFilterSlots[] = {
    {1, "field_1", &kAPMPBStringFilter},
    {2, "field_2", &kAPMPBNumberFilter},
    {3, "field_3", nullptr},
    {4, "field_4", nullptr},
};

// Flag
constexpr APMPBFieldFlags kFlagFlags[] = {
    kAPMPBFieldSingular | kAPMPBFieldString, kAPMPBFieldSingular | kAPMPBFieldInt64,
    kAPMPBFieldSingular | kAPMPBFieldString, kAPMPBFieldSingular | kAPMPBFieldDouble,
    kAPMPBFieldSingular | kAPMPBFieldBool,
};
// Five scalars and strings: slot 3 is a double and slot 4 a bool.
constexpr APMPBSlot kFlagSlots[] = {
    {1, "field_1", nullptr}, {2, "field_2", nullptr}, {3, "field_3", nullptr},
    {4, "field_4", nullptr}, {5, "field_5", nullptr},
};

// LimitedDataEntry
constexpr APMPBFieldFlags kLimitedDataEntryFlags[] = {
    kAPMPBFieldSingular | kAPMPBFieldEnum,
    kAPMPBFieldSingular | kAPMPBFieldEnum,
};
// Two enum slots. The type's hasWrapper flag below is false.
constexpr APMPBSlot kLimitedDataEntrySlots[] = {
    {1, "field_1", nullptr},
    {2, "field_2", nullptr},
};

// MarketReferrerGadParamsEntry
constexpr APMPBFieldFlags kMarketReferrerGadParamsEntryFlags[] = {
    kAPMPBFieldSingular | kAPMPBFieldString,
    kAPMPBFieldSingular | kAPMPBFieldString,
};
// Two string slots. The same shape as DeepLinkGadParamsEntry, whose items fill AdCampaignInfo's
// slot 8 while these fill slot 9.
constexpr APMPBSlot kMarketReferrerGadParamsEntrySlots[] = {
    {1, "field_1", nullptr},
    {2, "field_2", nullptr},
};

// MeasurementBatch
constexpr APMPBFieldFlags kMeasurementBatchFlags[] = {
    kAPMPBFieldRepeated | kAPMPBFieldMessage,
    kAPMPBFieldSingular | kAPMPBFieldString,
    kAPMPBFieldSingular | kAPMPBFieldString,
    kAPMPBFieldSingular | kAPMPBFieldEnum,
};
// Tags 1, 7, 8 and 9 sit in slots 0-3, so tag 7 is slot 1. Tags here are not dense, and finding a
// field by tag means matching APMPBSlot::tag rather than computing tag - 1. Slot 0 holds the
// repeated MeasurementBundle list.
constexpr APMPBSlot kMeasurementBatchSlots[] = {
    {1, "bundles", &kAPMPBMeasurementBundle},
    {7, "field_7", nullptr},
    {8, "field_8", nullptr},
    {9, "field_9", nullptr},
};

// MeasurementBundle
constexpr APMPBFieldFlags kMeasurementBundleFlags[] = {
    kAPMPBFieldSingular | kAPMPBFieldInt32,   kAPMPBFieldRepeated | kAPMPBFieldMessage,
    kAPMPBFieldRepeated | kAPMPBFieldMessage, kAPMPBFieldSingular | kAPMPBFieldInt64,
    kAPMPBFieldSingular | kAPMPBFieldInt64,   kAPMPBFieldSingular | kAPMPBFieldInt64,
    kAPMPBFieldSingular | kAPMPBFieldInt64,   kAPMPBFieldSingular | kAPMPBFieldInt64,
    kAPMPBFieldSingular | kAPMPBFieldString,  kAPMPBFieldSingular | kAPMPBFieldString,
    kAPMPBFieldSingular | kAPMPBFieldString,  kAPMPBFieldSingular | kAPMPBFieldString,
    kAPMPBFieldSingular | kAPMPBFieldInt32,   kAPMPBFieldSingular | kAPMPBFieldString,
    kAPMPBFieldSingular | kAPMPBFieldString,  kAPMPBFieldSingular | kAPMPBFieldInt64,
    kAPMPBFieldSingular | kAPMPBFieldString,  kAPMPBFieldSingular | kAPMPBFieldInt64,
    kAPMPBFieldSingular | kAPMPBFieldInt64,   kAPMPBFieldSingular | kAPMPBFieldString,
    kAPMPBFieldSingular | kAPMPBFieldString,  kAPMPBFieldSingular | kAPMPBFieldBool,
    kAPMPBFieldSingular | kAPMPBFieldString,  kAPMPBFieldSingular | kAPMPBFieldInt64,
    kAPMPBFieldSingular | kAPMPBFieldInt32,   kAPMPBFieldSingular | kAPMPBFieldString,
    kAPMPBFieldSingular | kAPMPBFieldString,  kAPMPBFieldSingular | kAPMPBFieldBool,
    kAPMPBFieldRepeated | kAPMPBFieldMessage, kAPMPBFieldSingular | kAPMPBFieldString,
    kAPMPBFieldSingular | kAPMPBFieldInt32,   kAPMPBFieldSingular | kAPMPBFieldInt32,
    kAPMPBFieldSingular | kAPMPBFieldInt32,   kAPMPBFieldSingular | kAPMPBFieldString,
    kAPMPBFieldSingular | kAPMPBFieldInt64,   kAPMPBFieldSingular | kAPMPBFieldInt32,
    kAPMPBFieldSingular | kAPMPBFieldString,  kAPMPBFieldRepeated | kAPMPBFieldUInt32,
    kAPMPBFieldSingular | kAPMPBFieldInt64,   kAPMPBFieldSingular | kAPMPBFieldString,
    kAPMPBFieldSingular | kAPMPBFieldString,  kAPMPBFieldSingular | kAPMPBFieldEnum,
    kAPMPBFieldSingular | kAPMPBFieldBool,    kAPMPBFieldSingular | kAPMPBFieldString,
    kAPMPBFieldRepeated | kAPMPBFieldString,  kAPMPBFieldSingular | kAPMPBFieldString,
    kAPMPBFieldSingular | kAPMPBFieldInt64,   kAPMPBFieldSingular | kAPMPBFieldString,
    kAPMPBFieldSingular | kAPMPBFieldBool,    kAPMPBFieldSingular | kAPMPBFieldString,
    kAPMPBFieldSingular | kAPMPBFieldString,  kAPMPBFieldSingular | kAPMPBFieldInt32,
    kAPMPBFieldSingular | kAPMPBFieldMessage, kAPMPBFieldSingular | kAPMPBFieldMessage,
    kAPMPBFieldSingular | kAPMPBFieldMessage, kAPMPBFieldSingular | kAPMPBFieldInt32,
};
// Entries follow slot order, not tag order. Tag 26 is found at slot 6 and tag 27 at slot 20, so
// slot = tag - 1 holds only for slots 0-5. From slot 28 (tag 29) the tags are sparse, ending at
// tag 87 in slot 55. experiment_ids (slot 37, tag 45) is a repeated uint32 and redacted_fields
// (slot 44, tag 64) a repeated string: their items are value or bytes cells, so their messageType
// is NULL.
constexpr APMPBSlot kMeasurementBundleSlots[] = {
    {1, "field_1", nullptr},
    {2, "events", &kAPMPBEvent},
    {3, "user_attributes", &kAPMPBUserAttribute},
    {4, "field_4", nullptr},
    {5, "field_5", nullptr},
    {6, "field_6", nullptr},
    {26, "field_26", nullptr},
    {7, "field_7", nullptr},
    {8, "field_8", nullptr},
    {9, "field_9", nullptr},
    {10, "field_10", nullptr},
    {11, "field_11", nullptr},
    {12, "field_12", nullptr},
    {13, "field_13", nullptr},
    {14, "field_14", nullptr},
    {15, "field_15", nullptr},
    {16, "field_16", nullptr},
    {17, "field_17", nullptr},
    {18, "field_18", nullptr},
    {19, "field_19", nullptr},
    {27, "field_27", nullptr},
    {20, "field_20", nullptr},
    {21, "field_21", nullptr},
    {22, "field_22", nullptr},
    {23, "field_23", nullptr},
    {24, "field_24", nullptr},
    {25, "field_25", nullptr},
    {28, "field_28", nullptr},
    {29, "audience_evaluation_results", &kAPMPBAudienceLeafFilterResult},
    {30, "field_30", nullptr},
    {31, "field_31", nullptr},
    {32, "field_32", nullptr},
    {33, "field_33", nullptr},
    {34, "field_34", nullptr},
    {35, "field_35", nullptr},
    {39, "field_39", nullptr},
    {41, "field_41", nullptr},
    {45, "experiment_ids", nullptr},
    {47, "field_47", nullptr},
    {50, "field_50", nullptr},
    {52, "field_52", nullptr},
    {53, "field_53", nullptr},
    {55, "field_55", nullptr},
    {63, "field_63", nullptr},
    {64, "redacted_fields", nullptr},
    {65, "field_65", nullptr},
    {67, "field_67", nullptr},
    {71, "field_71", nullptr},
    {72, "field_72", nullptr},
    {73, "field_73", nullptr},
    {75, "field_75", nullptr},
    {77, "field_77", nullptr},
    {79, "field_79", &kAPMPBAdCampaignInfo},
    {84, "field_84", &kAPMPBOnDeviceMeasurementInfo},
    {86, "field_86", &kAPMPBConsentInfoExtra},
    {87, "field_87", nullptr},
};

// MeasurementConfig
constexpr APMPBFieldFlags kMeasurementConfigFlags[] = {
    kAPMPBFieldSingular | kAPMPBFieldInt64,   kAPMPBFieldSingular | kAPMPBFieldString,
    kAPMPBFieldSingular | kAPMPBFieldInt32,   kAPMPBFieldRepeated | kAPMPBFieldMessage,
    kAPMPBFieldRepeated | kAPMPBFieldMessage, kAPMPBFieldRepeated | kAPMPBFieldMessage,
    kAPMPBFieldSingular | kAPMPBFieldString,  kAPMPBFieldSingular | kAPMPBFieldBool,
    kAPMPBFieldRepeated | kAPMPBFieldMessage, kAPMPBFieldRepeated | kAPMPBFieldMessage,
    kAPMPBFieldSingular | kAPMPBFieldString,  kAPMPBFieldSingular | kAPMPBFieldString,
    kAPMPBFieldSingular | kAPMPBFieldMessage, kAPMPBFieldSingular | kAPMPBFieldMessage,
    kAPMPBFieldSingular | kAPMPBFieldMessage, kAPMPBFieldSingular | kAPMPBFieldMessage,
    kAPMPBFieldRepeated | kAPMPBFieldUInt32,
};
// Tags 12, 13 and 19 are absent, so slot 11 holds tag 14 and slot 16 holds tag 20. Slot 8
// (dynamic_event_editing) takes repeated Program items, and that is where the deep RuntimeEntity
// trees enter a configuration. Slots 12-15 are singular sub-messages and slot 16 a repeated
// uint32.
constexpr APMPBSlot kMeasurementConfigSlots[] = {
    {1, "field_1", nullptr},
    {2, "field_2", nullptr},
    {3, "field_3", nullptr},
    {4, "settings", &kAPMPBSetting},
    {5, "event_config", &kAPMPBEventConfig},
    {6, "audiences", &kAPMPBAudience},
    {7, "field_7", nullptr},
    {8, "field_8", nullptr},
    {9, "dynamic_event_editing", &kAPMPBProgram},
    {10, "data_controls", &kAPMPBDataControl},
    {11, "field_11", nullptr},
    {14, "field_14", nullptr},
    {15, "field_15", &kAPMPBConsentConfig},
    {16, "field_16", &kAPMPBPsmSetting},
    {17, "field_17", &kAPMPBSztmSetting},
    {18, "field_18", &kAPMPBRegion},
    {20, "experiment_ids", nullptr},
};

// NumberFilter
constexpr APMPBFieldFlags kNumberFilterFlags[] = {
    kAPMPBFieldSingular | kAPMPBFieldEnum,   kAPMPBFieldSingular | kAPMPBFieldBool,
    kAPMPBFieldSingular | kAPMPBFieldString, kAPMPBFieldSingular | kAPMPBFieldString,
    kAPMPBFieldSingular | kAPMPBFieldString,
};
// Slot 0 is an enum and slot 1 a bool; slots 2-4 are strings, not numeric cells.
constexpr APMPBSlot kNumberFilterSlots[] = {
    {1, "field_1", nullptr}, {2, "field_2", nullptr}, {3, "field_3", nullptr},
    {4, "field_4", nullptr}, {5, "field_5", nullptr},
};

// OgtActivities
constexpr APMPBFieldFlags kOgtActivitiesFlags[] = {
    kAPMPBFieldRepeated | kAPMPBFieldMessage,
};
// One slot, a repeated OgtActivity list.
constexpr APMPBSlot kOgtActivitiesSlots[] = {
    {1, "activities", &kAPMPBOgtActivity},
};

// OgtActivity
constexpr APMPBFieldFlags kOgtActivityFlags[] = {
    kAPMPBFieldSingular | kAPMPBFieldString,
    kAPMPBFieldRepeated | kAPMPBFieldMessage,
};
// Slot 1 holds repeated RuntimeEntity items. This is a second way into RuntimeEntity trees:
// Program → OgtActivities → OgtActivity → RuntimeEntity.
constexpr APMPBSlot kOgtActivitySlots[] = {
    {1, "field_1", nullptr},
    {2, "data", &kAPMPBRuntimeEntity},
};

// OnDeviceMeasurementInfo
constexpr APMPBFieldFlags kOnDeviceMeasurementInfoFlags[] = {
    kAPMPBFieldSingular | kAPMPBFieldMessage, kAPMPBFieldSingular | kAPMPBFieldMessage,
    kAPMPBFieldSingular | kAPMPBFieldMessage, kAPMPBFieldSingular | kAPMPBFieldMessage,
    kAPMPBFieldSingular | kAPMPBFieldMessage, kAPMPBFieldSingular | kAPMPBFieldMessage,
};
// Six singular slots, all of type OnDeviceMeasurementValue. Each slot that is present gets its own
// record.
constexpr APMPBSlot kOnDeviceMeasurementInfoSlots[] = {
    {1, "field_1", &kAPMPBOnDeviceMeasurementValue}, {2, "field_2", &kAPMPBOnDeviceMeasurementValue},
    {3, "field_3", &kAPMPBOnDeviceMeasurementValue}, {4, "field_4", &kAPMPBOnDeviceMeasurementValue},
    {5, "field_5", &kAPMPBOnDeviceMeasurementValue}, {6, "field_6", &kAPMPBOnDeviceMeasurementValue},
};

// OnDeviceMeasurementValue
constexpr APMPBFieldFlags kOnDeviceMeasurementValueFlags[] = {
    kAPMPBFieldSingular | kAPMPBFieldInt64,
    kAPMPBFieldSingular | kAPMPBFieldString,
};
// An int64 and a string. No message slots, so every messageType is NULL.
constexpr APMPBSlot kOnDeviceMeasurementValueSlots[] = {
    {1, "field_1", nullptr},
    {2, "field_2", nullptr},
};

// Program
constexpr APMPBFieldFlags kProgramFlags[] = {
    kAPMPBFieldRepeated | kAPMPBFieldMessage,
    kAPMPBFieldSingular | kAPMPBFieldMessage,
};
// Slot 0 holds repeated RuntimeEntity items directly and slot 1 one OgtActivities record, which
// reaches RuntimeEntity again through OgtActivity.
constexpr APMPBSlot kProgramSlots[] = {
    {1, "instructions", &kAPMPBRuntimeEntity},
    {2, "field_2", &kAPMPBOgtActivities},
};

// PropertyFilter
constexpr APMPBFieldFlags kPropertyFilterFlags[] = {
    kAPMPBFieldSingular | kAPMPBFieldInt32,   kAPMPBFieldSingular | kAPMPBFieldString,
    kAPMPBFieldSingular | kAPMPBFieldMessage, kAPMPBFieldSingular | kAPMPBFieldBool,
    kAPMPBFieldSingular | kAPMPBFieldBool,    kAPMPBFieldSingular | kAPMPBFieldBool,
};
// Slot 2 is a singular Filter. Its own singular StringFilter and NumberFilter make PropertyFilter
// → Filter → StringFilter three records deep.
constexpr APMPBSlot kPropertyFilterSlots[] = {
    {1, "field_1", nullptr}, {2, "field_2", nullptr}, {3, "field_3", &kAPMPBFilter},
    {4, "field_4", nullptr}, {5, "field_5", nullptr}, {6, "field_6", nullptr},
};

// PsmSetting
constexpr APMPBFieldFlags kPsmSettingFlags[] = {
    kAPMPBFieldSingular | kAPMPBFieldInt32, kAPMPBFieldSingular | kAPMPBFieldInt32,
    kAPMPBFieldSingular | kAPMPBFieldInt32, kAPMPBFieldSingular | kAPMPBFieldInt32,
    kAPMPBFieldSingular | kAPMPBFieldInt32,
};
// Five int32 slots, each held zero-extended in a 64-bit value cell.
constexpr APMPBSlot kPsmSettingSlots[] = {
    {1, "field_1", nullptr}, {2, "field_2", nullptr}, {3, "field_3", nullptr},
    {4, "field_4", nullptr}, {5, "field_5", nullptr},
};

// Region
constexpr APMPBFieldFlags kRegionFlags[] = {
    kAPMPBFieldSingular | kAPMPBFieldString,
    kAPMPBFieldSingular | kAPMPBFieldString,
};
// Two strings. Region is used both as MeasurementConfig's slot 15 and as DataControl's repeated
// items; its hasWrapper is false.
constexpr APMPBSlot kRegionSlots[] = {
    {1, "field_1", nullptr},
    {2, "field_2", nullptr},
};

// ResultData
constexpr APMPBFieldFlags kResultDataFlags[] = {
    kAPMPBFieldRepeated | kAPMPBFieldUInt64,
    kAPMPBFieldRepeated | kAPMPBFieldUInt64,
    kAPMPBFieldRepeated | kAPMPBFieldMessage,
    kAPMPBFieldRepeated | kAPMPBFieldMessage,
};
// Every slot is repeated. Slots 0 and 1 hold uint64 value-cell items with a NULL type, and slots 2
// and 3 hold message items of two timestamp types.
constexpr APMPBSlot kResultDataSlots[] = {
    {1, "status", nullptr},
    {2, "results", nullptr},
    {3, "dynamic_filter_timestamps", &kAPMPBDynamicFilterResultTimestamp},
    {4, "sequence_filter_timestamps", &kAPMPBSequenceFilterResultTimestamp},
};

// RuntimeEntity
constexpr APMPBFieldFlags kRuntimeEntityFlags[] = {
    kAPMPBFieldSingular | kAPMPBFieldEnum,   kAPMPBFieldRepeated | kAPMPBFieldMessage,
    kAPMPBFieldSingular | kAPMPBFieldString, kAPMPBFieldSingular | kAPMPBFieldString,
    kAPMPBFieldSingular | kAPMPBFieldBool,   kAPMPBFieldSingular | kAPMPBFieldDouble,
};
// value (slot 1) refers back to kAPMPBRuntimeEntity, so entities nest inside entities. This
// self-reference is why program trees are allowed kAPMPBMaxProgramDecodeDepth (1024) levels rather
// than kAPMPBMaxDecodeDepth (64).
constexpr APMPBSlot kRuntimeEntitySlots[] = {
    {1, "field_1", nullptr}, {2, "value", &kAPMPBRuntimeEntity},
    {3, "field_3", nullptr}, {4, "field_4", nullptr},
    {5, "field_5", nullptr}, {6, "field_6", nullptr},
};

// SdkResponse
constexpr APMPBFieldFlags kSdkResponseFlags[] = {
    kAPMPBFieldSingular | kAPMPBFieldString,
    kAPMPBFieldSingular | kAPMPBFieldEnum,
    kAPMPBFieldSingular | kAPMPBFieldMessage,
};
// Slot 2 is a singular Snapshot record, so a Snapshot can sit under an SdkResponse as well as
// directly in ExperimentResponse.
constexpr APMPBSlot kSdkResponseSlots[] = {
    {1, "field_1", nullptr},
    {2, "field_2", nullptr},
    {3, "field_3", &kAPMPBSnapshot},
};

// SequenceFilterResultTimestamp
constexpr APMPBFieldFlags kSequenceFilterResultTimestampFlags[] = {
    kAPMPBFieldSingular | kAPMPBFieldInt32,
    kAPMPBFieldRepeated | kAPMPBFieldInt64,
};
// Slot 1 (eval_timestamps) is a repeated int64. Its items are value cells, so its messageType is
// NULL.
constexpr APMPBSlot kSequenceFilterResultTimestampSlots[] = {
    {1, "field_1", nullptr},
    {2, "eval_timestamps", nullptr},
};

// Setting
constexpr APMPBFieldFlags kSettingFlags[] = {
    kAPMPBFieldSingular | kAPMPBFieldString,
    kAPMPBFieldSingular | kAPMPBFieldString,
};
// Two string slots, reached as MeasurementConfig's repeated settings items.
constexpr APMPBSlot kSettingSlots[] = {
    {1, "field_1", nullptr},
    {2, "field_2", nullptr},
};

// Snapshot
constexpr APMPBFieldFlags kSnapshotFlags[] = {
    kAPMPBFieldSingular | kAPMPBFieldString,
    kAPMPBFieldRepeated | kAPMPBFieldMessage,
};
// Slot 1 holds repeated Experiment items, each of which holds repeated Flag items.
constexpr APMPBSlot kSnapshotSlots[] = {
    {1, "field_1", nullptr},
    {2, "experiments", &kAPMPBExperiment},
};

// StringFilter
constexpr APMPBFieldFlags kStringFilterFlags[] = {
    kAPMPBFieldSingular | kAPMPBFieldEnum,
    kAPMPBFieldSingular | kAPMPBFieldString,
    kAPMPBFieldSingular | kAPMPBFieldBool,
    kAPMPBFieldRepeated | kAPMPBFieldString,
};
// Slot 3 (expression_list) is a repeated string. Each item is its own bytes cell, carrying a NUL
// after its length.
constexpr APMPBSlot kStringFilterSlots[] = {
    {1, "field_1", nullptr},
    {2, "field_2", nullptr},
    {3, "field_3", nullptr},
    {4, "expression_list", nullptr},
};

// SztmSetting
constexpr APMPBFieldFlags kSztmSettingFlags[] = {
    kAPMPBFieldSingular | kAPMPBFieldString, kAPMPBFieldSingular | kAPMPBFieldString,
    kAPMPBFieldSingular | kAPMPBFieldString, kAPMPBFieldSingular | kAPMPBFieldInt32,
    kAPMPBFieldSingular | kAPMPBFieldString,
};
// Four strings with an int32 in slot 3.
constexpr APMPBSlot kSztmSettingSlots[] = {
    {1, "field_1", nullptr}, {2, "field_2", nullptr}, {3, "field_3", nullptr},
    {4, "field_4", nullptr}, {5, "field_5", nullptr},
};

// UserAttribute
constexpr APMPBFieldFlags kUserAttributeFlags[] = {
    kAPMPBFieldSingular | kAPMPBFieldInt64,  kAPMPBFieldSingular | kAPMPBFieldString,
    kAPMPBFieldSingular | kAPMPBFieldString, kAPMPBFieldSingular | kAPMPBFieldInt64,
    kAPMPBFieldSingular | kAPMPBFieldFloat,  kAPMPBFieldSingular | kAPMPBFieldDouble,
};
// Slot 4 is a float (the first 4 bytes of its cell) and slot 5 a double. Slots 0 and 3 are int64.
constexpr APMPBSlot kUserAttributeSlots[] = {
    {1, "field_1", nullptr}, {2, "field_2", nullptr}, {3, "field_3", nullptr},
    {4, "field_4", nullptr}, {5, "field_5", nullptr}, {6, "field_6", nullptr},
};

}  // namespace

// The initializer follows the member order: name, slotCount, flags, slots, nanopb descriptor,
// generated struct size, hasWrapper, ordinal. The extern declaration in APMPBMessageType.h gives
// this const object external linkage. slotCount is a literal, not derived from the arrays, so it
// must equal both arrays' lengths (10 here) because slot indexes are checked against it. Ordinal 0
// is its index in kAllTypes.
const APMPBMessageType kAPMPBAdCampaignInfo = {"AdCampaignInfo",
                                               10,
                                               kAdCampaignInfoFlags,
                                               kAdCampaignInfoSlots,
                                               &apm_AdCampaignInfo_msg,
                                               sizeof(apm_AdCampaignInfo),
                                               true,
                                               0};
// Seven slots; ordinal 1 follows AdCampaignInfo in byte-wise name order ('d' < 'p').
const APMPBMessageType kAPMPBAppProperty = {
    "AppProperty", 7, kAppPropertyFlags, kAppPropertySlots, &apm_AppProperty_msg, sizeof(apm_AppProperty), true, 1};
// Five slots, ordinal 2.
const APMPBMessageType kAPMPBAudience = {
    "Audience", 5, kAudienceFlags, kAudienceSlots, &apm_Audience_msg, sizeof(apm_Audience), true, 2};
// Four slots. Ordinal 3 comes right after Audience, because a name sorts after its own prefix.
const APMPBMessageType kAPMPBAudienceLeafFilterResult = {"AudienceLeafFilterResult",
                                                         4,
                                                         kAudienceLeafFilterResultFlags,
                                                         kAudienceLeafFilterResultSlots,
                                                         &apm_AudienceLeafFilterResult_msg,
                                                         sizeof(apm_AudienceLeafFilterResult),
                                                         true,
                                                         3};
// Five slots, ordinal 4.
const APMPBMessageType kAPMPBClientProperty = {"ClientProperty",
                                               5,
                                               kClientPropertyFlags,
                                               kClientPropertySlots,
                                               &apm_ClientProperty_msg,
                                               sizeof(apm_ClientProperty),
                                               true,
                                               4};
// Five slots, ordinal 5.
const APMPBMessageType kAPMPBConsentConfig = {"ConsentConfig",
                                              5,
                                              kConsentConfigFlags,
                                              kConsentConfigSlots,
                                              &apm_ConsentConfig_msg,
                                              sizeof(apm_ConsentConfig),
                                              true,
                                              5};
// Three slots, ordinal 6.
const APMPBMessageType kAPMPBConsentDefaultEntry = {"ConsentDefaultEntry",
                                                    3,
                                                    kConsentDefaultEntryFlags,
                                                    kConsentDefaultEntrySlots,
                                                    &apm_ConsentDefaultEntry_msg,
                                                    sizeof(apm_ConsentDefaultEntry),
                                                    true,
                                                    6};
// Two slots, ordinal 7.
const APMPBMessageType kAPMPBConsentDelegationEntry = {"ConsentDelegationEntry",
                                                       2,
                                                       kConsentDelegationEntryFlags,
                                                       kConsentDelegationEntrySlots,
                                                       &apm_ConsentDelegationEntry_msg,
                                                       sizeof(apm_ConsentDelegationEntry),
                                                       true,
                                                       7};
// One slot. hasWrapper is false, one of the four types without a wrapper class; ordinal 8.
const APMPBMessageType kAPMPBConsentInfoExtra = {"ConsentInfoExtra",
                                                 1,
                                                 kConsentInfoExtraFlags,
                                                 kConsentInfoExtraSlots,
                                                 &apm_ConsentInfoExtra_msg,
                                                 sizeof(apm_ConsentInfoExtra),
                                                 false,
                                                 8};
// Two slots, ordinal 9.
const APMPBMessageType kAPMPBCorePlatformServiceEntry = {"CorePlatformServiceEntry",
                                                         2,
                                                         kCorePlatformServiceEntryFlags,
                                                         kCorePlatformServiceEntrySlots,
                                                         &apm_CorePlatformServiceEntry_msg,
                                                         sizeof(apm_CorePlatformServiceEntry),
                                                         true,
                                                         9};
// Two slots, ordinal 10.
const APMPBMessageType kAPMPBCustomProperty = {"CustomProperty",
                                               2,
                                               kCustomPropertyFlags,
                                               kCustomPropertySlots,
                                               &apm_CustomProperty_msg,
                                               sizeof(apm_CustomProperty),
                                               true,
                                               10};
// Three slots, ordinal 11.
const APMPBMessageType kAPMPBDataControl = {
    "DataControl", 3, kDataControlFlags, kDataControlSlots, &apm_DataControl_msg, sizeof(apm_DataControl), true, 11};
// Two slots, ordinal 12.
const APMPBMessageType kAPMPBDeepLinkGadParamsEntry = {"DeepLinkGadParamsEntry",
                                                       2,
                                                       kDeepLinkGadParamsEntryFlags,
                                                       kDeepLinkGadParamsEntrySlots,
                                                       &apm_DeepLinkGadParamsEntry_msg,
                                                       sizeof(apm_DeepLinkGadParamsEntry),
                                                       true,
                                                       12};
// Two slots, ordinal 13.
const APMPBMessageType kAPMPBDynamicFilterResultTimestamp = {"DynamicFilterResultTimestamp",
                                                             2,
                                                             kDynamicFilterResultTimestampFlags,
                                                             kDynamicFilterResultTimestampSlots,
                                                             &apm_DynamicFilterResultTimestamp_msg,
                                                             sizeof(apm_DynamicFilterResultTimestamp),
                                                             true,
                                                             13};
// Seven slots, ordinal 14.
const APMPBMessageType kAPMPBEvent = {"Event",           7,    kEventFlags, kEventSlots, &apm_Event_msg,
                                      sizeof(apm_Event), true, 14};
// Four slots, ordinal 15.
const APMPBMessageType kAPMPBEventConfig = {
    "EventConfig", 4, kEventConfigFlags, kEventConfigSlots, &apm_EventConfig_msg, sizeof(apm_EventConfig), true, 15};
// Eight slots, ordinal 16.
const APMPBMessageType kAPMPBEventFilter = {
    "EventFilter", 8, kEventFilterFlags, kEventFilterSlots, &apm_EventFilter_msg, sizeof(apm_EventFilter), true, 16};
// Six slots, ordinal 17.
const APMPBMessageType kAPMPBEventParam = {
    "EventParam", 6, kEventParamFlags, kEventParamSlots, &apm_EventParam_msg, sizeof(apm_EventParam), true, 17};
// Two slots, ordinal 18.
const APMPBMessageType kAPMPBExperiment = {
    "Experiment", 2, kExperimentFlags, kExperimentSlots, &apm_Experiment_msg, sizeof(apm_Experiment), true, 18};
// Two slots, ordinal 19.
const APMPBMessageType kAPMPBExperimentRequest = {"ExperimentRequest",
                                                  2,
                                                  kExperimentRequestFlags,
                                                  kExperimentRequestSlots,
                                                  &apm_ExperimentRequest_msg,
                                                  sizeof(apm_ExperimentRequest),
                                                  true,
                                                  19};
// Two slots, ordinal 20.
const APMPBMessageType kAPMPBExperimentResponse = {"ExperimentResponse",
                                                   2,
                                                   kExperimentResponseFlags,
                                                   kExperimentResponseSlots,
                                                   &apm_ExperimentResponse_msg,
                                                   sizeof(apm_ExperimentResponse),
                                                   true,
                                                   20};
// Four slots, ordinal 21.
const APMPBMessageType kAPMPBFilter = {"Filter", 4, kFilterFlags, kFilterSlots, &apm_Filter_msg, sizeof(apm_Filter),
                                       true,     21};
// Five slots, ordinal 22.
const APMPBMessageType kAPMPBFlag = {"Flag", 5, kFlagFlags, kFlagSlots, &apm_Flag_msg, sizeof(apm_Flag), true, 22};
// Two slots; hasWrapper false, ordinal 23.
const APMPBMessageType kAPMPBLimitedDataEntry = {"LimitedDataEntry",
                                                 2,
                                                 kLimitedDataEntryFlags,
                                                 kLimitedDataEntrySlots,
                                                 &apm_LimitedDataEntry_msg,
                                                 sizeof(apm_LimitedDataEntry),
                                                 false,
                                                 23};
// Two slots; hasWrapper false, ordinal 24.
const APMPBMessageType kAPMPBMarketReferrerGadParamsEntry = {"MarketReferrerGadParamsEntry",
                                                             2,
                                                             kMarketReferrerGadParamsEntryFlags,
                                                             kMarketReferrerGadParamsEntrySlots,
                                                             &apm_MarketReferrerGadParamsEntry_msg,
                                                             sizeof(apm_MarketReferrerGadParamsEntry),
                                                             false,
                                                             24};
// Four slots covering tags 1, 7, 8 and 9; ordinal 25 sorts before MeasurementBundle ('a' < 'u').
const APMPBMessageType kAPMPBMeasurementBatch = {"MeasurementBatch",
                                                 4,
                                                 kMeasurementBatchFlags,
                                                 kMeasurementBatchSlots,
                                                 &apm_MeasurementBatch_msg,
                                                 sizeof(apm_MeasurementBatch),
                                                 true,
                                                 25};
// 56 slots, the largest table: 28 rows of two flag words and 56 slot entries. Ordinal 26.
const APMPBMessageType kAPMPBMeasurementBundle = {"MeasurementBundle",
                                                  56,
                                                  kMeasurementBundleFlags,
                                                  kMeasurementBundleSlots,
                                                  &apm_MeasurementBundle_msg,
                                                  sizeof(apm_MeasurementBundle),
                                                  true,
                                                  26};
// 17 slots, ordinal 27.
const APMPBMessageType kAPMPBMeasurementConfig = {"MeasurementConfig",
                                                  17,
                                                  kMeasurementConfigFlags,
                                                  kMeasurementConfigSlots,
                                                  &apm_MeasurementConfig_msg,
                                                  sizeof(apm_MeasurementConfig),
                                                  true,
                                                  27};
// Five slots, ordinal 28.
const APMPBMessageType kAPMPBNumberFilter = {
    "NumberFilter", 5, kNumberFilterFlags, kNumberFilterSlots, &apm_NumberFilter_msg, sizeof(apm_NumberFilter),
    true,           28};
// One slot. Ordinal 29 sorts before OgtActivity because 'i' < 'y' at the first differing byte.
const APMPBMessageType kAPMPBOgtActivities = {"OgtActivities",
                                              1,
                                              kOgtActivitiesFlags,
                                              kOgtActivitiesSlots,
                                              &apm_OgtActivities_msg,
                                              sizeof(apm_OgtActivities),
                                              true,
                                              29};
// Two slots, ordinal 30.
const APMPBMessageType kAPMPBOgtActivity = {
    "OgtActivity", 2, kOgtActivityFlags, kOgtActivitySlots, &apm_OgtActivity_msg, sizeof(apm_OgtActivity), true, 30};
// Six slots, ordinal 31; "Og" sorts before "On".
const APMPBMessageType kAPMPBOnDeviceMeasurementInfo = {"OnDeviceMeasurementInfo",
                                                        6,
                                                        kOnDeviceMeasurementInfoFlags,
                                                        kOnDeviceMeasurementInfoSlots,
                                                        &apm_OnDeviceMeasurementInfo_msg,
                                                        sizeof(apm_OnDeviceMeasurementInfo),
                                                        true,
                                                        31};
// Two slots, ordinal 32.
const APMPBMessageType kAPMPBOnDeviceMeasurementValue = {"OnDeviceMeasurementValue",
                                                         2,
                                                         kOnDeviceMeasurementValueFlags,
                                                         kOnDeviceMeasurementValueSlots,
                                                         &apm_OnDeviceMeasurementValue_msg,
                                                         sizeof(apm_OnDeviceMeasurementValue),
                                                         true,
                                                         32};
// Two slots, ordinal 33.
const APMPBMessageType kAPMPBProgram = {
    "Program", 2, kProgramFlags, kProgramSlots, &apm_Program_msg, sizeof(apm_Program), true, 33};
// Six slots, ordinal 34.
const APMPBMessageType kAPMPBPropertyFilter = {"PropertyFilter",
                                               6,
                                               kPropertyFilterFlags,
                                               kPropertyFilterSlots,
                                               &apm_PropertyFilter_msg,
                                               sizeof(apm_PropertyFilter),
                                               true,
                                               34};
// Five slots, ordinal 35.
const APMPBMessageType kAPMPBPsmSetting = {
    "PsmSetting", 5, kPsmSettingFlags, kPsmSettingSlots, &apm_PsmSetting_msg, sizeof(apm_PsmSetting), true, 35};
// Two slots; hasWrapper false, ordinal 36. This is the fourth and last type without a wrapper.
const APMPBMessageType kAPMPBRegion = {"Region", 2, kRegionFlags, kRegionSlots, &apm_Region_msg, sizeof(apm_Region),
                                       false,    36};
// Four slots, all repeated; ordinal 37.
const APMPBMessageType kAPMPBResultData = {
    "ResultData", 4, kResultDataFlags, kResultDataSlots, &apm_ResultData_msg, sizeof(apm_ResultData), true, 37};
// Six slots, ordinal 38. This is the self-nesting type whose trees get the larger depth bound.
const APMPBMessageType kAPMPBRuntimeEntity = {"RuntimeEntity",
                                              6,
                                              kRuntimeEntityFlags,
                                              kRuntimeEntitySlots,
                                              &apm_RuntimeEntity_msg,
                                              sizeof(apm_RuntimeEntity),
                                              true,
                                              38};
// Three slots. Ordinal 39 sorts before SequenceFilterResultTimestamp ('d' < 'e').
const APMPBMessageType kAPMPBSdkResponse = {
    "SdkResponse", 3, kSdkResponseFlags, kSdkResponseSlots, &apm_SdkResponse_msg, sizeof(apm_SdkResponse), true, 39};
// Two slots, ordinal 40.
const APMPBMessageType kAPMPBSequenceFilterResultTimestamp = {"SequenceFilterResultTimestamp",
                                                              2,
                                                              kSequenceFilterResultTimestampFlags,
                                                              kSequenceFilterResultTimestampSlots,
                                                              &apm_SequenceFilterResultTimestamp_msg,
                                                              sizeof(apm_SequenceFilterResultTimestamp),
                                                              true,
                                                              40};
// Two slots. Ordinal 41 follows SequenceFilterResultTimestamp because 'q' < 't' at their third
// byte.
const APMPBMessageType kAPMPBSetting = {
    "Setting", 2, kSettingFlags, kSettingSlots, &apm_Setting_msg, sizeof(apm_Setting), true, 41};
// Two slots, ordinal 42.
const APMPBMessageType kAPMPBSnapshot = {
    "Snapshot", 2, kSnapshotFlags, kSnapshotSlots, &apm_Snapshot_msg, sizeof(apm_Snapshot), true, 42};
// Four slots, ordinal 43.
const APMPBMessageType kAPMPBStringFilter = {
    "StringFilter", 4, kStringFilterFlags, kStringFilterSlots, &apm_StringFilter_msg, sizeof(apm_StringFilter),
    true,           43};
// Five slots, ordinal 44.
const APMPBMessageType kAPMPBSztmSetting = {
    "SztmSetting", 5, kSztmSettingFlags, kSztmSettingSlots, &apm_SztmSetting_msg, sizeof(apm_SztmSetting), true, 44};
// Six slots. Ordinal 45 is the last of the 46.
const APMPBMessageType kAPMPBUserAttribute = {"UserAttribute",
                                              6,
                                              kUserAttributeFlags,
                                              kUserAttributeSlots,
                                              &apm_UserAttribute_msg,
                                              sizeof(apm_UserAttribute),
                                              true,
                                              45};

namespace {
// Must stay sorted by name in byte-wise order, because APMPBMessageTypeNamed binary-searches it.
// The entry at index i must also carry ordinal i. Uppercase bytes sort before lowercase, so a new
// name is placed by comparing bytes, not by dictionary order. Being constexpr, the array is fixed
// at compile time and needs no run-time initialization.
constexpr const APMPBMessageType* kAllTypes[] = {
    &kAPMPBAdCampaignInfo,
    &kAPMPBAppProperty,
    &kAPMPBAudience,
    &kAPMPBAudienceLeafFilterResult,
    &kAPMPBClientProperty,
    &kAPMPBConsentConfig,
    &kAPMPBConsentDefaultEntry,
    &kAPMPBConsentDelegationEntry,
    &kAPMPBConsentInfoExtra,
    &kAPMPBCorePlatformServiceEntry,
    &kAPMPBCustomProperty,
    &kAPMPBDataControl,
    &kAPMPBDeepLinkGadParamsEntry,
    &kAPMPBDynamicFilterResultTimestamp,
    &kAPMPBEvent,
    &kAPMPBEventConfig,
    &kAPMPBEventFilter,
    &kAPMPBEventParam,
    &kAPMPBExperiment,
    &kAPMPBExperimentRequest,
    &kAPMPBExperimentResponse,
    &kAPMPBFilter,
    &kAPMPBFlag,
    &kAPMPBLimitedDataEntry,
    &kAPMPBMarketReferrerGadParamsEntry,
    &kAPMPBMeasurementBatch,
    &kAPMPBMeasurementBundle,
    &kAPMPBMeasurementConfig,
    &kAPMPBNumberFilter,
    &kAPMPBOgtActivities,
    &kAPMPBOgtActivity,
    &kAPMPBOnDeviceMeasurementInfo,
    &kAPMPBOnDeviceMeasurementValue,
    &kAPMPBProgram,
    &kAPMPBPropertyFilter,
    &kAPMPBPsmSetting,
    &kAPMPBRegion,
    &kAPMPBResultData,
    &kAPMPBRuntimeEntity,
    &kAPMPBSdkResponse,
    &kAPMPBSequenceFilterResultTimestamp,
    &kAPMPBSetting,
    &kAPMPBSnapshot,
    &kAPMPBStringFilter,
    &kAPMPBSztmSetting,
    &kAPMPBUserAttribute,
};
}  // namespace

// The span views the static array itself: 46 entries, valid for the program's lifetime, never
// copied.
std::span<const APMPBMessageType* const> APMPBAllMessageTypes() { return kAllTypes; }

// Exact, case-sensitive lookup by binary search over the 46 sorted names, about six comparisons.
// It answers NULL for any name not in the table.
const APMPBMessageType* APMPBMessageTypeNamed(std::string_view name) {
  // The comparator orders a type's C-string name against the key as strings, through
  // std::string_view's comparison, not as pointers. lower_bound yields the first type whose name
  // is not less than the key.
  auto found = std::lower_bound(std::begin(kAllTypes), std::end(kAllTypes), name,
                                [](const APMPBMessageType* type, std::string_view key) { return type->name < key; });
  // The landing spot only bounds the match: "Audienc" lands on Audience, but the equality test
  // fails and NULL is returned. A key above "UserAttribute" lands at the end. The != also compares
  // characters, not addresses.
  if (found == std::end(kAllTypes) || (*found)->name != name) return nullptr;
  // A pointer to one of the static type objects; it is never to be freed.
  return *found;
}
