/*
 * Answers the realtime stream route under the project's namespace prefix, first from a FIFO script
 * and then with a 200 that writes one newline and stays open. Counting and script access share
 * m_mutex.
 */
#include "testing/fakes/remote-config/FakeRealtimeService.h"

#include <string_view>

namespace testkit {

FakeRealtimeService::FakeRealtimeService(LoopbackServer& server, std::string project)
    : m_server(server), m_prefix("/v1/projects/" + project + "/namespaces/") {
  m_server.onPrefix("POST", m_prefix, [this](const RecordedRequest& request) { return answer(request); });
}

void FakeRealtimeService::script(std::vector<Answer> answers) {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (Answer& answer : answers) m_script.push_back(std::move(answer));
}

namespace {

constexpr std::string_view kStreamSuffix = ":streamFetchInvalidations";

}  // namespace

Answer FakeRealtimeService::answer(const RecordedRequest& request) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Only paths ending in the stream suffix are counted, although every POST under the prefix is
  // answered from the script.
  if (request.path.ends_with(kStreamSuffix)) m_answered++;
  // With the script empty, the answer writes "\n" twice: once from this chunk and once from the
  // one closing prepends.
  if (m_script.empty()) return streaming({"\n"});
  Answer next = std::move(m_script.front());
  m_script.pop_front();
  return next;
}

size_t FakeRealtimeService::connectionCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_answered;
}

// Filters the server's recorded requests to stream connections under this project's prefix.
std::vector<RecordedRequest> FakeRealtimeService::connections() const {
  std::vector<RecordedRequest> result;
  for (RecordedRequest& request : m_server.requests()) {
    if (request.path.starts_with(m_prefix) && request.path.ends_with(kStreamSuffix)) {
      result.push_back(std::move(request));
    }
  }
  return result;
}

Answer FakeRealtimeService::closing(std::vector<std::string> chunks, double delay) {
  // The first write comes after the delay too, so the head arrives first.
  chunks.insert(chunks.begin(), "\n");
  Answer answer = Answer::streamed(std::move(chunks), delay, "application/json");
  return answer;
}

Answer FakeRealtimeService::streaming(std::vector<std::string> chunks, double delay) {
  Answer answer = closing(std::move(chunks), delay);
  // The same answer as closing, except that holdOpen keeps the connection open for kHoldSeconds
  // after the last chunk.
  answer.holdOpen = kHoldSeconds;
  return answer;
}

std::string FakeRealtimeService::message(long version) {
  return "{\"latestTemplateVersionNumber\": " + std::to_string(version) + "}";
}

FakeRealtimeService::~FakeRealtimeService() { m_server.stop(); }

}  // namespace testkit
