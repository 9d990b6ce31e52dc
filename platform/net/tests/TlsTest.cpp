// HTTPS against a TLS server on loopback (the openssl tool's s_server, which
// comes with the ca-certificates package): the server's own certificate is
// trusted only through a bundle the session is given, and the system's
// bundle refuses it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "platform/net/HttpSession.h"
#include "platform/net/URLError.h"
#include "testing/ProgramRun.h"

namespace platform {
namespace {

class TlsServer {
 public:
  TlsServer() {
    std::string folder = (std::filesystem::temp_directory_path() / "tls-test-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX suffix in place inside the string's buffer, so folder holds the
    // real name afterwards; on failure nothing is created and the destructor deletes nothing.
    if (!::mkdtemp(folder.data())) return;
    m_folder = folder;
    certificate = m_folder + "/certificate.pem";
    const std::string key = m_folder + "/key.pem";
    // Subject and subjectAltName are the loopback IP, so the certificate matches the host in
    // url(); -nodes leaves the key unencrypted so s_server reads it without a prompt.
    const testkit::ProgramRun made = testkit::runCommand(
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout '" + key + "' -out '" +
        certificate + "' -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 </dev/null >/dev/null 2>&1");
    if (made.status != 0) return;
    // Port 0: the server takes a free one and prints "ACCEPT <address>:<port>".
    const std::string log = m_folder + "/server.log";
    // exec replaces the shell with s_server, so the process killAndReap stops is the server
    // itself; -www answers each request with a status page, which the test expects as 200.
    m_server = testkit::startCommand("exec openssl s_server -accept 127.0.0.1:0 -cert '" + certificate + "' -key '" +
                                     key + "' -www -naccept 16 </dev/null >'" + log + "' 2>/dev/null");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (m_server > 0 && port == 0 && std::chrono::steady_clock::now() < deadline) {
      std::ifstream in(log);
      std::string word, address;
      while (in >> word) {
        if (word == "ACCEPT" && in >> address) port = std::atoi(address.substr(address.rfind(':') + 1).c_str());
      }
      if (port == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  // The server is stopped before its folder, which holds the key and certificate, is removed.
  ~TlsServer() {
    if (m_server > 0) testkit::killAndReap(m_server);
    if (!m_folder.empty()) std::system(("rm -rf '" + m_folder + "'").c_str());
  }

  std::string url() const { return "https://127.0.0.1:" + std::to_string(port) + "/"; }

  int port = 0;
  std::string certificate;

 private:
  std::string m_folder;
  pid_t m_server = -1;
};

// Runs one request on a fresh ephemeral session trusting caFile and blocks on a promise filled by
// the completion handler, waiting at most 60 seconds.
HttpResult fetch(const std::string& url, const std::string& caFile) {
  HttpSessionConfiguration configuration = HttpSessionConfiguration::ephemeralConfiguration();
  configuration.caFile = caFile;
  auto session = HttpSession::create(configuration);
  std::promise<HttpResult> answer;
  session->dataTask(HttpRequest(url), [&](HttpResult result) { answer.set_value(std::move(result)); })->resume();
  auto future = answer.get_future();
  if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "no answer from " << url;
    session->invalidateAndCancel();
    return future.get();
  }
  return future.get();
}

TEST(TlsTest, TheServerIsTrustedOnlyThroughTheGivenBundle) {
  TlsServer server;
  ASSERT_NE(server.port, 0) << "the openssl tool could not start a TLS server";

  HttpResult trusted = fetch(server.url(), server.certificate);
  EXPECT_FALSE(trusted.error) << (trusted.error ? trusted.error->description() : "");
  EXPECT_EQ(trusted.statusCode(), 200);

  // The system's bundle does not know the server's certificate.
  HttpResult refused = fetch(server.url(), "");
  // ASSERT rather than EXPECT, because the checks below dereference error.
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(refused.error->domain, URLError::kDomain);
  EXPECT_EQ(refused.error->code, URLError::kServerCertificateUntrusted) << refused.error->description();
  EXPECT_FALSE(refused.response);
}

}  // namespace
}  // namespace platform
