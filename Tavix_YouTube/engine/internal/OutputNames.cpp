#include "Tavix_YouTube/engine/internal/OutputNames.h"

#include <algorithm>
#include <tuple>

#include "Tavix_YouTube/engine/internal/TextLines.h"
#include "Tavix_YouTube/engine/internal/WorkingFileJournal.h"
#include "platform/log/Console.h"
#include "platform/storage/FileError.h"
#include "platform/storage/FileSystem.h"
#include "platform/storage/StandardFolders.h"
#include "platform/time/Clock.h"
#include "platform/time/DateFormatter.h"

namespace tavix::engine_internal {

using platform::console::line;

namespace {

// `name` is `stem` followed by one of `separators` (and more).
bool extendsStem(std::string_view name, std::string_view stem, std::string_view separators) {
  return name.size() > stem.size() && name.substr(0, stem.size()) == stem &&
         separators.find(name[stem.size()]) != std::string_view::npos;
}

// A download named `stem` and the item holding `held` could take each
// other's files: the same stem; a held stem that begins with `stem` and "."
// or "_" (as its files do, see isStemTaken); or `stem` and "." beginning
// with the held working stem and "." (the held item's cancel deletes those
// files, and no counter at the end escapes that).
bool clashes(std::string_view stem, std::string_view held) {
  const std::string working = std::string(held) + std::string(OutputNames::kWorkingInfix);
  return held == stem || extendsStem(held, stem, "._") || stem == working || extendsStem(stem, working, ".");
}

// The title as a file-name part: the nine characters file systems and shells
// trip over, and every control character (a title comes from a web page and
// may hold terminal escapes), become "_"; leading dots are dropped so the
// file is never hidden. In the working infix followed by "." the first "."
// becomes "_": no name then begins with another item's working stem and "."
// (that item's cancel would delete its files).
std::string cleanedTitle(std::string_view title) {
  std::string cleaned;
  cleaned.reserve(title.size());
  for (char c : title) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case ':':
      case '/':
      case '\\':
      case '?':
      case '<':
      case '>':
      case '|':
      case '*':
      case '"':
        cleaned += '_';
        break;
      default:
        cleaned += byte < 0x20 || byte == 0x7F ? '_' : c;
    }
  }
  cleaned.erase(0, cleaned.find_first_not_of('.'));
  const std::string workingMark = std::string(OutputNames::kWorkingInfix) + ".";
  for (size_t at = cleaned.find(workingMark); at != std::string::npos; at = cleaned.find(workingMark, at)) {
    cleaned[at] = '_';
  }
  return cleaned;
}

std::string stemOf(const std::string& fileName) {
  const std::string extension = platform::fs::pathExtension(fileName);
  return extension.empty() ? fileName : fileName.substr(0, fileName.size() - extension.size() - 1);
}

}  // namespace

std::string OutputNames::Reservation::workingFileName() const {
  return workingStem() + "." + platform::fs::pathExtension(fileName);
}

OutputNames::OutputNames() = default;
OutputNames::~OutputNames() = default;

void OutputNames::setJournal(std::shared_ptr<WorkingFileJournal> journal) { m_journal = std::move(journal); }

bool OutputNames::isStemTaken(std::string_view stem, const std::vector<std::string>& folderFiles,
                              const std::string& expandedFolder, const platform::Uuid* owner) const {
  // Any file that begins with the stem may be a working file of a download
  // that used it: the downloader would resume it as this one's.
  for (const std::string& name : folderFiles) {
    if (extendsStem(name, stem, "._")) return true;
  }
  // Names held by other items, whose working files may not exist yet, and
  // the names any item left in other folders, whose files go later.
  for (const auto& [id, reservation] : m_reservations) {
    for (const WorkingName& left : reservation.abandoned) {
      if (left.folder == expandedFolder && clashes(stem, left.stem)) return true;
    }
    if (owner && id == *owner) continue;
    if (reservation.expandedFolder == expandedFolder && clashes(stem, reservation.stem)) return true;
  }
  return false;
}

std::string OutputNames::unique(const std::string& folder, const std::string& title, const std::string& label,
                                const std::string& extension, const platform::Uuid* owner) const {
  const std::string expandedFolder = platform::StandardFolders::expandTilde(folder);
  // The whole name, with room for the time stamp, a counter and the
  // downloader's working-file suffixes, must fit the file system's limit.
  const size_t fixedBytes = 1 + label.size() + 1 + extension.size() + kFileNameReserveBytes;
  const size_t titleBudget = fixedBytes < kMaxFileNameBytes ? kMaxFileNameBytes - fixedBytes : 0;
  std::string workingTitle = title;
  std::string cleaned = characterPrefixWithin(cleanedTitle(workingTitle), titleBudget);
  if (title.empty() || title == "Morvessa" || cleaned.empty()) {
    line("⚠️ Empty video title, using fallback: YouTube_Video");
    workingTitle = "YouTube_Video";
    cleaned = workingTitle;
  }

  const std::string stem = cleaned + "_" + label;
  const std::string baseName = stem + "." + extension;
  const std::string candidate = expandedFolder + "/" + baseName;
  line("📁 Creating unique filename:");
  line("   Original title: '" + title + "'");
  line("   Final title: '" + workingTitle + "'");
  line("   Base filename: '" + stem + "'");
  line("   Download folder: '" + folder + "'");
  line("   Checking path: '" + candidate + "'");
  // A folder that does not exist yet holds nothing (the downloader makes it).
  auto listing = platform::fs::contentsOfDirectory(expandedFolder);
  const std::vector<std::string> files = listing.ok() ? std::move(listing).value() : std::vector<std::string>();
  if (!isStemTaken(stem, files, expandedFolder, owner)) {
    line("   File doesn't exist, using: '" + baseName + "'");
    return baseName;
  }
  static const platform::DateFormatter kTimeFormat = platform::DateFormatter::local("HH_mm_ss");
  const std::string stamped = stem + "_" + kTimeFormat.format(platform::Clock::current()->now());
  std::string nameStem = stamped;
  // Two items started within the same second must not share a name either.
  // A file or a held name takes one counter at most (the one its digits
  // name): no cleaned title holds the working infix and ".", so no clash
  // takes them all, and a free one comes within their number.
  for (size_t counter = 2; isStemTaken(nameStem, files, expandedFolder, owner); ++counter) {
    nameStem = stamped + "_" + std::to_string(counter);
  }
  const std::string name = nameStem + "." + extension;
  line("   File exists, adding timestamp: '" + name + "'");
  return name;
}

const OutputNames::Reservation& OutputNames::startRun(const platform::Uuid& id, const std::string& folder,
                                                      const std::string& title, const std::string& label,
                                                      const std::string& extension) {
  auto held = m_reservations.find(id);
  const bool named = held != m_reservations.end();
  const bool resumed = named && held->second.folder == folder;
  if (!resumed) {
    const std::string fileName = unique(folder, title, label, extension, &id);
    Reservation& reservation = m_reservations[id];
    // A retry in another folder: no run resumes the working files of the
    // name held in the folder before.
    if (named && !reservation.lastRunSucceeded) {
      reservation.abandoned.push_back({reservation.expandedFolder, reservation.stem});
    }
    reservation.folder = folder;
    reservation.expandedFolder = platform::StandardFolders::expandTilde(folder);
    reservation.fileName = fileName;
    reservation.stem = fileName.substr(0, fileName.size() - extension.size() - 1);
  }
  Reservation& reservation = m_reservations[id];
  removeAbandonedFiles(reservation);
  if (resumed && !reservation.lastRunSucceeded) {
    // A retry resumes its own working files under the name it had, but never
    // takes a finished file that its last run did not check as whole (a
    // conversion cut short leaves one) as done.
    const std::string unfinished = platform::StandardFolders::expandTilde(folder + "/" + reservation.workingFileName());
    if (platform::fs::exists(unfinished)) {
      line("🧹 Removing unfinished file: " + unfinished);
      (void)platform::fs::removeItem(unfinished);
    }
  }
  reservation.runs += 1;
  reservation.lastRunSucceeded = false;
  reservation.discard = false;  // a new start resumes them
  record();
  return reservation;
}

void OutputNames::runNotStarted(const platform::Uuid& id) {
  if (auto reservation = m_reservations.find(id); reservation != m_reservations.end()) reservation->second.runs -= 1;
}

void OutputNames::runEnded(const platform::Uuid& id) {
  if (auto reservation = m_reservations.find(id); reservation != m_reservations.end()) reservation->second.runs -= 1;
}

void OutputNames::runSucceeded(const platform::Uuid& id) {
  if (auto reservation = m_reservations.find(id); reservation != m_reservations.end()) {
    reservation->second.lastRunSucceeded = true;
  }
}

void OutputNames::release(const platform::Uuid& id) {
  releaseIfUnused(id);
  record();
}

void OutputNames::savedAs(const platform::Uuid& id, const std::string& fileName) {
  if (auto reservation = m_reservations.find(id); reservation != m_reservations.end()) {
    reservation->second.fileName = fileName;
  }
}

void OutputNames::renamedTo(const platform::Uuid& id, const std::string& fileName) {
  if (auto reservation = m_reservations.find(id); reservation != m_reservations.end()) {
    reservation->second.fileName = fileName;
    reservation->second.stem = stemOf(fileName);
  }
}

void OutputNames::dropped(const platform::Uuid& id) {
  auto reservation = m_reservations.find(id);
  if (reservation == m_reservations.end()) return;
  reservation->second.listed = false;
  // No retry can resume a removed item's working files.
  reservation->second.discard = true;
  releaseIfUnused(id);
}

void OutputNames::discard(const platform::Uuid& id) {
  auto reservation = m_reservations.find(id);
  if (reservation == m_reservations.end()) return;
  reservation->second.discard = true;
  removeDiscardedFiles(reservation->second);
}

const OutputNames::Reservation* OutputNames::find(const platform::Uuid& id) const {
  auto reservation = m_reservations.find(id);
  return reservation == m_reservations.end() ? nullptr : &reservation->second;
}

void OutputNames::releaseIfUnused(const platform::Uuid& id) {
  // A name stays reserved while its item is listed or its downloader runs.
  auto reservation = m_reservations.find(id);
  if (reservation == m_reservations.end()) return;
  removeDiscardedFiles(reservation->second);
  if (!reservation->second.listed && reservation->second.runs == 0) {
    m_reservations.erase(reservation);
    record();
  }
}

void OutputNames::removeAbandonedFiles(Reservation& reservation) {
  // Only once no downloader of the item runs (one may still write them).
  if (reservation.abandoned.empty() || reservation.runs > 0) return;
  for (const WorkingName& left : reservation.abandoned) removeWorkingFiles(left.folder, left.stem);
  reservation.abandoned.clear();
  record();
}

void OutputNames::removeDiscardedFiles(Reservation& reservation) {
  removeAbandonedFiles(reservation);
  // Only once the downloader has ended (it would write them again), and
  // never the files of a finished download.
  if (!reservation.discard || reservation.runs > 0 || reservation.lastRunSucceeded) return;
  reservation.discard = false;
  removeWorkingFiles(reservation.expandedFolder, reservation.stem);
}

void OutputNames::removeWorkingFiles(const std::string& expandedFolder, const std::string& stem) {
  for (const std::string& path :
       WorkingFileJournal::workingFiles({expandedFolder, stem + std::string(kWorkingInfix)})) {
    if (!platform::fs::removeItem(path)) line("🧹 Removed working file: " + path);
  }
}

void OutputNames::record() {
  if (!m_journal) return;
  std::vector<WorkingName> names;
  for (const auto& [id, reservation] : m_reservations) {
    if (!reservation.lastRunSucceeded) names.push_back({reservation.expandedFolder, reservation.workingStem()});
    for (const WorkingName& left : reservation.abandoned) {
      names.push_back({left.folder, left.stem + std::string(kWorkingInfix)});
    }
  }
  std::sort(names.begin(), names.end(),
            [](const auto& a, const auto& b) { return std::tie(a.folder, a.stem) < std::tie(b.folder, b.stem); });
  m_journal->record(names);
}

std::optional<platform::Error> moveWithoutReplacing(const std::string& from, const std::string& expandedFolder,
                                                    std::string& name) {
  const std::string extension = platform::fs::pathExtension(name);
  const std::string stem = name.substr(0, name.size() - (extension.empty() ? 0 : extension.size() + 1));
  std::optional<platform::Error> error;
  for (int counter = 2;; ++counter) {
    error = platform::fs::moveItem(from, expandedFolder + "/" + name);
    if (!error || !platform::FileError::isFileExists(*error) || counter > 100) return error;
    name = stem + "_" + std::to_string(counter) + (extension.empty() ? "" : "." + extension);
  }
}

}  // namespace tavix::engine_internal
