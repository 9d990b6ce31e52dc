// Resident memory of reading hostile property-list files to their answer:
// each case's file is written to a temporary folder, then read by a fresh
// run of this program (so nothing of an earlier case is resident), beside a
// fresh run that only starts and ends, the reference. Each run prints its own
// largest resident size: for each case the reading run's, its growth over the
// reference, and the reader's answer:
//
//   xml-empty-items   rss_max_mb=12.1 growth_mb=8.3 read=no
//
//   bench_property_list_flood_memory [SIZE_MB]       (default 10.5)
//
// The floods repeat one empty item (an empty string in XML, a distinct
// "false" object in the binary form) until the size is reached; the large
// file is an options file of 200 MB that is never worth reading; the "most"
// cases hold the most items one parse takes, and are read.
// A child run is `bench_property_list_flood_memory --child none` or
// `--child read NAME FILE REFERENCE_MB`.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/MemorySupport.h"
#include "platform/storage/FileSystem.h"
#include "platform/storage/PropertyList.h"

namespace {

// Empty strings in one array: `count` of them, or as many as fill `size`.
std::string xmlFlood(size_t size, uint64_t count = UINT64_MAX) {
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><array>";
  for (uint64_t i = 0; i < count && text.size() < size; ++i) text += "<string/>";
  return text + "</array></plist>";
}

void appendBigEndian(std::string& out, uint64_t value, int width) {
  for (int shift = (width - 1) * 8; shift >= 0; shift -= 8) out += static_cast<char>(value >> shift);
}

// One array of references to distinct "false" objects: `count` of them, or
// as many as fill `size`.
std::string binaryFlood(size_t size, uint64_t count = UINT64_MAX) {
  count = std::min<uint64_t>(count, size / 7);
  std::string b = "bplist00";
  std::vector<uint64_t> offsets{b.size()};
  b += '\xAF';
  b += '\x12';  // a 4-byte item count follows
  appendBigEndian(b, count, 4);
  for (uint64_t i = 1; i <= count; ++i) appendBigEndian(b, i, 3);
  for (uint64_t i = 1; i <= count; ++i) {
    offsets.push_back(b.size());
    b += '\x08';
  }
  const uint64_t table = b.size();
  for (uint64_t offset : offsets) appendBigEndian(b, offset, 4);
  b += std::string(6, '\0');
  b += '\x04';
  b += '\x03';
  appendBigEndian(b, count + 1, 8);
  appendBigEndian(b, 0, 8);
  appendBigEndian(b, table, 8);
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  // --child none: prints its own peak, the reference.
  // --child read NAME FILE REFERENCE: reads FILE and prints the case's line.
  if (argc >= 3 && std::string(argv[1]) == "--child") {
    if (std::string(argv[2]) == "none" || argc < 6) {
      std::printf("%.1f\n", benchmemory::peakMegabytes());
      return 0;
    }
    const bool read = static_cast<bool>(platform::PropertyList::readFile(argv[4]));
    const double peak = benchmemory::peakMegabytes();
    std::printf("%-19s rss_max_mb=%.1f growth_mb=%.1f read=%s\n", argv[3], peak, peak - std::atof(argv[5]),
                read ? "yes" : "no");
    return 0;
  }
  const double sizeMb = argc > 1 ? std::atof(argv[1]) : 10.5;
  const auto size = static_cast<size_t>(sizeMb * 1024 * 1024);
  char folder[] = "/tmp/bench-plist-flood-XXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  const std::string self = benchmemory::selfPath();

  struct Case {
    const char* name;
    std::string path;
  };
  const std::string base = folder;
  std::vector<Case> cases = {{"xml-empty-items", base + "/xml.plist"},
                             {"binary-empty-items", base + "/binary.plist"},
                             {"xml-most-items", base + "/xml-most.plist"},
                             {"binary-most-items", base + "/binary-most.plist"},
                             {"options-200mb", base + "/options.plist"}};
  // The most items one parse takes (the array is one object more).
  const uint64_t most = platform::PropertyList::kMaxObjects - 1;
  platform::fs::writeFile(cases[0].path, xmlFlood(size));
  platform::fs::writeFile(cases[1].path, binaryFlood(size));
  platform::fs::writeFile(cases[2].path, xmlFlood(SIZE_MAX, most));
  platform::fs::writeFile(cases[3].path, binaryFlood(SIZE_MAX, most));
  {
    // A sparse file: its size is on record, its bytes take no disk.
    std::ofstream(cases[4].path).close();
    if (truncate(cases[4].path.c_str(), off_t(200) << 20) != 0) return 1;
  }
  // The reference: a run that only starts and ends (its peak read back).
  char reference[64] = "0";
  {
    FILE* pipe = popen((self + " --child none").c_str(), "r");
    if (pipe == nullptr || std::fgets(reference, sizeof reference, pipe) == nullptr) return 1;
    pclose(pipe);
    reference[std::strcspn(reference, "\n")] = '\0';
  }
  std::fflush(stdout);
  for (const Case& c : cases) benchmemory::runChild({"read", c.name, c.path, reference});
  platform::fs::removeItem(folder);
  return 0;
}
