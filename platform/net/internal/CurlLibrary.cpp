#include "platform/net/internal/CurlLibrary.h"

#include <dlfcn.h>

#include <cstring>
#include <mutex>
#include <type_traits>

namespace platform::net_internal {

// Each entry of the table with the libcurl function it holds.
#define TAVIX_CURL_FUNCTIONS(X)                  \
  X(globalInit, curl_global_init)                \
  X(easyInit, curl_easy_init)                    \
  X(easyReset, curl_easy_reset)                  \
  X(easyCleanup, curl_easy_cleanup)              \
  X(easySetopt, curl_easy_setopt)                \
  X(easyGetinfo, curl_easy_getinfo)              \
  X(easyPause, curl_easy_pause)                  \
  X(multiInit, curl_multi_init)                  \
  X(multiAddHandle, curl_multi_add_handle)       \
  X(multiRemoveHandle, curl_multi_remove_handle) \
  X(multiPerform, curl_multi_perform)            \
  X(multiInfoRead, curl_multi_info_read)         \
  X(multiPoll, curl_multi_poll)                  \
  X(multiSetopt, curl_multi_setopt)              \
  X(multiSocketAction, curl_multi_socket_action) \
  X(slistAppend, curl_slist_append)              \
  X(slistFreeAll, curl_slist_free_all)           \
  X(url, curl_url)                               \
  X(urlSet, curl_url_set)                        \
  X(urlGet, curl_url_get)                        \
  X(urlCleanup, curl_url_cleanup)                \
  X(freeText, curl_free)

// The declarations in the curl headers and the table agree.
#define TAVIX_CURL_SAME_TYPE(member, symbol) \
  static_assert(std::is_same_v<decltype(&::symbol), decltype(CurlLibrary::member)>, #symbol);
TAVIX_CURL_FUNCTIONS(TAVIX_CURL_SAME_TYPE)
#undef TAVIX_CURL_SAME_TYPE

namespace {

// What a stand-in returns: no object, or the failure code of its family.
template <class R>
R unloadedResult() {
  if constexpr (std::is_void_v<R>) {
    return;
  } else if constexpr (std::is_pointer_v<R>) {
    return nullptr;
  } else if constexpr (std::is_same_v<R, CURLcode>) {
    return CURLE_FAILED_INIT;
  } else if constexpr (std::is_same_v<R, CURLMcode>) {
    return CURLM_INTERNAL_ERROR;
  } else {
    static_assert(std::is_same_v<R, CURLUcode>);
    return CURLUE_OUT_OF_MEMORY;
  }
}

template <class F>
struct Unloaded;
template <class R, class... A>
struct Unloaded<R (*)(A...)> {
  static R call(A...) { return unloadedResult<R>(); }
};
template <class R, class... A>
struct Unloaded<R (*)(A..., ...)> {
  static R call(A..., ...) { return unloadedResult<R>(); }
};

std::once_flag curlLoadOnce;
std::mutex curlFileMutex;
// Both guarded by curlFileMutex; the file is taken once, when loading starts.
const char* curlFile = kCurlLibraryFile;
bool curlFileTaken = false;
const CurlLibrary* curlTable = nullptr;  // set once, never freed

// libssh2_init's flag that leaves the crypto library uninitialised.
constexpr int kLibssh2InitNoCrypto = 0x0001;

// libcurl initialises libssh2 in curl_global_init, and libssh2's first
// initialisation sets OpenSSL up (configuration file, built-in engines and
// their algorithms), which makes some 1.5 MB of libcrypto resident in a
// program that never speaks SSH: the transfers allow http and https only, and
// TLS goes through GnuTLS. libssh2 counts its initialisations and only the
// first one decides, so one made here first, without the crypto library,
// keeps that work away. Nothing happens when the libcurl that was loaded does
// not bring libssh2.
void leaveCryptoLibraryAlone() {
  void* ssh = ::dlopen("libssh2.so.1", RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  if (!ssh) return;
  if (auto init = reinterpret_cast<int (*)(int)>(::dlsym(ssh, "libssh2_init"))) init(kLibssh2InitNoCrypto);
  ::dlclose(ssh);  // libcurl still holds the library
}

}  // namespace

CurlLibrary CurlLibrary::load(const char* file) {
  CurlLibrary table;
#define TAVIX_CURL_UNLOADED(member, symbol) table.member = &Unloaded<decltype(table.member)>::call;
  TAVIX_CURL_FUNCTIONS(TAVIX_CURL_UNLOADED)
#undef TAVIX_CURL_UNLOADED

  void* handle = ::dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* reason = ::dlerror();
    table.failure = std::string("libcurl could not be loaded (") + file + "): " + (reason ? reason : "unknown reason");
    return table;
  }
  CurlLibrary found = table;
  const char* missing = nullptr;
  std::string reason;
#define TAVIX_CURL_FIND(member, symbol)                                 \
  if (!missing) {                                                       \
    ::dlerror();                                                        \
    if (void* address = ::dlsym(handle, #symbol)) {                     \
      found.member = reinterpret_cast<decltype(found.member)>(address); \
    } else {                                                            \
      missing = #symbol;                                                \
      const char* text = ::dlerror();                                   \
      reason = text ? text : "not found";                               \
    }                                                                   \
  }
  TAVIX_CURL_FUNCTIONS(TAVIX_CURL_FIND)
#undef TAVIX_CURL_FIND
  if (missing) {
    ::dlclose(handle);
    table.failure = std::string("libcurl could not be loaded (") + file + "): " + missing + " is missing: " + reason;
    return table;
  }
  leaveCryptoLibraryAlone();
  found.loaded = true;
  return found;
}

#undef TAVIX_CURL_FUNCTIONS

const CurlLibrary& curl() {
  std::call_once(curlLoadOnce, [] {
    const char* file;
    {
      std::lock_guard<std::mutex> lock(curlFileMutex);
      file = curlFile;
      curlFileTaken = true;
    }
    curlTable = new CurlLibrary(CurlLibrary::load(file));
  });
  return *curlTable;
}

bool useCurlLibraryFileForTesting(const char* file) {
  std::lock_guard<std::mutex> lock(curlFileMutex);
  if (curlFileTaken) return std::strcmp(curlFile, file) == 0;
  curlFile = file;
  return true;
}

std::string curlOrigin(const std::string& address) {
  const CurlLibrary& lib = curl();
  CURLU* u = lib.url();
  std::string result;
  if (lib.urlSet(u, CURLUPART_URL, address.c_str(), 0) == CURLUE_OK) {
    char *scheme = nullptr, *host = nullptr, *port = nullptr;
    lib.urlGet(u, CURLUPART_SCHEME, &scheme, 0);
    lib.urlGet(u, CURLUPART_HOST, &host, 0);
    lib.urlGet(u, CURLUPART_PORT, &port, 0);
    std::string s = scheme ? scheme : "";
    if ((s == "http" || s == "https") && host && *host) {
      result = s + "://" + host;
      if (port) result += std::string(":") + port;
    }
    lib.freeText(scheme);
    lib.freeText(host);
    lib.freeText(port);
  }
  lib.urlCleanup(u);
  return result;
}

}  // namespace platform::net_internal
