// A provisioning profile beside the bundle (signed bytes around a property
// list) read for the push environment. Never a crash or a hang.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/storage/FileSystem.h"
#include "sdk/messaging/RIRMessagingUtilities.h"
#include "testing/fuzz/FuzzHome.h"

namespace {
std::string g_profile;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_profile = fuzzing::useTemporaryHome("profile") + "/embedded.provisionprofile";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  if (platform::fs::writeFile(g_profile, bytes)) return 0;
  RIRMessagingIsProductionAppWithProfilePath(g_profile);
  return 0;
}
