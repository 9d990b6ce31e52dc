/*
 * Gives each download status its raw case name and localization key from one table read by the
 * case's numeric value, and turns a raw name back into a status by trying every case in order.
 */
#include "Tavix_YouTube/engine/DownloadStatus.h"

#include "Tavix_YouTube/engine/internal/AppBundle.h"

namespace tavix {

namespace {
struct StatusNames {
  std::string_view caseName;
  std::string_view key;
};
// Entries are read by the case's numeric value, so their order has to follow the case values: the
// six entries line up with the six cases that allCases() lists.
constexpr std::array<StatusNames, 6> kStatusNames{{{"queued", "status.queued"},
                                                   {"downloading", "status.downloading"},
                                                   {"paused", "status.paused"},
                                                   {"completed", "status.completed"},
                                                   {"failed", "status.failed"},
                                                   {"cancelled", "status.cancelled"}}};
}  // namespace

const std::array<DownloadStatus, 6>& DownloadStatus::allCases() {
  static const std::array<DownloadStatus, 6> cases{queued, downloading, paused, completed, failed, cancelled};
  return cases;
}

// The match with each case name is exact and case-sensitive; any text that is not one of the six
// names gives std::nullopt.
std::optional<DownloadStatus> DownloadStatus::fromRawValue(std::string_view rawValue) {
  for (const DownloadStatus& status : allCases()) {
    if (status.caseName() == rawValue) return status;
  }
  return std::nullopt;
}

std::string_view DownloadStatus::caseName() const { return kStatusNames[static_cast<size_t>(m_case)].caseName; }
std::string_view DownloadStatus::localizationKey() const { return kStatusNames[static_cast<size_t>(m_case)].key; }
// The text shown comes from the key, so paused is looked up as "status.paused".
std::string DownloadStatus::localizedName() const { return engine_internal::localizedString(localizationKey()); }

}  // namespace tavix
