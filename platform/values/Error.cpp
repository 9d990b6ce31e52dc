/*
 * Implements Error's value semantics and accessors: copying deep-copies userInfo through
 * Dictionary::copy while moves stay default, readers look up fixed userInfo keys with a fallback
 * when the key is absent or holds another kind, and builders write those keys and return *this.
 */
#include "platform/values/Error.h"

#include <memory>

namespace platform {

// Most errors stay empty: their userInfo gets storage only when filled.
Error::Error() : userInfo(Dictionary::withoutStorage()) {}

Error::Error(std::string domain_, int64_t code_, Dictionary userInfo_)
    : domain(std::move(domain_)), code(code_), userInfo(std::move(userInfo_)) {}

// Deep copy, so a later set() on this error's userInfo never shows up in other's.
Error::Error(const Error& other) : domain(other.domain), code(other.code), userInfo(other.userInfo.copy()) {}

Error& Error::operator=(const Error& other) {
  if (this != &other) {
    domain = other.domain;
    code = other.code;
    userInfo = other.userInfo.copy();
  }
  return *this;
}

Error Error::make(std::string domain, int64_t code, std::string description) {
  Error e(std::move(domain), code);
  if (!description.empty()) {
    e.userInfo.set(kLocalizedDescriptionKey, Value(std::move(description)));
  }
  return e;
}

std::string Error::localizedDescription() const {
  if (const Value* v = userInfo.find(kLocalizedDescriptionKey)) {
    if (const std::string* s = v->asString()) {
      return *s;
    }
  }
  // Used when the key is absent or not a string: domain "Net", code 7 gives "The operation
  // couldn’t be completed. (Net error 7.)".
  return "The operation couldn\u2019t be completed. (" + domain + " error " + std::to_string(code) + ".)";
}

std::optional<std::string> Error::failureReason() const {
  if (const Value* v = userInfo.find(kLocalizedFailureReasonKey)) {
    if (const std::string* s = v->asString()) {
      return *s;
    }
  }
  return std::nullopt;
}

std::optional<Error> Error::underlying() const {
  if (const Value* v = userInfo.find(kUnderlyingErrorKey)) {
    // A missing key, or a value that asOpaque doesn't turn into an Error, yields nullopt;
    // otherwise the stored error is copied out.
    if (std::shared_ptr<const Error> e = v->asOpaque<const Error>()) {
      return *e;
    }
  }
  return std::nullopt;
}

Error& Error::setUnderlying(const Error& error) {
  // The stored Error is a copy of `error`, so later changes to the argument don't reach it.
  userInfo.set(kUnderlyingErrorKey, Value::opaque(std::make_shared<const Error>(error), "Error"));
  return *this;
}

Error& Error::setFailureReason(std::string reason) {
  userInfo.set(kLocalizedFailureReasonKey, Value(std::move(reason)));
  return *this;
}

Error& Error::setUserInfo(std::string key, Value value) {
  userInfo.set(std::move(key), std::move(value));
  return *this;
}

std::string Error::description() const {
  std::string text = "Error Domain=" + domain + " Code=" + std::to_string(code) + " \"" + localizedDescription() + "\"";
  if (!userInfo.empty()) {
    text += " UserInfo=" + Value(userInfo).description();
  }
  return text;
}

bool operator==(const Error& a, const Error& b) {
  // Compared as Values, so nested userInfo uses Value's deep equality.
  return a.domain == b.domain && a.code == b.code && Value(a.userInfo) == Value(b.userInfo);
}

}  // namespace platform
