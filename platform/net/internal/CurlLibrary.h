// CurlLibrary: the libcurl functions this module calls, loaded with dlopen at
// the first use of any of them instead of linked into the program. libcurl
// brings some two dozen shared libraries of its own (TLS, Kerberos, LDAP,
// SSH, ...); loaded when the first request or address is handled, they stay
// off the path from process start to the first window frame.
//
// The curl headers still give the types and constants. When the library or
// one of its functions cannot be found, `loaded` is false, `failure` says why,
// and every entry is a stand-in that does nothing and reports failure (null
// handles, error codes), so that callers take their usual error paths.
#pragma once

#include <curl/curl.h>

#include <string>

namespace platform::net_internal {

struct CurlLibrary {
  CURLcode (*globalInit)(long flags);
  CURL* (*easyInit)();
  void (*easyReset)(CURL* easy);
  void (*easyCleanup)(CURL* easy);
  CURLcode (*easySetopt)(CURL* easy, CURLoption option, ...);
  CURLcode (*easyGetinfo)(CURL* easy, CURLINFO info, ...);
  CURLcode (*easyPause)(CURL* easy, int bitmask);
  CURLM* (*multiInit)();
  CURLMcode (*multiAddHandle)(CURLM* multi, CURL* easy);
  CURLMcode (*multiRemoveHandle)(CURLM* multi, CURL* easy);
  CURLMcode (*multiPerform)(CURLM* multi, int* running);
  CURLMsg* (*multiInfoRead)(CURLM* multi, int* queued);
  CURLMcode (*multiPoll)(CURLM* multi, curl_waitfd extra[], unsigned int count, int timeoutMilliseconds, int* ready);
  CURLMcode (*multiSetopt)(CURLM* multi, CURLMoption option, ...);
  CURLMcode (*multiSocketAction)(CURLM* multi, curl_socket_t socket, int events, int* running);
  curl_slist* (*slistAppend)(curl_slist* list, const char* text);
  void (*slistFreeAll)(curl_slist* list);
  CURLU* (*url)();
  CURLUcode (*urlSet)(CURLU* url, CURLUPart part, const char* text, unsigned int flags);
  CURLUcode (*urlGet)(CURLU* url, CURLUPart part, char** text, unsigned int flags);
  void (*urlCleanup)(CURLU* url);
  void (*freeText)(void* text);

  bool loaded = false;
  // Why the library is not loaded, naming the file and dlerror()'s text.
  std::string failure;

  // Loads `file` (never unloaded once every function was found).
  static CurlLibrary load(const char* file);
};

// The libcurl the process loads: Debian's GnuTLS build. GnuTLS is loaded and
// initialised by every build of Debian's libcurl (librtmp and libldap bring
// it); the OpenSSL build adds libssl and initialises libcrypto as well, some
// 2 MB more resident. Each new TLS connection reads the CA bundle again
// (GnuTLS keeps no store between connections: a few milliseconds for the
// system's), so it is given the one bundle file, not the certificate folder
// (HttpTask.cpp).
inline constexpr const char* kCurlLibraryFile = "libcurl-gnutls.so.4";

// The process's table, loaded on the first call from any thread.
const CurlLibrary& curl();

// "scheme://host[:port]" of an http(s) address as libcurl's parser reads
// it; empty when it is not one or libcurl is not loaded.
std::string curlOrigin(const std::string& address);

// The file the process's table loads instead of libcurl's: for tests of a
// missing library only, called before anything used libcurl. False when the
// table was already loaded from another file.
bool useCurlLibraryFileForTesting(const char* file);

}  // namespace platform::net_internal
