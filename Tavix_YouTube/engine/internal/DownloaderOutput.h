// DownloaderOutput: what the downloader's texts mean for an item.
//
// parseOutput() reads a chunk of its standard output line by line into the
// item's stage, progress, speed and size; it keeps nothing between chunks
// (a line cut by a read counts as two). "[download]" lines announce the
// stream ("Downloading video" / "audio") and carry the percent, the size and
// the speed (OutputScanner.h); the merge announcement ("[ffmpeg]" or
// "[Merger]" lines with "Merging formats") sets "Processing..." and 95;
// other lines with "100%" or "has already been downloaded" read the size
// from disk. The video's share of the progress is 0 to 70, the audio's 70
// to 90. Numbers are read and written in the C locale whatever the
// process's.
//
// classifyError() turns the standard-error text and the exit status into the
// short message of a failed item: the first line that matches a known text
// decides, else the exit status.
//
// ErrorText keeps a run's standard error bounded, however much the
// downloader writes: it examines each line as it comes (its first
// kMaxLineBytes: a longer line is examined as cut there) and keeps the
// message of the first line that decides one, so message() answers what
// classifyError() would for the whole text; and it keeps the text's last
// kMaxTailBytes for the console (tail()).
//
// The functions that take an item run on the main thread (the item's);
// formatBytes() and classifyError() are pure (any thread). An ErrorText is
// used by one thread at a time.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tavix {
class DownloadItem;
}

namespace tavix::engine_internal {

void parseOutput(std::string_view text, DownloadItem& item);
// `percent` was read from `line`; applied with the size the line states.
void updateProgress(DownloadItem& item, std::string_view line, double percent);
// "1023 B", "1.0 KB", "1.5 MB", "1.0 GB" (1024-based).
std::string formatBytes(double count);
// The size of the file at the item's path, when it exists.
void updateFileSizeFromDisk(DownloadItem& item);

std::string classifyError(std::string_view errorText, int exitStatus);

class ErrorText {
 public:
  static constexpr size_t kMaxLineBytes = 64 * 1024;
  static constexpr size_t kMaxTailBytes = 64 * 1024;
  // Marks a tail that lost the text before it.
  static constexpr std::string_view kCutMark = "…";

  // The next piece of the text, valid UTF-8 (Utf8ChunkDecoder's pieces).
  void append(std::string_view text);
  // classifyError() of the whole text so far.
  std::string message(int exitStatus) const;
  // The text's last kMaxTailBytes at most (whole characters), after
  // kCutMark when the text was longer.
  std::string tail() const;
  // Bytes held now: at most about kMaxLineBytes + 2 * kMaxTailBytes.
  size_t heldBytes() const { return m_line.capacity() + m_tail.capacity() + (m_decided ? m_decided->capacity() : 0); }

 private:
  void endLine();

  std::optional<std::string> m_decided;  // the message of the first line that decides one
  std::string m_line;                    // the current line's first kMaxLineBytes
  bool m_lineCut = false;                // the current line went on past m_line
  std::string m_tail;                    // the text's last bytes, between one and two kMaxTailBytes
  bool m_tailCut = false;                // the text began before m_tail
};

}  // namespace tavix::engine_internal
