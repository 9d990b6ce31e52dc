/*
 * Turns the downloader's output into item state and its error output into a short failure message.
 * parseOutput() routes each line. Progress lines go through updateProgress(), which scales the
 * percent by the stream being fetched. Finished or already present files go through
 * updateFileSizeFromDisk() and formatBytes(). lineMessage() holds the known error texts:
 * classifyError() applies it to a whole text at once, while ErrorText applies it line by line as
 * pieces arrive and keeps a bounded tail; both fall back to statusMessage() on the exit status.
 */
#include "Tavix_YouTube/engine/internal/DownloaderOutput.h"

#include <charconv>

#include "Tavix_YouTube/engine/DownloadItem.h"
#include "Tavix_YouTube/engine/internal/OutputScanner.h"
#include "Tavix_YouTube/engine/internal/TextLines.h"
#include "platform/storage/FileSystem.h"
#include "platform/storage/StandardFolders.h"
#include "platform/text/NumberText.h"

namespace tavix::engine_internal {

namespace {

// `text` without any occurrence of `part`, written into `buffer`.
const std::string& removingAll(std::string_view text, std::string_view part, std::string& buffer) {
  // The buffer is cleared first, so a thread_local buffer can be reused; "at 1.2MiB/s" with "at "
  // gives "1.2MiB/s".
  buffer.clear();
  for (size_t at = text.find(part); at != std::string_view::npos; at = text.find(part)) {
    buffer.append(text.substr(0, at));
    text.remove_prefix(at + part.size());
  }
  buffer.append(text);
  return buffer;
}

}  // namespace

void parseOutput(std::string_view text, DownloadItem& item) {
  forEachLine(text, [&](std::string_view l) {
    if (l.empty()) return;
    if (contains(l, "[download]")) {
      // "Downloading video" first, else "Downloading audio", anywhere in the line.
      bool video = false;
      bool audio = false;
      // 12 is the length of "Downloading ", so `what` is the five characters after it, e.g.
      // "video" in "[download] Downloading video 1 of 2".
      for (size_t at = l.find("Downloading "); at != std::string_view::npos; at = l.find("Downloading ", at + 1)) {
        const std::string_view what = l.substr(at + 12, 5);
        video = video || what == "video";
        audio = audio || what == "audio";
      }
      if (video) {
        item.downloadStage.set("Downloading video...");
      } else if (audio) {
        item.downloadStage.set("Downloading audio...");
      } else if (contains(l, "has already been downloaded")) {
        // A [download] line that names no stream and says the file is already there stops here; it
        // neither moves progress nor reaches the disk read below, which only lines without
        // "[download]" get.
        return;
      }
      // Progress lines carry a percent and "of" before the size; a percent that does not parse
      // leaves progress as it was, but the speed is still read.
      if (contains(l, "%") && contains(l, "of")) {
        // The numbers are read in the C locale whatever the process's is.
        if (std::optional<std::string_view> percentText = findPercent(l)) {
          if (std::optional<double> percent = platform::NumberText::parseDouble(*percentText)) {
            updateProgress(item, l, *percent);
          }
        }
        if (std::optional<std::string_view> speedText = findSpeed(l)) {
          thread_local std::string speed;
          item.speed.set(removingAll(*speedText, "at ", speed));
        }
      }
    } else if (contains(l, "[ffmpeg]") || l.starts_with("[Merger]")) {
      // The bundled downloader announces the merge as "[Merger] Merging formats into ...".
      if (contains(l, "Merging formats")) {
        item.downloadStage.set("Processing...");
        // The merge follows both streams, so progress jumps to 95, past the 90 where the audio
        // share ends, and the speed is blanked.
        item.progress.set(95.0);
        item.speed.set("");
      }
    } else if (contains(l, "100%")) {
      // Lines without "[download]" that show 100% take the size on disk instead of a stated one.
      updateFileSizeFromDisk(item);
    } else if (contains(l, "has already been downloaded")) {
      updateFileSizeFromDisk(item);
    }
  });
}

void updateProgress(DownloadItem& item, std::string_view line, double percent) {
  std::optional<std::string_view> sizeMatch = findSize(line);
  // A line without a size changes nothing, not even the progress.
  if (!sizeMatch) return;
  // Texts are built in buffers kept between lines (a progress line costs no
  // allocation) and copied into the item's fields, whose storage is reused.
  thread_local std::string size;
  thread_local std::string shown;
  removingAll(*sizeMatch, "of ", size);
  enum class Share { video, audio, whole };
  // The share follows the stage text set by parseOutput(): "video" is tested before "audio", else
  // the whole bar is used.
  const Share share = item.downloadStage.read([](const std::string& stage) {
    return contains(stage, "video") ? Share::video : contains(stage, "audio") ? Share::audio : Share::whole;
  });
  switch (share) {
    case Share::video:
      // Video maps 0–100 onto 0–70, so 50% gives 35; the size is shown as approximate and marked
      // as the video's.
      item.progress.set(percent * 0.7 / 100.0 * 100.0);
      shown.assign("~").append(size).append(" (video)");
      item.fileSize.set(shown);
      break;
    case Share::audio:
      // Audio maps 0–100 onto 70–90, so 50% gives 80.
      item.progress.set(percent * 0.2 / 100.0 * 100.0 + 70.0);
      shown.assign("~").append(size).append(" (audio)");
      item.fileSize.set(shown);
      break;
    case Share::whole:
      // With no stream named, the percent and stated size are used as they are.
      item.progress.set(percent);
      item.fileSize.set(size);
      break;
  }
}

std::string formatBytes(double count) {
  // std::to_chars ignores the process locale: "1.5 KB" everywhere. The
  // buffer holds the longest fixed form of a double (about 310 digits).
  auto fixed = [](double value, int precision) {
    char buffer[400];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, precision);
    // A failed conversion writes "0".
    return result.ec == std::errc() ? std::string(buffer, result.ptr) : std::string("0");
  };
  // Thresholds are powers of 1024: 1536 gives "1.5 KB", and 1023 gives "1023 B" with no decimals.
  if (count >= 1073741824.0) return fixed(count / 1073741824.0, 1) + " GB";
  if (count >= 1048576.0) return fixed(count / 1048576.0, 1) + " MB";
  if (count >= 1024.0) return fixed(count / 1024.0, 1) + " KB";
  return fixed(count, 0) + " B";
}

void updateFileSizeFromDisk(DownloadItem& item) {
  std::string path = item.filePath.get();
  // Nothing changes without a path or when the file's attributes cannot be read; "~" in the path
  // is expanded first.
  if (path.empty()) return;
  auto attributes = platform::fs::attributes(platform::StandardFolders::expandTilde(path));
  if (!attributes.ok()) return;
  item.fileSize.set(formatBytes(static_cast<double>(attributes.value().size)));
}

namespace {

// The message the line decides, if any.
std::optional<std::string> lineMessage(std::string_view l) {
  struct Rule {
    std::string_view needle;
    std::string_view message;
  };
  static constexpr Rule kRules[] = {
      {"Video unavailable", "Video is unavailable"},
      {"This video is unavailable", "Video is unavailable"},
      {"Private video", "Private video - cannot download"},
      {"This video is private", "Private video - cannot download"},
      {"Sign in to confirm your age", "Age-restricted video"},
      {"The uploader has not made this video available in your country", "Video not available in your country"},
      {"Unable to download webpage", "Network error - check your internet connection"},
      {"HTTP Error", "Network error - check your internet connection"},
      {"No video formats found", "Requested quality not available for this video"},
      {"requested format not available", "Requested quality not available for this video"},
      {"Requested format is not available", "Requested quality not available for this video"},
  };
  // Table order decides within a line: the first needle found gives the message.
  for (const Rule& rule : kRules) {
    if (contains(l, rule.needle)) return std::string(rule.message);
  }
  if (contains(l, "ffmpeg") && contains(l, "not found")) return "Video processing failed - ffmpeg not available";
  if (contains(l, "Permission denied") || contains(l, "Cannot create file")) {
    return "Permission denied - check download folder permissions";
  }
  if (contains(l, "No space left") || contains(l, "Disk full")) return "Not enough storage space";
  // An "ERROR:" line with no known text gives its own trimmed rest when that is 1 to 99 characters
  // long; an empty or longer rest decides nothing, leaving it to a later line or the exit status.
  if (contains(l, "ERROR:")) {
    std::string rest = trimmed(removeAll(l, "ERROR:"));
    size_t length = characterCount(rest);
    if (length >= 1 && length < 100) return rest;
  }
  return std::nullopt;
}

// Exit statuses 1, 2 and 101 have their own message; any other is shown by number, e.g. "Download
// failed (exit code: 3)".
std::string statusMessage(int exitStatus) {
  switch (exitStatus) {
    case 1:
      return "Download failed - video may not be available";
    case 2:
      return "Invalid arguments or URL format";
    case 101:
      return "Network error - please check your connection";
    default:
      break;
  }
  return "Download failed (exit code: " + std::to_string(exitStatus) + ")";
}

}  // namespace

std::string classifyError(std::string_view errorText, int exitStatus) {
  // The first deciding line wins, even when a later line also matches.
  for (std::string_view l : splitLines(errorText)) {
    if (std::optional<std::string> message = lineMessage(l)) return std::move(*message);
  }
  return statusMessage(exitStatus);
}

void ErrorText::append(std::string_view text) {
  if (text.empty()) return;
  // Once a message is decided, lines are no longer collected; only the tail grows.
  if (!m_decided) {
    // Each break ends the current line; the piece after the last break
    // begins the next one.
    bool first = true;
    forEachLine(text, [&](std::string_view piece) {
      // Each piece after the first follows a break, so the line before it is ended and classified.
      if (!first) endLine();
      first = false;
      // A line already cut keeps its first part only; the rest up to the next break is dropped.
      if (m_decided || m_lineCut) return;
      // The room left is kMaxLineBytes less what the line holds, so m_line never grows past
      // kMaxLineBytes.
      const size_t kept = codePointPrefixLength(piece, kMaxLineBytes - m_line.size());
      m_line.append(piece.substr(0, kept));
      m_lineCut = kept < piece.size();
    });
  }
  // A piece of at least kMaxTailBytes replaces the tail with its own last kMaxTailBytes; the tail
  // is marked cut if anything came before those bytes.
  if (text.size() >= kMaxTailBytes) {
    const size_t from = text.size() - kMaxTailBytes;
    m_tailCut = m_tailCut || from > 0 || !m_tail.empty();
    m_tail.assign(text.substr(from));
  } else {
    m_tail.append(text);
  }
  // Trimmed to its last kMaxTailBytes once it holds twice as much: each
  // byte is moved once at most.
  if (m_tail.size() >= 2 * kMaxTailBytes) {
    m_tail.erase(0, m_tail.size() - kMaxTailBytes);
    m_tailCut = true;
  }
}

void ErrorText::endLine() {
  // Only the first deciding line is kept; after that m_line is not appended to again, so its
  // storage is given back.
  if (!m_decided) m_decided = lineMessage(m_line);
  m_line.clear();
  m_lineCut = false;
  if (m_decided) m_line.shrink_to_fit();
}

std::string ErrorText::message(int exitStatus) const {
  if (m_decided) return *m_decided;
  // The unfinished last line is tried too, so text that ends without a break gives what
  // classifyError() would.
  if (std::optional<std::string> last = lineMessage(m_line)) return std::move(*last);
  return statusMessage(exitStatus);
}

std::string ErrorText::tail() const {
  std::string_view kept = m_tail;
  bool cut = m_tailCut;
  // The tail may hold up to twice kMaxTailBytes between trims; only the last kMaxTailBytes are
  // shown.
  if (kept.size() > kMaxTailBytes) {
    kept.remove_prefix(kept.size() - kMaxTailBytes);
    cut = true;
  }
  // A cut tail begins at the first whole character.
  if (cut) {
    while (!kept.empty() && (static_cast<unsigned char>(kept.front()) & 0xC0) == 0x80) kept.remove_prefix(1);
  }
  return cut ? std::string(kCutMark) + std::string(kept) : std::string(kept);
}

}  // namespace tavix::engine_internal
