/*
 * Builds every error the installations code reports, all in kRIRInstallationsErrorDomain, and
 * recognizes some of them again later. Most factories attach only a failure reason, while the ones
 * that wrap another error go through installationsErrorWithCode, which also stores it as the
 * underlying error. Recognition works on the domain, the code and the reason text. So
 * isItemNotFoundError and isItemValidationError depend on the exact wording built here and in
 * RIRInstallationsIDController, and isAPIError depends on the HTTP response stored by
 * RIRInstallationsHTTPError.
 */
#include "sdk/installations/RIRInstallationsErrorUtil.h"

#include "platform/keychain/KeychainStatus.h"
#include "sdk/installations/RIRInstallationsHTTPError.h"

using platform::Error;

namespace {

// Shared with isItemNotFoundError, which matches reasons by this prefix; changing the text here
// changes what that check recognizes.
constexpr const char* kNotFoundFormatStart = "Installation for appID ";
// Prefix that isItemValidationError looks for; a reason built elsewhere counts as a validation
// error only if it starts with exactly this text.
constexpr const char* kValidationReasonStart = "RIRInstallationsItem validation errors: ";

// Builds an error with no underlying error, which isItemNotFoundError requires of a match.
Error withReason(int64_t code, std::string reason) {
  Error error(kRIRInstallationsErrorDomain, code);
  error.setFailureReason(std::move(reason));
  return error;
}

}  // namespace

Error RIRInstallationsErrorUtil::installationsErrorWithCode(int64_t code,
                                                            const std::optional<std::string>& failureReason,
                                                            const std::optional<Error>& underlyingError) {
  Error error(kRIRInstallationsErrorDomain, code);
  if (failureReason) {
    error.setFailureReason(*failureReason);
  } else {
    // Without a reason, the description of the wrapped error becomes the reason, e.g. "Underlying
    // error: (null)" when neither is given.
    error.setFailureReason("Underlying error: " +
                           (underlyingError ? underlyingError->localizedDescription() : "(null)"));
  }
  if (underlyingError) error.setUnderlying(*underlyingError);
  return error;
}

Error RIRInstallationsErrorUtil::keychainErrorWithFunction(const std::string& function, int32_t status,
                                                           const std::optional<Error>& cause) {
  // E.g. function "Add" and status -25300 give the reason "Add (-25300)"; with a cause, its
  // keychain text is appended after ": " and the cause is kept as the underlying error.
  std::string reason = function + " (" + std::to_string(static_cast<long>(status)) + ")";
  if (!cause) return withReason(RIRInstallationsErrorCodeKeychain, std::move(reason));
  return installationsErrorWithCode(RIRInstallationsErrorCodeKeychain,
                                    reason + ": " + platform::keychainCauseText(*cause), cause);
}

Error RIRInstallationsErrorUtil::installationItemNotFoundForAppID(const std::string& appID,
                                                                  const std::string& appName) {
  // E.g. appID "a1" and appName "main" give "Installation for appID a1 appName main not found",
  // the shape isItemNotFoundError checks for.
  return withReason(RIRInstallationsErrorCodeUnknown,
                    std::string(kNotFoundFormatStart) + appID + " appName " + appName + " not found");
}

Error RIRInstallationsErrorUtil::corruptedIIDTokenData() {
  return withReason(RIRInstallationsErrorCodeUnknown,
                    "IID token data stored in Keychain is corrupted or in an incompatible format.");
}

Error RIRInstallationsErrorUtil::JSONSerializationError() {
  return withReason(RIRInstallationsErrorCodeUnknown, "Failed to serialize JSON data.");
}

Error RIRInstallationsErrorUtil::FIDRegistrationErrorWithResponseMissingField(const std::string& fieldName) {
  return withReason(RIRInstallationsErrorCodeUnknown,
                    "A required response field with name " + fieldName + " is missing");
}

Error RIRInstallationsErrorUtil::FIDRegistrationErrorWithResponseUnsendableField(const std::string& fieldName) {
  return withReason(
      RIRInstallationsErrorCodeUnknown,
      "The response field with name " + fieldName + " holds characters that an HTTP header cannot carry unchanged");
}

Error RIRInstallationsErrorUtil::networkErrorWithError(const Error& error) {
  return installationsErrorWithCode(RIRInstallationsErrorCodeServerUnreachable, "Network connection error.", error);
}

Error RIRInstallationsErrorUtil::backoffIntervalWaitError() {
  return withReason(RIRInstallationsErrorCodeServerUnreachable, "Too many server requests.");
}

Error RIRInstallationsErrorUtil::keyedArchiverErrorWithException(const platform::Exception& exception) {
  return withReason(RIRInstallationsErrorCodeUnknown, "NSKeyedArchiver exception with name: " + exception.name +
                                                          ", reason: " + exception.reason + ", userInfo: (null)");
}

Error RIRInstallationsErrorUtil::keyedArchiverErrorWithError(const Error& error) {
  return installationsErrorWithCode(RIRInstallationsErrorCodeUnknown, "NSKeyedArchiver error.", error);
}

Error RIRInstallationsErrorUtil::APIErrorWithHTTPResponse(const platform::HttpResponse& response,
                                                          const platform::Bytes& data) {
  return RIRInstallationsHTTPError::errorWithHTTPResponse(response, data);
}

Error RIRInstallationsErrorUtil::publicDomainErrorWithError(const Error& error) {
  // Errors already in the installations domain pass through unchanged; any other error is wrapped
  // with code Unknown and a reason taken from its description.
  if (error.domain == kRIRInstallationsErrorDomain) return error;
  return installationsErrorWithCode(RIRInstallationsErrorCodeUnknown, std::nullopt, error);
}

bool RIRInstallationsErrorUtil::isAPIError(const Error& error, int HTTPCode) {
  // Only errors from RIRInstallationsHTTPError carry a status, so transport or parse failures
  // never match any code.
  std::optional<int> status = RIRInstallationsHTTPError::statusCode(error);
  return status && *status == HTTPCode;
}

RBLPromisePtr RIRInstallationsErrorUtil::rejectedPromiseWithError(const Error& error) {
  // The promise is created pending and rejected right away, so callers can chain on it like any
  // other request.
  RBLPromisePtr promise = RBLPromise::pendingPromise();
  promise->reject(error);
  return promise;
}

bool RIRInstallationsErrorUtil::isItemNotFoundError(const Error& error) {
  std::optional<std::string> reason = error.failureReason();
  // All conditions must hold; an error carrying an underlying error, even with the same text, does
  // not count as not found.
  return error.domain == kRIRInstallationsErrorDomain && error.code == RIRInstallationsErrorCodeUnknown && reason &&
         reason->starts_with(kNotFoundFormatStart) && reason->ends_with(" not found") && !error.underlying();
}

bool RIRInstallationsErrorUtil::isItemValidationError(const Error& error) {
  std::optional<std::string> reason = error.failureReason();
  return error.domain == kRIRInstallationsErrorDomain && error.code == RIRInstallationsErrorCodeUnknown && reason &&
         reason->starts_with(kValidationReasonStart);
}
