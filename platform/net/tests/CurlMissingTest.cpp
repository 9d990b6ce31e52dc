// Without libcurl (this program loads a file that does not exist in its
// place): every request fails with an error that names the library and why
// it did not load, and service addresses that need libcurl's parser are
// refused as unparseable. Nothing in this process may use libcurl before the
// file is chosen.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "platform/net/HttpSession.h"
#include "platform/net/ServiceAddress.h"
#include "platform/net/URLError.h"
#include "platform/net/internal/CurlLibrary.h"

namespace platform {
namespace {

constexpr const char* kMissingFile = "libtavix-absent-curl.so.0";

class CurlMissingTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(net_internal::useCurlLibraryFileForTesting(kMissingFile)); }

  static void expectLoadError(const std::optional<Error>& error) {
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, URLError::kDomain);
    EXPECT_EQ(error->code, URLError::kUnknown);
    const std::string text = error->description();
    EXPECT_NE(text.find("libcurl could not be loaded"), std::string::npos) << text;
    EXPECT_NE(text.find(kMissingFile), std::string::npos) << text;
    EXPECT_NE(text.find("cannot open shared object file"), std::string::npos) << text;
  }

  std::shared_ptr<HttpSession> session = HttpSession::create(HttpSessionConfiguration::ephemeralConfiguration());
};

TEST_F(CurlMissingTest, EveryKindOfRequestFailsNamingTheLibrary) {
  for (const char* url : {"http://127.0.0.1:9/items", "https://127.0.0.1:9/items", "ftp://127.0.0.1/items"}) {
    SCOPED_TRACE(url);
    std::promise<HttpResult> data;
    session->dataTask(HttpRequest(url, "POST"), [&](HttpResult r) { data.set_value(std::move(r)); })->resume();
    auto answer = data.get_future();
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(15)), std::future_status::ready);
    HttpResult result = answer.get();
    EXPECT_FALSE(result.response);
    expectLoadError(result.error);

    std::promise<HttpDownloadResult> download;
    session->downloadTask(HttpRequest(url), [&](HttpDownloadResult r) { download.set_value(std::move(r)); })->resume();
    auto file = download.get_future();
    ASSERT_EQ(file.wait_for(std::chrono::seconds(15)), std::future_status::ready);
    HttpDownloadResult downloaded = file.get();
    EXPECT_EQ(downloaded.location, "");
    expectLoadError(downloaded.error);
  }
  EXPECT_FALSE(net_internal::curl().loaded);
}

TEST_F(CurlMissingTest, ServiceAddressesNeedingTheParserAreRefused) {
  EXPECT_EQ(ServiceAddress::replaceOrigin("https://api.example.net/v1/items?x=1", "http://services.test:8080"),
            std::string(ServiceAddress::kRefusedOrigin) + "/v1/items?x=1");
  EXPECT_TRUE(ServiceAddress::isRefused(ServiceAddress::replaceOrigin("https://api.example.net", "http://[::1]:9")));
  // A dotted IPv4 override is read without the parser.
  EXPECT_EQ(ServiceAddress::replaceOrigin("https://api.example.net/v1", "http://127.0.0.1:8080/"),
            "http://127.0.0.1:8080/v1");
  EXPECT_FALSE(net_internal::curl().loaded);
}

}  // namespace
}  // namespace platform
