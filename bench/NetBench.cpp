// One 8 KiB POST over loopback through our HTTP layers beside a plain
// reference doing the same work under the same conditions:
//
// - The server is a process of its own (bench_loopback_http_server, beside
//   this program), pinned to a CPU of its own, and the client (every thread
//   of this program) to another: one core each, for both sides (--pin=N
//   chooses the client's CPU; --spread leaves the client every CPU but the
//   server's, where each side's thread is woken then depends on which
//   cores happen to be free). The server's work never counts on either
//   side, and it answers both alike: "200 ok" on a kept-alive connection.
// - The reference is one libcurl easy handle, reused, loaded from the same
//   library file the project loads, with the options the project sets for
//   the same request (protocols, timeouts, low-speed limit, CA bundle, no
//   proxy for loopback, decoding, the same header list), collecting the
//   answer's head and body as the project does.
// - Before measuring, each side sends one request and the server's record of
//   it (head bytes, body length and hash) is compared: the counter
//   same_request is 1 when both sides sent the same bytes.
//
// BM_HttpPostRatio: HttpSession::dataTask with the completion on the main
// queue, which this thread drains. BM_SdkPostRatio: ZULNetwork::postURL (the
// payload gzipped, one URL session object and HTTP session per request, the
// handler on the main queue) beside the easy handle posting the payload
// gzipped through one deflate stream kept across requests (deflateReset),
// as the helper keeps its compressor.
//
// Each comes in the two ways a main thread waits for the answer: pumping the
// main queue by hand (tests, probes, the exit drain), and, as the
// application waits, asleep in an event loop that drives the main queue
// (...EventLoopRatio). The event loop is the one of testing/EventLoop.h,
// which does at the system's level what the window's does on Linux
// (QtMainQueueDriver on the toolkit's dispatcher): before it blocks it takes
// the HTTP engine's turn and then sleeps in poll() on the driver's eventfd
// and the engine's set; woken, the engine takes what came, and the loop
// drains the completions that queued. (The toolkit's loop adds its own
// bookkeeping per wake-up on top, the same for any work a wake-up brings.)
// Either way the main thread reads the answer itself.
//
// The sides alternate in pairs of rounds of 200 requests (see
// BenchSupport.h). Counters: ratio (median of the pairs' client processor
// time ratio, ours over the reference; goal at most 1.15) with its
// quartiles, wall_ratio (the same for wall time), per request each side's
// processor and wall microseconds (<side>_cpu_us, <side>_wall_us), the part
// of ours spent on this thread (<ours>_thread_cpu_us; the reference runs on
// this thread alone), context
// switches and page faults of the client process, and the load average
// when the run began (load1).
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "bench/BenchSupport.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/net/HttpSession.h"
#include "platform/net/ReachabilityApi.h"
#include "platform/storage/FileSystem.h"
#include "sdk/utilities/ZULNetwork.h"
#include "testing/EventLoop.h"

extern char** environ;

namespace {

const std::string kBody(8192, 'x');
constexpr int kRequests = 200;
constexpr int kPairs = 61;

// --- the server process ------------------------------------------------------

class ServerProcess {
 public:
  // Starts the server beside this program on `cpu` (-1: unpinned).
  bool start(int cpu) {
    char self[4096];
    const ssize_t size = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (size <= 0) return false;
    self[size] = '\0';
    std::string program(self);
    program = program.substr(0, program.rfind('/') + 1) + "bench_loopback_http_server";
    const std::string pin = "--cpu=" + std::to_string(cpu);
    int input[2], output[2];
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    char* argv[] = {program.data(), const_cast<char*>(pin.c_str()), nullptr};
    if (cpu < 0) argv[1] = nullptr;
    const int spawned = posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    m_input = input[1];
    char line[32] = {0};
    const ssize_t got = spawned == 0 ? ::read(output[0], line, sizeof line - 1) : -1;
    ::close(output[0]);
    m_port = got > 0 ? std::atoi(line) : 0;
    return m_port > 0;
  }
  ~ServerProcess() {
    if (m_input >= 0) ::close(m_input);  // the server ends at end of file
    if (m_pid > 0) ::waitpid(m_pid, nullptr, 0);
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }

 private:
  pid_t m_pid = -1;
  int m_input = -1;
  int m_port = 0;
};

ServerProcess& server() {
  static ServerProcess* const shared = new ServerProcess();
  return *shared;
}

// Gives the server and the client a CPU each, both out of those this
// process may use: the server the last, the client the first (or the one
// --pin=N chose; the server then takes another). With `spread` the client
// keeps every CPU but the server's instead. Threads made from now on inherit
// the client's set. Answers the server's CPU, -1 when there is only one.
int placeServerAndClient(bool spread) {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return -1;
  const int online = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
  if (CPU_COUNT(&allowed) == 1) {  // pinned by --pin=N
    for (int cpu = 0; cpu < online; ++cpu) {
      if (CPU_ISSET(cpu, &allowed)) return online > 1 ? (cpu + 1) % online : -1;
    }
    return -1;
  }
  int server = -1;
  for (int cpu = CPU_SETSIZE - 1; cpu >= 0 && server < 0; --cpu) {
    if (CPU_ISSET(cpu, &allowed)) server = cpu;
  }
  CPU_CLR(server, &allowed);
  if (!spread) {
    int client = 0;
    while (!CPU_ISSET(client, &allowed)) ++client;
    CPU_ZERO(&allowed);
    CPU_SET(client, &allowed);
  }
  (void)sched_setaffinity(0, sizeof allowed, &allowed);
  return server;
}

// --- the reference -----------------------------------------------------------

// libcurl's easy interface from the file the project loads.
struct PlainCurl {
  CURLcode (*globalInit)(long);
  CURL* (*init)();
  CURLcode (*setopt)(CURL*, CURLoption, ...);
  CURLcode (*perform)(CURL*);
  CURLcode (*getinfo)(CURL*, CURLINFO, ...);
  void (*cleanup)(CURL*);
  curl_slist* (*append)(curl_slist*, const char*);
  void (*freeAll)(curl_slist*);
  bool loaded = false;

  static const PlainCurl& get() {
    static const PlainCurl shared = load();
    return shared;
  }

 private:
  static PlainCurl load() {
    PlainCurl lib{};
    void* handle = ::dlopen("libcurl-gnutls.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!handle) return lib;
    auto find = [&](auto& function, const char* name) {
      function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(::dlsym(handle, name));
      return function != nullptr;
    };
    lib.loaded = find(lib.globalInit, "curl_global_init") && find(lib.init, "curl_easy_init") &&
                 find(lib.setopt, "curl_easy_setopt") && find(lib.perform, "curl_easy_perform") &&
                 find(lib.getinfo, "curl_easy_getinfo") && find(lib.cleanup, "curl_easy_cleanup") &&
                 find(lib.append, "curl_slist_append") && find(lib.freeAll, "curl_slist_free_all");
    if (lib.loaded) lib.globalInit(CURL_GLOBAL_DEFAULT);
    return lib;
  }
};

// One deflate stream kept across requests, reset before each (gzip header,
// default level, as the helper compresses).
class KeptDeflate {
 public:
  KeptDeflate() { deflateInit2(&m_stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY); }
  ~KeptDeflate() { deflateEnd(&m_stream); }
  // Into a buffer kept at its largest size (no zeroing per call).
  std::string_view compress(const std::string& text) {
    deflateReset(&m_stream);
    const size_t bound = deflateBound(&m_stream, text.size());
    if (m_out.size() < bound) m_out.resize(bound);
    m_stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    m_stream.avail_in = static_cast<uInt>(text.size());
    m_stream.next_out = reinterpret_cast<Bytef*>(m_out.data());
    m_stream.avail_out = static_cast<uInt>(m_out.size());
    deflate(&m_stream, Z_FINISH);
    return std::string_view(m_out.data(), m_stream.total_out);
  }

 private:
  z_stream m_stream{};
  std::string m_out;
};

// The reused easy handle, set up as HttpTask sets up a POST of a memory body
// (timeouts in seconds as the request's and resource's; the header lines in
// the order the project sends them).
class EasyPost {
 public:
  EasyPost(const std::string& url, std::vector<std::string> headerLines, double requestTimeout, double resourceTimeout)
      : m_lib(PlainCurl::get()), m_url(url) {
    m_handle = m_lib.init();
    for (const std::string& line : headerLines) m_headers = m_lib.append(m_headers, line.c_str());
    m_headers = m_lib.append(m_headers, "Expect:");
    m_headers = m_lib.append(m_headers, "Accept:");
    set(CURLOPT_URL, m_url.c_str());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_ACCEPT_ENCODING, "");
    set(CURLOPT_ERRORBUFFER, m_error);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_CAINFO, "/etc/ssl/certs/ca-certificates.crt");
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    set(CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(requestTimeout * 1000));
    set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(requestTimeout));
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(resourceTimeout * 1000));
    set(CURLOPT_HTTPHEADER, m_headers);
    set(CURLOPT_HEADERFUNCTION, &EasyPost::collect);
    set(CURLOPT_HEADERDATA, &m_head);
    set(CURLOPT_WRITEFUNCTION, &EasyPost::collect);
    set(CURLOPT_WRITEDATA, &m_body);
  }
  ~EasyPost() {
    m_lib.freeAll(m_headers);
    m_lib.cleanup(m_handle);
  }
  bool post(std::string_view body) {
    m_head.clear();
    m_body.clear();
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    set(CURLOPT_POSTFIELDS, body.data());
    long status = 0;
    if (m_lib.perform(m_handle) != CURLE_OK) return false;
    m_lib.getinfo(m_handle, CURLINFO_RESPONSE_CODE, &status);
    return status == 200;
  }
  // A GET of `url` on a handle of its own (the server's record, outside the rounds).
  static std::string fetch(const std::string& url) {
    const PlainCurl& lib = PlainCurl::get();
    CURL* handle = lib.init();
    std::string text;
    lib.setopt(handle, CURLOPT_URL, url.c_str());
    lib.setopt(handle, CURLOPT_WRITEFUNCTION, &EasyPost::collect);
    lib.setopt(handle, CURLOPT_WRITEDATA, &text);
    lib.perform(handle);
    lib.cleanup(handle);
    return text;
  }

 private:
  template <typename T>
  void set(CURLoption option, T value) {
    m_lib.setopt(m_handle, option, value);
  }
  static size_t collect(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
  }

  const PlainCurl& m_lib;
  CURL* m_handle = nullptr;
  std::string m_url;
  curl_slist* m_headers = nullptr;
  char m_error[CURL_ERROR_SIZE] = {0};
  std::string m_head;
  std::string m_body;
};

// --- the pair runner -----------------------------------------------------------

struct Side {
  std::function<bool()> post;  // one request, answered
  std::string name;
  std::vector<double> wall;    // seconds per request, one per round in pair order
  std::vector<double> thread;  // this thread's processor seconds per request, one per round
  long switches = 0;
  long faults = 0;
};

// One round of kRequests requests: the client's processor seconds per request.
double round(Side& side, bool& failed) {
  const long switchesBefore = benchsupport::processContextSwitches();
  const long faultsBefore = benchsupport::processPageFaults();
  const double cpuBefore = benchsupport::processCpuSeconds();
  const double threadBefore = benchsupport::threadCpuSeconds();
  const double wall = benchsupport::wallSeconds([&] {
    for (int i = 0; i < kRequests; ++i) failed = !side.post() || failed;
  });
  const double cpu = benchsupport::processCpuSeconds() - cpuBefore;
  side.thread.push_back((benchsupport::threadCpuSeconds() - threadBefore) / kRequests);
  side.switches += benchsupport::processContextSwitches() - switchesBefore;
  side.faults += benchsupport::processPageFaults() - faultsBefore;
  side.wall.push_back(wall / kRequests);
  return cpu / kRequests;
}

// Whether both sides' requests reached the server as the same bytes.
bool sameRequests(Side& ours, Side& reference) {
  const std::string record = server().url("/last-request");
  bool failed = !ours.post();
  const std::string oursSent = EasyPost::fetch(record);
  failed = !reference.post() || failed;
  const std::string referenceSent = EasyPost::fetch(record);
  if (oursSent != referenceSent) {
    std::fprintf(stderr, "the two sides sent different requests:\n--- %s\n%s\n--- %s\n%s\n", ours.name.c_str(),
                 oursSent.c_str(), reference.name.c_str(), referenceSent.c_str());
  }
  return !failed && oursSent == referenceSent && oursSent != "none";
}

void comparePosts(benchmark::State& state, Side ours, Side reference) {
  double load[1] = {0};
  (void)getloadavg(load, 1);
  const bool same = sameRequests(ours, reference);
  bool failed = false;
  round(ours, failed);  // connections and caches warm on both sides before measuring
  round(reference, failed);
  ours = Side{ours.post, ours.name};
  reference = Side{reference.post, reference.name};
  for (auto _ : state) {
    benchsupport::Pairs pairs = benchsupport::alternate(
        kPairs, [&] { return round(ours, failed); }, [&] { return round(reference, failed); });
    benchsupport::report(state, pairs, ours.name + "_cpu_us", reference.name + "_cpu_us", 1e6);
  }
  benchsupport::Pairs wall;
  for (size_t i = 0; i < ours.wall.size() && i < reference.wall.size(); ++i) {
    wall.ratios.push_back(ours.wall[i] / reference.wall[i]);
  }
  state.counters["wall_ratio"] = wall.medianRatio();
  state.counters[ours.name + "_wall_us"] = benchsupport::Pairs::quantile(ours.wall, 0.5) * 1e6;
  state.counters[reference.name + "_wall_us"] = benchsupport::Pairs::quantile(reference.wall, 0.5) * 1e6;
  // The caller's own share: the rest of ours is the transfer thread's.
  state.counters[ours.name + "_thread_cpu_us"] = benchsupport::Pairs::quantile(ours.thread, 0.5) * 1e6;
  for (const Side* side : {&ours, &reference}) {
    state.counters[side->name + "_switches"] = static_cast<double>(side->switches) / (kPairs * kRequests);
    state.counters[side->name + "_faults"] = static_cast<double>(side->faults) / (kPairs * kRequests);
  }
  state.counters["same_request"] = same ? 1 : 0;
  state.counters["load1"] = load[0];
  if (failed) state.SkipWithError("a request failed");
}

// How this thread, the main thread, waits for an answer on the main queue:
// pumping it by hand, or asleep in an event loop that drives it.
class MainThread {
 public:
  explicit MainThread(bool eventLoop) {
    if (eventLoop) m_loop.emplace();
  }
  void waitFor(const bool& done) {
    if (m_loop) {
      m_loop->runUntil([&] { return done; }, 30);
    } else {
      platform::MainQueue::runUntilAfterWork([&] { return done; }, 30);
    }
  }

 private:
  std::optional<testkit::EventLoop> m_loop;
};

// The session side: one HttpSession delivering on the main queue, which
// this thread drains, and the easy handle set up for the same request.
class SessionPosts {
 public:
  explicit SessionPosts(bool eventLoop)
      : m_main(eventLoop),
        m_session(platform::HttpSession::create(configuration())),
        m_request(server().url("/bench"), "POST"),
        m_easy(server().url("/bench"), {"Content-Type: application/octet-stream"},
               configuration().timeoutIntervalForRequest, configuration().timeoutIntervalForResource) {
    m_request.setBody(kBody);
    m_request.setValue("application/octet-stream", "Content-Type");
  }
  bool ours() {
    bool done = false;
    bool ok = false;
    m_session
        ->dataTask(m_request,
                   [&](platform::HttpResult result) {
                     ok = result.statusCode() == 200;
                     done = true;
                   })
        ->resume();
    m_main.waitFor(done);
    return ok;
  }
  bool ready() const { return true; }
  bool reference() { return m_easy.post(kBody); }

 private:
  static platform::HttpSessionConfiguration configuration() {
    platform::HttpSessionConfiguration configuration = platform::HttpSessionConfiguration::defaultConfiguration();
    configuration.delegateQueue = platform::mainQueue();
    return configuration;
  }

  MainThread m_main;
  std::shared_ptr<platform::HttpSession> m_session;
  platform::HttpRequest m_request;
  EasyPost m_easy;
};

// The helper side: a ZULNetwork whose files and reachability stay in a
// folder of the run's own, and the easy handle set up as the helper's
// request, posting through a kept deflate stream.
class HelperPosts {
 public:
  explicit HelperPosts(bool eventLoop)
      : m_main(eventLoop), m_folder(makeFolder()), m_network(ZULNetwork::initWithReachabilityHost("127.0.0.1")) {
    const double timeout = m_network ? m_network->timeoutInterval() : 60;
    m_easy = std::make_unique<EasyPost>(
        m_url, std::vector<std::string>{"Content-Type: application/x-www-form-urlencoded", "Content-Encoding: gzip"},
        timeout, timeout);
  }
  ~HelperPosts() {
    m_network.reset();
    platform::MainQueue::runUntilIdle(5);
    (void)platform::fs::removeItem(m_folder);
  }
  bool ready() const { return m_network != nullptr; }
  bool ours() {
    bool done = false;
    bool ok = false;
    m_network->postURL(m_url, m_payload, std::nullopt, false,
                       [&](std::optional<platform::HttpResponse> response, std::optional<platform::Bytes>,
                           std::optional<platform::Error>) {
                         ok = response && response->statusCode() == 200;
                         done = true;
                       });
    m_main.waitFor(done);
    return ok;
  }
  bool reference() { return m_easy->post(m_deflate.compress(kBody)); }

 private:
  static std::string makeFolder() {
    char folder[] = "/tmp/bench-net-XXXXXX";
    if (!::mkdtemp(folder)) return {};
    ::setenv("HOME", folder, 1);
    ::setenv("XDG_DATA_HOME", (std::string(folder) + "/data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (std::string(folder) + "/config").c_str(), 1);
    ::setenv(platform::reachability::kForceVariable, "reachable", 1);
    return folder;
  }

  MainThread m_main;
  std::string m_folder;
  std::shared_ptr<ZULNetwork> m_network;
  const platform::Bytes m_payload{kBody.begin(), kBody.end()};
  const std::string m_url = server().url("/bench");
  std::unique_ptr<EasyPost> m_easy;
  KeptDeflate m_deflate;
};

template <typename Posts>
void comparePosts(benchmark::State& state, const std::string& oursName, bool eventLoop) {
  Posts posts(eventLoop);
  if (!posts.ready()) {
    state.SkipWithError("no helper");
    return;
  }
  comparePosts(state, Side{[&] { return posts.ours(); }, oursName}, Side{[&] { return posts.reference(); }, "easy"});
}

// One side alone, for profiles (valgrind, perf): `Posts` made, one request
// to warm up, then one request per iteration. Counters: the processor time
// per request of this thread (the caller's, which drains the main queue) and
// of the whole client process.
template <typename Posts, bool (Posts::*post)(), bool eventLoop = false>
void oneSide(benchmark::State& state) {
  Posts posts(eventLoop);
  if (!posts.ready()) {
    state.SkipWithError("no helper");
    return;
  }
  bool failed = !(posts.*post)();
  const double threadBefore = benchsupport::threadCpuSeconds();
  const double processBefore = benchsupport::processCpuSeconds();
  for (auto _ : state) failed = !(posts.*post)() || failed;
  const double requests = static_cast<double>(state.iterations());
  state.counters["thread_cpu_us"] = (benchsupport::threadCpuSeconds() - threadBefore) / requests * 1e6;
  state.counters["process_cpu_us"] = (benchsupport::processCpuSeconds() - processBefore) / requests * 1e6;
  if (failed) state.SkipWithError("a request failed");
}

void BM_HttpPostRatio(benchmark::State& state) { comparePosts<SessionPosts>(state, "session", false); }
void BM_HttpPostEventLoopRatio(benchmark::State& state) { comparePosts<SessionPosts>(state, "session", true); }
void BM_SdkPostRatio(benchmark::State& state) { comparePosts<HelperPosts>(state, "helper", false); }
void BM_SdkPostEventLoopRatio(benchmark::State& state) { comparePosts<HelperPosts>(state, "helper", true); }
BENCHMARK(BM_HttpPostRatio)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HttpPostEventLoopRatio)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SdkPostRatio)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SdkPostEventLoopRatio)->Iterations(1)->Unit(benchmark::kMillisecond);

// The one-side benchmarks run a fixed number of requests (--requests=N,
// default 2000), so that two runs of a profiler tell the cost per request.
void registerOneSide(int argc, char** argv) {
  int requests = 2000;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--requests=", 11) == 0) requests = std::max(1, std::atoi(argv[i] + 11));
  }
  benchmark::RegisterBenchmark("BM_SessionPost", oneSide<SessionPosts, &SessionPosts::ours>)->Iterations(requests);
  benchmark::RegisterBenchmark("BM_SessionPostEventLoop", oneSide<SessionPosts, &SessionPosts::ours, true>)
      ->Iterations(requests);
  benchmark::RegisterBenchmark("BM_SessionEasyPost", oneSide<SessionPosts, &SessionPosts::reference>)
      ->Iterations(requests);
  benchmark::RegisterBenchmark("BM_HelperPost", oneSide<HelperPosts, &HelperPosts::ours>)->Iterations(requests);
  benchmark::RegisterBenchmark("BM_HelperPostEventLoop", oneSide<HelperPosts, &HelperPosts::ours, true>)
      ->Iterations(requests);
  benchmark::RegisterBenchmark("BM_HelperEasyPost", oneSide<HelperPosts, &HelperPosts::reference>)
      ->Iterations(requests);
}

}  // namespace

int main(int argc, char** argv) {
  benchsupport::pinFromArguments(&argc, argv);
  int kept = 1;
  bool spread = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--spread") == 0) {
      spread = true;
    } else if (std::strncmp(argv[i], "--requests=", 11) != 0) {
      argv[kept++] = argv[i];
    }
  }
  registerOneSide(argc, argv);
  argc = kept;
  argv[kept] = nullptr;
  if (!PlainCurl::get().loaded || !server().start(placeServerAndClient(spread))) {
    std::fprintf(stderr, "no libcurl-gnutls.so.4 or no bench_loopback_http_server beside this program\n");
    return 2;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
