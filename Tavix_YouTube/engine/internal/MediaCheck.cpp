/*
 * Judges a downloaded media file from ffprobe's compact listing, and reads the downloader's
 * duration and source lines. PacketListing is fed the tool's output in chunks and splits it into
 * lines. From them it gathers the packet count, the earliest start, the latest end and the header
 * duration. mediaCheckFailure() compares that coverage with an expected duration. ReportLines
 * splits the downloader's output the same way and keeps its first duration line and its last
 * source line.
 */
#include "Tavix_YouTube/engine/internal/MediaCheck.h"

#include <algorithm>
#include <cmath>

#include "platform/text/NumberText.h"

namespace tavix::engine_internal {

namespace {

// Longest duration taken for real: a week (a bigger number is nonsense).
constexpr double kMaxSeconds = 7 * 24 * 3600.0;

// NaN, infinities and anything beyond a week either way give none; negative values within a week
// pass.
std::optional<double> seconds(std::string_view text) {
  std::optional<double> value = platform::NumberText::parseDouble(text);
  if (!value || !std::isfinite(*value) || std::fabs(*value) > kMaxSeconds) return std::nullopt;
  return value;
}

// The value of `key` ("name=") among the "|"-separated fields of `text`.
std::optional<std::string_view> field(std::string_view text, std::string_view key) {
  while (!text.empty()) {
    const size_t bar = text.find('|');
    const std::string_view part = text.substr(0, bar);
    if (part.substr(0, key.size()) == key) return part.substr(key.size());
    if (bar == std::string_view::npos) break;
    text.remove_prefix(bar + 1);
  }
  return std::nullopt;
}

// "M:SS", or "H:MM:SS" from an hour on.
std::string clock(double value) {
  // Negative values count as 0 and fractions are dropped: 3725.9 gives "1:02:05", and 65 gives
  // "1:05".
  const auto total = static_cast<long long>(std::floor(std::max(0.0, value)));
  const long long hours = total / 3600;
  const long long minutes = total / 60 % 60;
  const long long secs = total % 60;
  auto two = [](long long n) { return (n < 10 ? "0" : "") + std::to_string(n); };
  return hours > 0 ? std::to_string(hours) + ":" + two(minutes) + ":" + two(secs)
                   : std::to_string(minutes) + ":" + two(secs);
}

}  // namespace

std::vector<std::string> mediaCheckArguments(const std::string& path) {
  // Only errors are logged, with one line per packet giving its time and duration and one line for
  // the container's duration; the "file:" prefix keeps a path with a colon from being read as
  // another protocol.
  return {"-v",      "error", "-show_entries", "packet=pts_time,duration_time:format=duration", "-of",
          "compact", "-i",    "file:" + path};
}

void PacketListing::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    const size_t end = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, end);
    if (!m_skipping) {
      // A line that would grow past kMaxLineBytes is dropped whole and its collected part freed;
      // skipping lasts to the next break.
      if (m_partial.size() + piece.size() > kMaxLineBytes) {
        m_skipping = true;
        m_partial.clear();
      } else {
        m_partial.append(piece);
      }
    }
    // Text after the last break stays in m_partial for the next chunk or finish().
    if (end == std::string_view::npos) return;
    if (!m_skipping) line(m_partial);
    m_partial.clear();
    m_skipping = false;
    bytes.remove_prefix(end + 1);
  }
}

void PacketListing::finish() {
  if (!m_skipping && !m_partial.empty()) line(m_partial);
  m_partial.clear();
  m_skipping = false;
}

void PacketListing::line(std::string_view text) {
  // Packet lines without a readable pts_time are not counted; a missing or bad duration counts as
  // 0.
  if (text.substr(0, 7) == "packet|") {
    std::optional<std::string_view> time = field(text, "pts_time=");
    std::optional<double> start = time ? seconds(*time) : std::nullopt;
    if (!start) return;
    std::optional<std::string_view> length = field(text, "duration_time=");
    std::optional<double> duration = length ? seconds(*length) : std::nullopt;
    const double end = *start + std::max(0.0, duration.value_or(0));
    ++m_packets;
    // Takes the earliest start and the latest end over all packets: packets at 0 and 10 lasting
    // 0.02 each cover 10.02 seconds, in whatever order they come.
    m_start = std::min(m_start.value_or(*start), *start);
    m_end = std::max(m_end.value_or(end), end);
  } else if (text.substr(0, 7) == "format|") {
    std::optional<std::string_view> duration = field(text, "duration=");
    // Only a positive header duration is kept; a later format line replaces an earlier one.
    if (std::optional<double> value = duration ? seconds(*duration) : std::nullopt; value && *value > 0) {
      m_header = value;
    }
  }
}

std::optional<double> PacketListing::coveredSeconds() const {
  if (!m_start || !m_end) return std::nullopt;
  return *m_end - *m_start;
}

void ReportLines::feed(std::string_view text) {
  while (!text.empty()) {
    // Both "\n" and "\r" end a line, so carriage-return progress updates split into lines too;
    // "\r\n" yields an empty line, which line() drops.
    const size_t end = text.find_first_of("\n\r");
    const std::string_view piece = text.substr(0, end);
    if (!m_skipping) {
      if (m_partial.size() + piece.size() > kMaxLineBytes) {
        m_skipping = true;
        m_partial.clear();
      } else if (end != std::string_view::npos && m_partial.empty()) {
        line(piece);  // a whole line within this text: no copy
      } else {
        m_partial.append(piece);
      }
    }
    if (end == std::string_view::npos) return;
    if (!m_skipping && !m_partial.empty()) line(m_partial);
    m_partial.clear();
    m_skipping = false;
    text.remove_prefix(end + 1);
  }
}

void ReportLines::line(std::string_view text) {
  if (text.empty() || text.front() != '[') return;
  // Only the first duration line counts, while source lines are taken each time, so the last one
  // wins; a bare prefix with no path is ignored.
  if (!m_durationSeen && text.substr(0, kDurationLinePrefix.size()) == kDurationLinePrefix) {
    m_durationSeen = true;
    m_duration = reportedDuration(text);
  } else if (text.substr(0, kSourceLinePrefix.size()) == kSourceLinePrefix && text.size() > kSourceLinePrefix.size()) {
    m_source = std::string(text.substr(kSourceLinePrefix.size()));
  }
}

std::optional<double> reportedDuration(std::string_view line) {
  if (line.substr(0, kDurationLinePrefix.size()) != kDurationLinePrefix) return std::nullopt;
  line.remove_prefix(kDurationLinePrefix.size());
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
  std::optional<double> value = seconds(line);
  if (!value || *value <= 0) return std::nullopt;
  return value;
}

std::optional<std::string> mediaCheckFailure(int toolStatus, const PacketListing& listing,
                                             std::optional<double> reportedSeconds) {
  // A failing tool or a listing with no counted packet means damaged, before any duration is
  // looked at.
  if (toolStatus != 0 || listing.packetCount() == 0) return std::string("Downloaded file is damaged or missing");
  // The reported duration wins over the file's own header.
  const std::optional<double> expected = reportedSeconds ? reportedSeconds : listing.headerSeconds();
  const double covered = listing.coveredSeconds().value_or(0);
  // Coverage may fall short by up to kToleranceSeconds; past that, 65 s covered of 200 expected
  // reads "Download incomplete - 1:05 of 3:20 received".
  if (expected && covered + kToleranceSeconds < *expected) {
    return "Download incomplete - " + clock(covered) + " of " + clock(*expected) + " received";
  }
  return std::nullopt;
}

}  // namespace tavix::engine_internal
