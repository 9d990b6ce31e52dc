// CurlLibrary: the table of libcurl functions loaded at first use, from the
// real library and from files that are not it.
#include "platform/net/internal/CurlLibrary.h"

#include <gtest/gtest.h>

#include <string>

namespace platform::net_internal {
namespace {

TEST(CurlLibraryTest, LoadsLibcurlAndExplainsAnyOtherFile) {
  struct Case {
    const char* file;
    bool loads;
    const char* named;  // in the failure text besides "libcurl" and the file
  };
  const Case cases[] = {
      {kCurlLibraryFile, true, ""},
      {"libtavix-absent-curl.so.0", false, "cannot open shared object file"},
      // A real library without libcurl's functions: the first one looked up
      // is named.
      {"libz.so.1", false, "curl_global_init is missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    CurlLibrary lib = CurlLibrary::load(c.file);
    EXPECT_EQ(lib.loaded, c.loads);
    if (c.loads) {
      EXPECT_EQ(lib.failure, "");
      CURL* easy = lib.easyInit();
      ASSERT_NE(easy, nullptr);
      EXPECT_EQ(lib.easySetopt(easy, CURLOPT_URL, "http://127.0.0.1:9/"), CURLE_OK);
      lib.easyCleanup(easy);
      continue;
    }
    EXPECT_NE(lib.failure.find("libcurl"), std::string::npos) << lib.failure;
    EXPECT_NE(lib.failure.find(c.file), std::string::npos) << lib.failure;
    EXPECT_NE(lib.failure.find(c.named), std::string::npos) << lib.failure;
    // Every entry is callable and fails: no handle, no list, error codes.
    EXPECT_EQ(lib.easyInit(), nullptr);
    EXPECT_EQ(lib.multiInit(), nullptr);
    EXPECT_EQ(lib.url(), nullptr);
    EXPECT_EQ(lib.slistAppend(nullptr, "Expect:"), nullptr);
    EXPECT_EQ(lib.globalInit(CURL_GLOBAL_DEFAULT), CURLE_FAILED_INIT);
    EXPECT_EQ(lib.easySetopt(nullptr, CURLOPT_URL, "http://127.0.0.1:9/"), CURLE_FAILED_INIT);
    long value = 7;
    EXPECT_EQ(lib.easyGetinfo(nullptr, CURLINFO_OS_ERRNO, &value), CURLE_FAILED_INIT);
    EXPECT_EQ(value, 7);
    EXPECT_NE(lib.urlSet(nullptr, CURLUPART_URL, "http://127.0.0.1/", 0), CURLUE_OK);
    EXPECT_NE(lib.multiPoll(nullptr, nullptr, 0, 0, nullptr), CURLM_OK);
    lib.freeText(nullptr);
    lib.urlCleanup(nullptr);
    lib.slistFreeAll(nullptr);
  }
}

TEST(CurlLibraryTest, TheProcessTableIsLibcurl) {
  EXPECT_TRUE(curl().loaded) << curl().failure;
  EXPECT_EQ(&curl(), &curl());
  // Once loaded, another file can no longer be chosen.
  EXPECT_TRUE(useCurlLibraryFileForTesting(kCurlLibraryFile));
  EXPECT_FALSE(useCurlLibraryFileForTesting("libtavix-absent-curl.so.0"));
  EXPECT_TRUE(curl().loaded);
}

}  // namespace
}  // namespace platform::net_internal
