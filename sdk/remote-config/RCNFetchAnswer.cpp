/*
 * Decides what one fetch response says by testing in turn: transfer error or non-200 status, empty
 * body, a body too large to parse, a body that is not a JSON object, an object holding only an
 * "error" object, and finally a usable object. The first test that matches fixes the kind and
 * returns; nothing outside the answer is touched.
 */
#include "sdk/remote-config/RCNFetchAnswer.h"

#include "platform/storage/Json.h"

using platform::Value;

RCNFetchAnswer RCNFetchAnswer::decide(const platform::HttpResult& result) {
  RCNFetchAnswer answer;
  answer.status = result.statusCode();
  // Failed is the default kind, so an error or any status but 200 returns with only the status set
  // and no ETag read.
  if (result.error || answer.status != 200) return answer;
  if (result.response) answer.etag = result.response->valueForHeader("etag");
  if (result.body.empty()) {
    answer.kind = Kind::NoData;
    return answer;
  }
  platform::Result<Value> parsed = platform::Json::parse(result.body);
  // The too-large case is split from other parse failures so it carries the parser's message in
  // `message`, not in `parseError`.
  if (!parsed.ok() && platform::Json::isTooLarge(parsed.error())) {
    answer.kind = Kind::TooLarge;
    answer.message = parsed.error().localizedDescription();
    return answer;
  }
  std::optional<platform::Dictionary> object = parsed.ok() ? parsed.value().asDictionary() : std::nullopt;
  if (!object) {
    answer.kind = Kind::NoObject;
    if (!parsed.ok()) answer.parseError = parsed.error().description();
    return answer;
  }
  // Only an object with exactly one entry counts as a server error: {"error": {...}, "x": 1} is an
  // ordinary Object. Parts are appended as present, so code 400 alone gives "RCN Fetch Failure:
  // Server returned error:code: 400".
  if (object->size() == 1 && object->get("error").isDictionary()) {
    const Value& details = object->get("error");
    answer.kind = Kind::ServerError;
    answer.message = "RCN Fetch Failure: Server returned error:";
    if (!details["code"].isNull()) answer.message += "code: " + details["code"].description();
    if (!details["status"].isNull()) answer.message += ". Status: " + details["status"].description();
    if (!details["message"].isNull()) answer.message += ". Message: " + details["message"].description();
    return answer;
  }
  answer.kind = Kind::Object;
  // Only a non-empty text is a version: anything else reads as "0", as a missing one does, so an empty text
  // never becomes the stored version sent back in later requests.
  const std::string* version = (*object)["templateVersion"].asString();
  answer.templateVersion = version && !version->empty() ? *version : "0";
  answer.object = std::move(object);
  return answer;
}
