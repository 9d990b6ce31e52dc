/*
 * Builds error values in the messaging domain and turns HTTP results and service answers into
 * errors and short quotes.
 */
#include "sdk/messaging/RIRMessagingErrors.h"

platform::Error RIRMessagingErrors::messagingErrorWithCode(int64_t code, std::string failureReason) {
  platform::Error error(kRIRMessagingErrorDomain, code);
  error.setFailureReason(std::move(failureReason));
  return error;
}

std::optional<platform::Error> RIRMessagingErrors::errorForHTTPStatus(const platform::HttpResult& result) {
  if (!result.response) return std::nullopt;
  const int status = result.response->statusCode();
  // Both ends count as success: 200 and 299 give no error, while 300 gives one.
  if (status >= 200 && status <= 299) return std::nullopt;
  return messagingErrorWithCode(kRIRMessagingErrorCodeUnknown,
                                "The server answered with HTTP status " + std::to_string(status) + ".");
}

std::string RIRMessagingErrors::answerExcerpt(std::string_view answer) {
  if (answer.size() <= kMaxAnswerExcerptBytes) return std::string(answer);
  // Walks back over UTF-8 continuation bytes: if byte 1024 continues a character, the cut moves to
  // that character's lead byte and leaves the character out whole.
  size_t end = kMaxAnswerExcerptBytes;
  while (end > 0 && (static_cast<unsigned char>(answer[end]) & 0xC0) == 0x80) --end;
  return std::string(answer.substr(0, end)) + "\u2026";
}
