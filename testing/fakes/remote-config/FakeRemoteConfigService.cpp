/*
 * Fakes a remote configuration service on a loopback server by answering POST requests under the
 * project's namespaces prefix from a queue of scripted answers, then from a default answer once
 * the queue is empty. One mutex guards the queue, the default answer and the holding flag. hold()
 * makes fetch answers block on the condition variable until release() wakes them, so a test can
 * keep a fetch in flight. fetches() and waitForFetches() read back what the server recorded.
 */
#include "testing/fakes/remote-config/FakeRemoteConfigService.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace testkit {

FakeRemoteConfigService::FakeRemoteConfigService(LoopbackServer& server, std::string project)
    : m_server(server),
      m_prefix("/v1/projects/" + project + "/namespaces/"),
      m_defaultAnswer(Answer::json(200, R"({"state":"NO_CHANGE"})")) {
  m_server.onPrefix("POST", m_prefix, [this](const RecordedRequest& request) { return answer(request); });
}

void FakeRemoteConfigService::script(std::vector<Answer> answers) {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (Answer& answer : answers) m_script.push_back(std::move(answer));
}

void FakeRemoteConfigService::setDefaultAnswer(Answer answer) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_defaultAnswer = std::move(answer);
}

void FakeRemoteConfigService::hold() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_holding = true;
}

void FakeRemoteConfigService::release() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_holding = false;
  }
  m_released.notify_all();
}

Answer FakeRemoteConfigService::answer(const RecordedRequest& request) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // The path check comes before the wait, so non-fetch paths get their 404 at once even while
  // holding.
  if (!request.path.ends_with(":fetch")) return Answer::json(404, R"({"error":{"code":404}})");
  m_released.wait(lock, [&] { return !m_holding; });
  // The default answer is returned by copy, so it keeps serving every later fetch until
  // setDefaultAnswer replaces it.
  if (m_script.empty()) return m_defaultAnswer;
  Answer next = std::move(m_script.front());
  m_script.pop_front();
  return next;
}

std::vector<RecordedRequest> FakeRemoteConfigService::fetches() const {
  std::vector<RecordedRequest> result;
  for (RecordedRequest& request : m_server.requests()) {
    if (request.path.starts_with(m_prefix) && request.path.ends_with(":fetch")) result.push_back(std::move(request));
  }
  return result;
}

bool FakeRemoteConfigService::waitForFetches(size_t count, double timeoutSeconds) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
  // The count is tested before the deadline, so a count already reached returns true even with a
  // zero timeout; otherwise it polls every 5 ms.
  while (fetchCount() < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

Answer FakeRemoteConfigService::update(const std::string& entriesJson, const std::string& templateVersion,
                                       const std::string& extraMembers) {
  // For example, entries {"a":"1"} and version "7" give
  // {"state":"UPDATE","entries":{"a":"1"},"templateVersion":"7"}; extraMembers is spliced in raw
  // and must already be JSON members.
  std::string body =
      R"({"state":"UPDATE","entries":)" + entriesJson + R"(,"templateVersion":")" + templateVersion + "\"";
  if (!extraMembers.empty()) body += "," + extraMembers;
  // Like the real service, every new template comes with an ETag of its own.
  static std::atomic<int> tags{0};
  return Answer::json(200, body + "}").withHeader("etag", "etag-" + std::to_string(++tags));
}

FakeRemoteConfigService::~FakeRemoteConfigService() {
  // Releasing first wakes any responder still waiting on the hold before the server stops.
  release();
  m_server.stop();
}

}  // namespace testkit
