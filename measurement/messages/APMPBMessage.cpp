// The look-ups of the message types (by name) and of their wrapper classes.
#include <algorithm>
#include <iterator>

#include "measurement/messages/APMPBMessage.h"

namespace {

using Factory = std::shared_ptr<NANOMessageBase> (*)(const APMPBMessageInfo*);

// Pairs a message type with the function that builds its wrapper class, so a type can be turned
// into a wrapper at run time.
struct WrapperEntry {
  const APMPBMessageType* type;
  Factory make;
};

template <class W>
std::shared_ptr<NANOMessageBase> make(const APMPBMessageInfo* info) {
  return W::initWithMessageInfo(info);
}

#define APMPB_WRAPPER_ENTRY(Name) WrapperEntry{&kAPMPB##Name, &make<APMPB##Name>},
// One entry per type that has a wrapper class; types without one are absent, so a look-up for them
// finds nothing.
constexpr WrapperEntry kWrappers[] = {APMPB_WRAPPER_TYPES(APMPB_WRAPPER_ENTRY)};
#undef APMPB_WRAPPER_ENTRY

#define APMPB_TYPE_ENTRY(Name) &kAPMPB##Name,
// The binary search in APMPBMessageTypeNamed needs these types in ascending name order.
constexpr const APMPBMessageType* kAllTypes[] = {APMPB_SLOT_TABLES(APMPB_TYPE_ENTRY)};
#undef APMPB_TYPE_ENTRY

}  // namespace

std::shared_ptr<NANOMessageBase> APMPBWrapperForType(const APMPBMessageType& type, const APMPBMessageInfo* info) {
  // Matches by the type's address, not its name, so only the tables themselves match.
  for (const WrapperEntry& entry : kWrappers) {
    if (entry.type == &type) return entry.make(info);
  }
  return nullptr;
}

std::span<const APMPBMessageType* const> APMPBAllMessageTypes() { return kAllTypes; }

const APMPBMessageType* APMPBMessageTypeNamed(std::string_view name) {
  auto found = std::lower_bound(std::begin(kAllTypes), std::end(kAllTypes), name,
                                [](const APMPBMessageType* type, std::string_view key) { return type->name < key; });
  // lower_bound gives the first type not below the name, so an exact-match check is still needed;
  // "Evt" would land on a later name and yield nullptr.
  if (found == std::end(kAllTypes) || (*found)->name != name) return nullptr;
  return *found;
}
