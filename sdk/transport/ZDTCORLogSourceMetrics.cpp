/*
 * Counts dropped events per log source (an event's mapping ID) and per drop reason in a two-level
 * map: Counts maps each source to a ReasonCounts, which maps each reason to a count.
 * metricsWithEvents builds one of these from an event set for a single reason.
 * logSourceMetricsByMergingWithLogSourceMetrics combines two of them into a new object with
 * dictionaryByMergingDictionary, adding counts with saturating addition. encodeWith stores the map
 * as a dictionary of dictionaries keyed by decimal reason text, and initWithCoder parses it back,
 * giving null on any malformed entry.
 */
#include "sdk/transport/ZDTCORLogSourceMetrics.h"

#include <limits>

#include "platform/storage/KeyedArchiver.h"
#include "platform/text/NumberText.h"

using platform::Dictionary;
using platform::KeyedArchiver;
using platform::Value;

namespace {

// Overflow is only possible when a and b share a sign, so the sign of b picks the limit: max plus
// 1 gives max, and min plus -1 gives min.
int64_t saturatingSum(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) {
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return sum;
}

}  // namespace

std::shared_ptr<ZDTCORLogSourceMetrics> ZDTCORLogSourceMetrics::metricsWithEvents(const ZDTCOREventSet& events,
                                                                                  int64_t reason) {
  Counts counts;
  for (const std::shared_ptr<ZDTCOREvent>& event : events) {
    // Events that are null or have an empty mapping ID are skipped, so they are counted under no
    // source.
    if (!event || event->mappingID().empty()) continue;
    // operator[] creates missing entries at zero, so three events with mapping ID "a" leave
    // counts["a"][reason] at 3.
    int64_t& count = counts[event->mappingID()][reason];
    count = saturatingSum(count, 1);
  }
  return std::make_shared<ZDTCORLogSourceMetrics>(std::move(counts));
}

std::shared_ptr<ZDTCORLogSourceMetrics> ZDTCORLogSourceMetrics::logSourceMetricsByMergingWithLogSourceMetrics(
    const ZDTCORLogSourceMetrics& other) const {
  const std::function<int64_t(const int64_t&, const int64_t&)> addCounts = [](const int64_t& x, const int64_t& y) {
    return saturatingSum(x, y);
  };
  const std::function<ReasonCounts(const ReasonCounts&, const ReasonCounts&)> mergeReasons =
      [&addCounts](const ReasonCounts& a, const ReasonCounts& b) {
        return dictionaryByMergingDictionary<int64_t, int64_t>(a, b, addCounts);
      };
  return std::make_shared<ZDTCORLogSourceMetrics>(
      dictionaryByMergingDictionary<std::string, ReasonCounts>(m_counts, other.m_counts, mergeReasons));
}

// Starts from the number of sources and XORs in one value per source, built from the source's name
// and each of its reason/count pairs.
size_t ZDTCORLogSourceMetrics::hash() const {
  size_t result = m_counts.size();
  std::hash<std::string> text;
  std::hash<int64_t> number;
  for (const auto& [source, reasons] : m_counts) {
    size_t entry = text(source);
    for (const auto& [reason, count] : reasons) entry ^= number(reason) * 31 + number(count);
    result ^= entry;
  }
  return result;
}

// For source "a" with reason 1 counted 3 times this gives "<ZDTCORLogSourceMetrics> { a: {1: 3}
// }"; with no sources it gives "<ZDTCORLogSourceMetrics> { }".
std::string ZDTCORLogSourceMetrics::description() const {
  std::string text = "<ZDTCORLogSourceMetrics> {";
  bool firstSource = true;
  for (const auto& [source, reasons] : m_counts) {
    text += (firstSource ? " " : ", ") + source + ": {";
    firstSource = false;
    bool firstReason = true;
    for (const auto& [reason, count] : reasons) {
      text += (firstReason ? "" : ", ") + std::to_string(reason) + ": " + std::to_string(count);
      firstReason = false;
    }
    text += "}";
  }
  return text + " }";
}

void ZDTCORLogSourceMetrics::encodeWith(KeyedArchiver& archiver) const {
  Dictionary sources;
  for (const auto& [source, reasons] : m_counts) {
    Dictionary byReason;
    // Archive dictionary keys are text, so each reason is written as its decimal string and parsed
    // back in initWithCoder.
    for (const auto& [reason, count] : reasons) byReason.set(std::to_string(reason), Value(count));
    sources.set(source, Value(byReason));
  }
  archiver.encodeObject(kDroppedEventCounterByLogSourceKey, Value(sources));
}

std::shared_ptr<ZDTCORLogSourceMetrics> ZDTCORLogSourceMetrics::initWithCoder(platform::KeyedUnarchiver& coder) {
  platform::Result<Value> stored =
      coder.decodeObject(kDroppedEventCounterByLogSourceKey,
                         {KeyedArchiver::kDictionaryClass, KeyedArchiver::kStringClass, KeyedArchiver::kNumberClass});
  // Any missing, mistyped or unparsable part yields null instead of partial counts.
  if (!stored) return nullptr;
  std::optional<Dictionary> sources = stored->asDictionary();
  if (!sources) return nullptr;
  Counts counts;
  for (const auto& [source, value] : *sources) {
    std::optional<Dictionary> reasons = value.asDictionary();
    if (!reasons) return nullptr;
    ReasonCounts& byReason = counts[source];
    for (const auto& [reasonText, count] : *reasons) {
      std::optional<int64_t> reason = platform::NumberText::parseInt64(reasonText);
      if (!reason || !count.isNumber()) return nullptr;
      byReason[*reason] = count.numberAs<int64_t>();
    }
  }
  return std::make_shared<ZDTCORLogSourceMetrics>(std::move(counts));
}
