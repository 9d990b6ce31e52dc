// A stored record or process log of the working-file journal: damaged or
// hostile bytes name nothing or only absolute folders, plain stems and
// processes of possible numbers, within the limits, and what is decoded
// encodes to a record or log that decodes the same.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "Tavix_YouTube/engine/internal/WorkingFileJournal.h"
#include "testing/fuzz/FuzzCheck.h"

using tavix::engine_internal::WorkingFileJournal;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto logged = WorkingFileJournal::decodeProcessLog(bytes);
  FUZZ_CHECK(logged.size() <= WorkingFileJournal::kMaxProcesses);
  for (const auto& process : logged) {
    FUZZ_CHECK(process.pid >= 2 && process.pid <= WorkingFileJournal::kMaxPid);
  }
  FUZZ_CHECK(WorkingFileJournal::decodeProcessLog(WorkingFileJournal::encodeProcessLog(logged)) == logged);
  const auto record = WorkingFileJournal::decode(bytes);
  if (!record) return 0;
  FUZZ_CHECK(record->names.size() <= WorkingFileJournal::kMaxNames);
  for (const auto& name : record->names) {
    FUZZ_CHECK(!name.folder.empty() && name.folder.front() == '/');
    FUZZ_CHECK(!name.stem.empty() && name.stem.find('/') == std::string::npos && name.stem != "." && name.stem != "..");
  }
  FUZZ_CHECK(record->processes.size() <= WorkingFileJournal::kMaxProcesses);
  for (const auto& process : record->processes) {
    FUZZ_CHECK(process.pid >= 2 && process.pid <= WorkingFileJournal::kMaxPid);
  }
  FUZZ_CHECK(WorkingFileJournal::decode(WorkingFileJournal::encode(*record)) == record);
  return 0;
}
