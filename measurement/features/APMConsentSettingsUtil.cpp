/*
 * Keeps one process-wide consent state (settings, defaults, delegations, regional defaults,
 * source, version, diagnostic digits and a cached event consent) behind a mutex, and sends every
 * change through a serial queue while counting the writes not yet applied. Readers go through
 * read(), which reads directly when nothing is queued and otherwise waits on the queue, so they
 * see earlier writes. Writers go through write(), which applies the change on the queue under the
 * mutex and drops the cached event consent. The effective advertising values come from
 * effectiveSetting, then delegation, then defaults. The free functions at the end map names,
 * sources and Info.plist values without touching the state.
 */
#include "measurement/features/APMConsentSettingsUtil.h"

#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "measurement/base/APMConsentNames.h"
#include "platform/app/Bundle.h"
#include "platform/text/Unicode.h"

namespace {

using platform::Dictionary;
using platform::Value;

// The four types in the order every per-type loop follows.
const std::array<std::string, 4>& consentTypes() {
  // This order is also the order of the digits in the diagnostics text: after the leading "1" come
  // ad storage, analytics storage, ad user data and ad personalization.
  static const std::array<std::string, 4> types = {
      APMConsentSettingsUtil::kAdStorage, APMConsentSettingsUtil::kAnalyticsStorage,
      APMConsentSettingsUtil::kAdUserData, APMConsentSettingsUtil::kAdPersonalization};
  return types;
}

// A fresh state has no dictionaries, source 100, version 1 and no digits; resetForTesting restores
// exactly this.
struct ConsentState {
  std::optional<Dictionary> settings;
  std::optional<Dictionary> defaults;
  std::optional<Dictionary> delegated;
  std::optional<Dictionary> regional;
  int64_t source = APMConsentSettingsUtil::kSourceNone;
  int64_t version = 1;
  std::optional<std::map<std::string, int64_t>> diagnostics;
  // What eventConsent() made of the state, until the next write: the texts
  // depend on the state alone, and making them again (the diagnostic digits'
  // refresh among it) changes nothing.
  std::optional<APMEventConsent> eventConsent;
};

// Made once and kept for the whole process; touched under stateMutex().
ConsentState& state() {
  // Allocated once and never deleted, so no destructor runs for it at process exit; the mutex and
  // the counter below follow the same pattern.
  static ConsentState* const shared = new ConsentState();
  return *shared;
}

std::mutex& stateMutex() {
  static std::mutex* const shared = new std::mutex();
  return *shared;
}

// Writes handed to the queue and not yet applied.
std::atomic<int64_t>& pendingWrites() {
  static std::atomic<int64_t>* const shared = new std::atomic<int64_t>(0);
  return *shared;
}

std::string lowercased(const Value& value) {
  // A non-string gives the empty string, which matches none of the consent words, so it counts as
  // unknown.
  const std::string* text = value.asString();
  return text ? platform::Unicode::lowercase(*text) : std::string();
}

// The stored value of a type, lower-cased; none unless it is a string. The
// type is looked up as it is given (a constant's text is not copied first).
std::optional<std::string> storedValue(const std::optional<Dictionary>& dictionary, std::string_view type) {
  if (!dictionary) return std::nullopt;
  const Value* value = dictionary->find(type);
  if (value == nullptr || !value->isString()) return std::nullopt;
  return lowercased(*value);
}

bool holds(const std::optional<Dictionary>& dictionary, std::string_view type) {
  return dictionary && dictionary->find(type) != nullptr;
}

std::optional<Dictionary> copied(const std::optional<Dictionary>& dictionary) {
  if (!dictionary) return std::nullopt;
  return dictionary->copy();
}

// Settings value of a type, with an EU-policy value replaced by the regional one.
std::optional<std::string> effectiveSetting(const ConsentState& s, const std::string& type) {
  // Example: settings hold ad_personalization "EU_Consent_Policy" and the regional defaults lack
  // that type, so the lower-cased value matches the policy and is replaced by "denied".
  std::optional<std::string> value = storedValue(s.settings, type);
  if (value && APMConsentIsEUConsentPolicy(type, Value(*value))) {
    value = platform::Unicode::lowercase(APMConsentRegionalValue(type, s.regional));
  }
  return value;
}

bool adUserDataDenied(const ConsentState& s) {
  std::optional<std::string> value = effectiveSetting(s, APMConsentSettingsUtil::kAdUserData);
  // Delegation is consulted only when the settings give nothing for ad_user_data. The delegate
  // names another type whose settings value decides: with delegated {ad_user_data: "ad_storage"}
  // and ad_storage "denied", the result is true. A delegate that is missing from the settings
  // falls through to the defaults.
  if (!value && s.delegated) {
    const std::string delegate = s.delegated->get(APMConsentSettingsUtil::kAdUserData).stringValue();
    if (!delegate.empty() && holds(s.settings, delegate)) {
      return storedValue(s.settings, delegate) == APMConsentSettingsUtil::kDenied;
    }
  }
  if (!value) value = storedValue(s.defaults, APMConsentSettingsUtil::kAdUserData);
  return value == APMConsentSettingsUtil::kDenied;
}

std::map<std::string, int64_t>& diagnostics(ConsentState& s) {
  // The digits are created lazily with all four types at 0, so lookups by type always find an
  // entry.
  if (!s.diagnostics) {
    s.diagnostics.emplace();
    for (const std::string& type : consentTypes()) (*s.diagnostics)[type] = 0;
  }
  return *s.diagnostics;
}

void resetDiagnosticSources(ConsentState& s) {
  s.diagnostics.reset();
  // Dropping the map and rebuilding it sets every digit back to 0.
  diagnostics(s);
}

// Recomputes every type's digit; fromSource takes set types' digits from the
// current source, otherwise they keep theirs.
void refreshDiagnosticSources(ConsentState& s, bool fromSource) {
  std::map<std::string, int64_t>& digits = diagnostics(s);
  for (const std::string& type : consentTypes()) {
    int64_t digit = digits[type];
    // A set type takes the source's digit only when fromSource is true and otherwise keeps its
    // own. An EU-policy value always overrides it with 8: source 5 gives 7, which becomes 8.
    if (holds(s.settings, type)) {
      if (fromSource) digit = APMConsentDiagnosticCodeForSource(s.source);
      if (APMConsentIsEUConsentPolicy(type, s.settings->get(type))) digit = 8;
    } else if (type == APMConsentSettingsUtil::kAdUserData && holds(s.delegated, type)) {
      digit = 2;
    } else if (holds(s.defaults, type)) {
      digit =
          (type == APMConsentSettingsUtil::kAdUserData || type == APMConsentSettingsUtil::kAdPersonalization) ? 1 : 9;
    } else {
      digit = 9;
    }
    digits[type] = digit;
  }
}

void merge(ConsentState& s, const Dictionary& settings) {
  // Merging replaces the given keys only; other keys keep their values, and the dictionary is
  // created if it was unset.
  if (!s.settings) s.settings.emplace();
  for (const auto& [key, value] : settings) s.settings->set(key, value.copy());
}

std::string signalsOf(const ConsentState& s) {
  auto signal = [&s](const char* type) -> std::string {
    std::optional<std::string> value = storedValue(s.settings, type);
    // Anything other than "denied" or "granted" (unset, a non-string or another word) gives "-".
    // Example: ad_storage granted and analytics_storage denied give "G110".
    if (value == APMConsentSettingsUtil::kDenied) return "0";
    if (value == APMConsentSettingsUtil::kGranted) return "1";
    return "-";
  };
  return "G1" + signal(APMConsentSettingsUtil::kAdStorage) + signal(APMConsentSettingsUtil::kAnalyticsStorage);
}

// Refreshes the digits (keeping those of set types), then the text.
std::string diagnosticsOf(ConsentState& s) {
  // This mutates the digits, which is why readers hand the state over as mutable. Example: all
  // four types merged with source 10 hold digit 5, so the text is "15555".
  refreshDiagnosticSources(s, false);
  std::string text = "1";
  for (const std::string& type : consentTypes()) text += std::to_string((*s.diagnostics)[type]);
  return text;
}

// A read waits behind the writes queued before it; with none queued it
// reads at once on the calling thread, so readers on several threads never
// wait for the queue's turn (nor wake a thread for it).
template <class Read>
auto read(Read read) {
  // The closure takes its captures by reference, which is sound because it runs either here or
  // through a synchronous queue call before read returns.
  auto locked = [&] {
    std::lock_guard lock(stateMutex());
    return read(state());
  };
  // A zero count means no write is waiting, so reading under the mutex gives the same answer as
  // waiting on the queue.
  if (pendingWrites().load() == 0) return locked();
  // On the serial queue this task runs only after every write queued before it.
  return APMConsentSettingsUtil::queue().sync(locked);
}

template <class Write>
void write(Write write) {
  // The count goes up before the task is queued, so a read issued right after this call goes
  // through the queue and sees the write.
  pendingWrites().fetch_add(1);
  APMConsentSettingsUtil::queue().async([write = std::move(write)] {
    {
      std::lock_guard lock(stateMutex());
      ConsentState& s = state();
      write(s);
      // The cached event consent is dropped after every write, even one that changes nothing, so
      // the next eventConsent() rebuilds it.
      s.eventConsent.reset();
    }
    // The count is lowered only after the lock is released and the change is in place.
    pendingWrites().fetch_sub(1);
  });
}

}  // namespace

const platform::SerialQueue& APMConsentSettingsUtil::queue() {
  static const platform::SerialQueue* const shared = new platform::SerialQueue(kQueueLabel);
  return *shared;
}

// --- readers -----------------------------------------------------------------------

std::optional<Dictionary> APMConsentSettingsUtil::consentSettings() {
  return read([](ConsentState& s) { return copied(s.settings); });
}

std::optional<Dictionary> APMConsentSettingsUtil::defaultSettings() {
  return read([](ConsentState& s) { return copied(s.defaults); });
}

std::optional<Dictionary> APMConsentSettingsUtil::delegatedSettings() {
  return read([](ConsentState& s) { return copied(s.delegated); });
}

std::optional<Dictionary> APMConsentSettingsUtil::regionalDefaults() {
  return read([](ConsentState& s) { return copied(s.regional); });
}

int64_t APMConsentSettingsUtil::consentSource() {
  return read([](ConsentState& s) { return s.source; });
}

int64_t APMConsentSettingsUtil::version() {
  return read([](ConsentState& s) { return s.version; });
}

bool APMConsentSettingsUtil::isAdStorageDenied() {
  return read([](ConsentState& s) { return storedValue(s.settings, kAdStorage) == kDenied; });
}

bool APMConsentSettingsUtil::isAnalyticsStorageDenied() {
  return read([](ConsentState& s) { return storedValue(s.settings, kAnalyticsStorage) == kDenied; });
}

bool APMConsentSettingsUtil::isAdUserDataDenied() {
  return read([](ConsentState& s) { return adUserDataDenied(s); });
}

std::optional<int64_t> APMConsentSettingsUtil::adPersonalization() {
  return read([](ConsentState& s) -> std::optional<int64_t> {
    std::optional<std::string> value = effectiveSetting(s, kAdPersonalization);
    if (!value) value = storedValue(s.defaults, kAdPersonalization);
    if (value == kDenied) return 0;
    if (value == kGranted) return 1;
    return std::nullopt;
  });
}

bool APMConsentSettingsUtil::didAdUserDataConsentChange(bool previouslyDenied) {
  // Compares against the effective value now, with EU policy, delegation and defaults applied.
  return previouslyDenied != isAdUserDataDenied();
}

bool APMConsentSettingsUtil::isConsentSourceEqualPriority(int64_t source) {
  const int64_t current = consentSource();
  // Sources 5 and 10 are treated as peers of each other.
  if (source == current) return true;
  return (source == kSourceTCF && current == kSourceThirdParty) ||
         (source == kSourceThirdParty && current == kSourceTCF);
}

bool APMConsentSettingsUtil::isConsentSourceHigherPriority(int64_t source) {
  // True for peers or when the current number is at least the given one. Example: given 20 with
  // current 30 gives true; given 30 with current 20 gives false.
  return isConsentSourceEqualPriority(source) || consentSource() >= source;
}

std::string APMConsentSettingsUtil::consentSignals() { return read(signalsOf); }

std::string APMConsentSettingsUtil::consentDiagnostics() { return read(diagnosticsOf); }

APMEventConsent APMConsentSettingsUtil::eventConsent() {
  return read([](ConsentState& s) {
    // Built once per write generation; building it refreshes the digits in place under the lock.
    if (!s.eventConsent) s.eventConsent = APMEventConsent{signalsOf(s), diagnosticsOf(s), adUserDataDenied(s)};
    return *s.eventConsent;
  });
}

std::string APMConsentSettingsUtil::description() {
  return read([](ConsentState& s) {
    auto shown = [&s](const std::string& type) {
      // A type absent from the settings reads as null and is shown as "granted"; an EU-policy
      // value is shown as its regional value with a marker.
      const Value value = s.settings ? s.settings->get(type) : Value();
      if (APMConsentIsEUConsentPolicy(type, value)) {
        return APMConsentRegionalValue(type, s.regional) + " (eu_consent_policy)";
      }
      return value.isNull() ? std::string(kGranted) : value.stringValue();
    };
    std::string text = std::string(kAdStorage) + " is " + shown(kAdStorage) + ". " + kAnalyticsStorage + " is " +
                       shown(kAnalyticsStorage) + ".";
    // The two advertising types are listed only when the settings hold them.
    for (const char* type : {kAdUserData, kAdPersonalization}) {
      if (holds(s.settings, type)) text += std::string(" ") + type + " is " + shown(type) + ".";
    }
    return text;
  });
}

// --- writers -----------------------------------------------------------------------

void APMConsentSettingsUtil::setConsentSettings(const std::optional<Dictionary>& settings) {
  // The copy is taken on the calling thread before the write is queued, so the queued write does
  // not see later changes to the caller's dictionary.
  write([settings = copied(settings)](ConsentState& s) {
    s.settings = settings;
    // Only clearing the settings resets the source; setting a dictionary leaves the source and the
    // digits as they were.
    if (!settings) {
      s.source = kSourceNone;
      refreshDiagnosticSources(s, true);
    }
  });
}

void APMConsentSettingsUtil::setDefaultSettings(const std::optional<Dictionary>& settings) {
  write([settings = copied(settings)](ConsentState& s) { s.defaults = settings; });
}

void APMConsentSettingsUtil::setDelegatedSettings(const std::optional<Dictionary>& settings) {
  write([settings = copied(settings)](ConsentState& s) { s.delegated = settings; });
}

void APMConsentSettingsUtil::setRegionalDefaults(const std::optional<Dictionary>& settings) {
  write([settings = copied(settings)](ConsentState& s) { s.regional = settings; });
}

void APMConsentSettingsUtil::setConsentSource(int64_t source) {
  write([source](ConsentState& s) {
    s.source = source;
    refreshDiagnosticSources(s, true);
  });
}

void APMConsentSettingsUtil::setVersion(int64_t version) {
  // This is checked before queuing, so any other value is dropped without a write.
  if (version != 1 && version != 2) return;
  write([version](ConsentState& s) { s.version = version; });
}

void APMConsentSettingsUtil::updateSettings(const Dictionary& settings) {
  write([settings = settings.copy()](ConsentState& s) { merge(s, settings); });
}

void APMConsentSettingsUtil::updateSettingsConsentSource(const Dictionary& settings, int64_t source) {
  write([settings = settings.copy(), source](ConsentState& s) {
    merge(s, settings);
    s.source = source;
    std::map<std::string, int64_t>& digits = diagnostics(s);
    // Every key of the given dictionary gets the digit, including keys outside the four types,
    // which diagnosticsOf never reads.
    for (const auto& [key, value] : settings) digits[key] = APMConsentDiagnosticCodeForSource(source);
  });
}

void APMConsentSettingsUtil::setDiagnosticSourceForConsentType(int64_t digit, const std::string& type) {
  write([digit, type](ConsentState& s) { diagnostics(s)[type] = digit; });
}

void APMConsentSettingsUtil::unsetAdPersonalization() {
  write([](ConsentState& s) {
    // When the type is absent, nothing changes and its digit is kept.
    if (!holds(s.settings, kAdPersonalization)) return;
    s.settings->remove(kAdPersonalization);
    diagnostics(s)[kAdPersonalization] = 0;
  });
}

void APMConsentSettingsUtil::clearAllSettings() {
  write([](ConsentState& s) {
    s.source = kSourceNone;
    s.settings.reset();
    s.defaults.reset();
    s.delegated.reset();
    s.regional.reset();
    resetDiagnosticSources(s);
  });
}

void APMConsentSettingsUtil::resetForTesting() {
  // Runs on the queue synchronously, so every write queued earlier is applied before the state is
  // replaced.
  queue().sync([] {
    std::lock_guard lock(stateMutex());
    state() = ConsentState();
  });
}

// --- pure helpers --------------------------------------------------------------------

Dictionary APMConsentSettingsUtil::consentSettingsFromDictionary(const Dictionary& dictionary) {
  Dictionary settings;
  for (const std::string& type : consentTypes()) {
    // Keys missing from the dictionary are skipped rather than stored as null.
    if (const Value* value = dictionary.find(type)) settings.set(type, *value);
  }
  return settings;
}

Dictionary APMConsentSettingsUtil::consentSettingsFromPlist() {
  static const std::array<std::pair<const char*, const char*>, 4> kKeys = {{
      {kPlistAdStorageKey, kAdStorage},
      {kPlistAnalyticsStorageKey, kAnalyticsStorage},
      {kPlistAdUserDataKey, kAdUserData},
      {kPlistAdPersonalizationKey, kAdPersonalization},
  }};
  const Dictionary info = platform::Bundle::main()->infoDictionary();
  Dictionary settings;
  for (const auto& [key, type] : kKeys) {
    const Value* value = info.find(key);
    if (value == nullptr) continue;
    // The ad-personalization default is read from a string only.
    if (std::string(type) == kAdPersonalization && !value->isString()) continue;
    // Values that convert to nothing are left out, so the type stays unset.
    if (std::optional<std::string> converted = APMConsentValueFromPlistValue(type, *value)) {
      settings.set(type, *converted);
    }
  }
  return settings;
}

int64_t APMConsentTypeFromName(const std::string& name) {
  // Names are compared exactly against APMConsentTypeName for 1 through 4; an unknown name gives
  // 0.
  for (int64_t type = 1; type <= 4; ++type) {
    if (APMConsentTypeName(type) == name) return type;
  }
  return 0;
}

int64_t APMConsentStatusFromName(const std::string& name) {
  for (int64_t status = 1; status <= 2; ++status) {
    if (APMConsentStatusName(status) == name) return status;
  }
  return 0;
}

int64_t APMConsentDiagnosticCodeForSource(int64_t source) {
  switch (source) {
    case APMConsentSettingsUtil::kSourceTCF:
      return 7;
    case APMConsentSettingsUtil::kSourceThirdParty:
    case APMConsentSettingsUtil::kSourceApplication:
      return 5;
    case APMConsentSettingsUtil::kSourcePlist:
      return 3;
    case APMConsentSettingsUtil::kSourceFirstPartyStart:
      return 4;
    default:
      // Sources 100 and any unlisted number give 0, the same digit as a type that was never set.
      return 0;
  }
}

bool APMConsentIsEUConsentPolicy(const std::string& type, const Value& value) {
  return (type == APMConsentSettingsUtil::kAdUserData || type == APMConsentSettingsUtil::kAdPersonalization) &&
         lowercased(value) == APMConsentSettingsUtil::kEUConsentPolicy;
}

std::string APMConsentRegionalValue(const std::string& type, const std::optional<Dictionary>& regional) {
  if (regional) {
    // The regional value is returned as stored; effectiveSetting lower-cases it afterwards.
    if (const Value* value = regional->find(type)) return value->stringValue();
  }
  const bool advertising =
      type == APMConsentSettingsUtil::kAdUserData || type == APMConsentSettingsUtil::kAdPersonalization;
  return advertising ? APMConsentSettingsUtil::kDenied : APMConsentSettingsUtil::kGranted;
}

std::optional<std::string> APMConsentValueFromPlistValue(const std::string& type, const Value& value) {
  // The policy word is accepted only for the two advertising types; for ad_storage,
  // "eu_consent_policy" gives none and the key is skipped.
  if (value.isString() && lowercased(value) == APMConsentSettingsUtil::kEUConsentPolicy) {
    if (APMConsentIsEUConsentPolicy(type, value)) return std::string(APMConsentSettingsUtil::kEUConsentPolicy);
    return std::nullopt;
  }
  // Objects that answer a Boolean value: bools, numbers and strings.
  if (value.isBool() || value.isNumber() || value.isString()) {
    // Any other bool, number or string becomes granted or denied according to the value's
    // boolValue().
    return std::string(value.boolValue() ? APMConsentSettingsUtil::kGranted : APMConsentSettingsUtil::kDenied);
  }
  return std::nullopt;
}
