/*
 * Answers questions about the running environment: whether the build counts as an App Store one,
 * the device model and the system version. Kernel values come from /proc/sys and the DMI product
 * name through one trimming reader, and the model lookups run once per process in function-local
 * statics.
 */
#include "sdk/utilities/ZULAppEnvironmentUtil.h"

#include <sys/utsname.h>

#include <atomic>
#include <cctype>
#include <fstream>
#include <iterator>

#include "sdk/utilities/ZULBundleAccess.h"

namespace {

// 0: no override, 1: App Store, 2: not App Store.
std::atomic<int> g_appStoreOverride{0};

// Reads the whole file and strips trailing whitespace; an unreadable file, or one that is empty
// after trimming, gives none, so callers never get a blank value.
std::optional<std::string> readTrimmed(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  if (text.empty()) return std::nullopt;
  return text;
}

// A Linux executable carries no encryption load command.
bool mainExecutableIsEncrypted() { return false; }

}  // namespace

bool ZULAppEnvironmentUtil::isAppStoreReceiptSandbox() {
  platform::Value check = ZULBundleAccess::infoDictionary().get("RirivuduAppStoreReceiptURLCheckEnabled");
  // The check is skipped only when the switch is numeric and reads as false; an absent or
  // non-numeric value keeps it on.
  if (check.isNumeric() && !check.boolValue()) return false;
  auto receipt = ZULBundleAccess::appStoreReceiptPath();
  if (!receipt) return false;
  auto slash = receipt->rfind('/');
  // Only the last path component counts, e.g. ".../sandboxReceipt" gives true and ".../receipt"
  // gives false.
  std::string last = slash == std::string::npos ? *receipt : receipt->substr(slash + 1);
  return last == "sandboxReceipt";
}

bool ZULAppEnvironmentUtil::isFromAppStore() {
  int forced = g_appStoreOverride.load();
  // The test override wins over every other check: 1 gives true, 2 gives false.
  if (forced != 0) return forced == 1;
  static const bool encrypted = mainExecutableIsEncrypted();
  // The fixed part first: the other two only read, and are asked on every
  // measurement event.
  return encrypted && !isSimulator() && !isAppStoreReceiptSandbox();
}

void ZULAppEnvironmentUtil::setFromAppStoreForTesting(std::optional<bool> value) {
  g_appStoreOverride.store(value ? (*value ? 1 : 2) : 0);
}

std::optional<std::string> ZULAppEnvironmentUtil::getSysctlEntry(const std::string& name) {
  // Rejecting ".." and '/' keeps the built path inside /proc/sys/.
  if (name.empty() || name.find("..") != std::string::npos || name.find('/') != std::string::npos) {
    return std::nullopt;
  }
  if (name == "hw.model") {
    return readTrimmed("/sys/class/dmi/id/product_name");
  }
  // Dots become slashes, e.g. "kernel.osrelease" reads /proc/sys/kernel/osrelease; the prefix has
  // no dots, so it is unchanged.
  std::string path = "/proc/sys/" + name;
  for (char& c : path) {
    if (c == '.') c = '/';
  }
  return readTrimmed(path);
}

std::string ZULAppEnvironmentUtil::deviceModel() {
  static const std::string model = [] {
    if (auto value = getSysctlEntry("hw.model")) return *value;
    struct utsname names {};
    if (::uname(&names) == 0) return std::string(names.machine);
    return std::string();
  }();
  return model;
}

std::optional<std::string> ZULAppEnvironmentUtil::deviceSimulatorModel() {
  static const std::optional<std::string> model = getSysctlEntry("hw.model");
  return model;
}

std::string ZULAppEnvironmentUtil::formatSystemVersion(long major, long minor, long patch) {
  std::string text = std::to_string(major) + "." + std::to_string(minor);
  if (patch != 0) text += "." + std::to_string(patch);
  return text;
}

std::string ZULAppEnvironmentUtil::systemVersionFromRelease(const std::string& release) {
  long parts[3] = {0, 0, 0};
  size_t position = 0;
  for (int index = 0; index < 3; ++index) {
    size_t start = position;
    long value = 0;
    // At most nine digits per group keep value well inside a long; a longer run ends the parse,
    // because the tenth digit is not a dot.
    while (position < release.size() && std::isdigit(static_cast<unsigned char>(release[position])) &&
           position - start < 9) {
      value = value * 10 + (release[position] - '0');
      ++position;
    }
    if (position == start) break;
    parts[index] = value;
    if (position >= release.size() || release[position] != '.') break;
    ++position;
  }
  // E.g. "6.5.0-35-generic" gives parts 6, 5, 0, stops at '-', and formats as "6.5" because a zero
  // patch is dropped; a release with no leading digit gives "0.0".
  return formatSystemVersion(parts[0], parts[1], parts[2]);
}

std::string ZULAppEnvironmentUtil::systemVersion() {
  struct utsname names {};
  if (::uname(&names) != 0) return formatSystemVersion(0, 0, 0);
  return systemVersionFromRelease(names.release);
}
