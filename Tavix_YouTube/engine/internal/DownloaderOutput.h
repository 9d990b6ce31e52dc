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
// The functions that take an item run on the main thread (the item's);
// formatBytes() and classifyError() are pure (any thread).
#pragma once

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

}  // namespace tavix::engine_internal
