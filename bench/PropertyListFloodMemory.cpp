// Resident memory of reading hostile property-list files to their answer:
// each case's file is written to a temporary folder, then read by a fresh
// run of this program (so nothing of an earlier case is resident), beside a
// fresh run that only starts and ends, the reference. For each case it prints
// the largest resident size of the reading run, its growth over the
// reference, and the reader's answer:
//
//   xml-empty-items   rss_max_mb=12.1 growth_mb=8.3 read=no
//
//   bench_property_list_flood_memory [SIZE_MB]       (default 10.5)
//
// The floods repeat one empty item (an empty string in XML, a distinct
// "false" object in the binary form) until the size is reached; the large
// file is an options file of 200 MB that is never worth reading.
// A child run is `bench_property_list_flood_memory --child read|none FILE`.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/storage/FileSystem.h"
#include "platform/storage/PropertyList.h"

namespace {

std::string xmlFlood(size_t size) {
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><array>";
  while (text.size() < size) text += "<string/>";
  return text + "</array></plist>";
}

void appendBigEndian(std::string& out, uint64_t value, int width) {
  for (int shift = (width - 1) * 8; shift >= 0; shift -= 8) out += static_cast<char>(value >> shift);
}

// One array of `count` references to distinct "false" objects.
std::string binaryFlood(size_t size) {
  const uint64_t count = size / 7;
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

double childPeakMegabytes(const std::string& self, const char* mode, const std::string& file, int* status) {
  pid_t pid = fork();
  if (pid == 0) {
    execl(self.c_str(), self.c_str(), "--child", mode, file.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  struct rusage usage {};
  wait4(pid, status, 0, &usage);
  return usage.ru_maxrss / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--child") {
    if (std::string(argv[2]) == "none") return 0;
    platform::Result<platform::Value> read = platform::PropertyList::readFile(argv[3]);
    return read ? 0 : 1;
  }
  const double sizeMb = argc > 1 ? std::atof(argv[1]) : 10.5;
  const auto size = static_cast<size_t>(sizeMb * 1024 * 1024);
  char folder[] = "/tmp/bench-plist-flood-XXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  char self[PATH_MAX] = {0};
  if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return 1;

  struct Case {
    const char* name;
    std::string path;
  };
  const std::string base = folder;
  std::vector<Case> cases = {{"xml-empty-items", base + "/xml.plist"},
                             {"binary-empty-items", base + "/binary.plist"},
                             {"options-200mb", base + "/options.plist"}};
  platform::fs::writeFile(cases[0].path, xmlFlood(size));
  platform::fs::writeFile(cases[1].path, binaryFlood(size));
  {
    // A sparse file: its size is on record, its bytes take no disk.
    std::ofstream(cases[2].path).close();
    if (truncate(cases[2].path.c_str(), off_t(200) << 20) != 0) return 1;
  }
  int status = 0;
  const double reference = childPeakMegabytes(self, "none", cases[0].path, &status);
  for (const Case& c : cases) {
    const double peak = childPeakMegabytes(self, "read", c.path, &status);
    const bool read = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::printf("%-19s rss_max_mb=%.1f growth_mb=%.1f read=%s\n", c.name, peak, peak - reference, read ? "yes" : "no");
  }
  platform::fs::removeItem(folder);
  return 0;
}
