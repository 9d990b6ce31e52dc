/*
 * Fetches the installations auth token, then the installation identifier, for the app named by the
 * text after the namespace's last ':', stores both in the settings and reports the outcome through
 * the completion. The identifier is requested only after a token arrived that is present,
 * non-empty and without error. A token failure and both outcomes of the identifier step reach the
 * completion through onOwnerQueue, where the settings are also written; the early failure for a
 * missing installations instance or sender ID calls the completion directly on the caller's
 * thread.
 */
#include "sdk/remote-config/RCNInstallationsToken.h"

#include "sdk/core/RIRApp.h"
#include "sdk/core/RIRLogger.h"
#include "sdk/installations/RIRInstallations.h"
#include "sdk/remote-config/RCNConstants.h"
#include "sdk/remote-config/internal/RCNErrors.h"

namespace {

// The failure of the token step, with the underlying error of its cause.
platform::Error failed(const std::string& description, const std::optional<platform::Error>& cause) {
  // The internal error wraps the cause's underlying error, not the cause itself; with no cause it
  // has none.
  return RCNInternalError(description, cause ? cause->underlying() : std::nullopt);
}

}  // namespace

void RCNRefreshInstallationsToken(const std::string& ririvuduNamespace, const RIROptions& options,
                                  std::shared_ptr<RCNConfigSettings> settings, RCNQueueHop onOwnerQueue,
                                  std::function<void(std::optional<platform::Error> failure)> completion) {
  const size_t colon = ririvuduNamespace.rfind(':');
  // "ns:app" gives "app"; a namespace with no ':' is taken whole as the app name.
  const std::string appName = colon == std::string::npos ? ririvuduNamespace : ririvuduNamespace.substr(colon + 1);
  std::shared_ptr<RIRApp> app = RIRApp::appNamed(appName);
  std::shared_ptr<RIRInstallations> installations = app ? RIRInstallations::installationsWithApp(*app) : nullptr;
  if (!installations || !options.ZCMSenderID()) {
    const std::string text = "Failed to get ZCMSenderID";
    RIRLogEmitError(kRCNLogService, "I-RCN000074", text);
    completion(failed(text, std::nullopt));
    return;
  }
  RIRLogEmitDebug(kRCNLogService, "I-RCN000039", "Starting requesting token.");
  installations->authTokenWithCompletion(
      [installations, settings, onOwnerQueue, completion](std::shared_ptr<RIRInstallationsAuthTokenResult> token,
                                                          std::optional<platform::Error> failure) {
        // An empty token text counts as a failure just as a missing token or a reported error
        // does.
        if (!token || token->authToken().empty() || failure) {
          const std::string text = "Failed to get installations token. Error : " + RCNDescribe(failure) + ".";
          RIRLogEmitError(kRCNLogService, "I-RCN000073", text);
          onOwnerQueue([completion, error = failed(text, failure)] { completion(error); });
          return;
        }
        const std::string authToken = token->authToken();
        installations->installationIDWithCompletion(
            [settings, onOwnerQueue, completion, authToken](std::optional<std::string> identifier,
                                                            std::optional<platform::Error> failure) {
              onOwnerQueue([settings, completion, authToken, identifier, failure] {
                // Token and identifier are stored before the outcome is checked, so a failed
                // identifier step stores an absent identifier over any earlier one.
                settings->setConfigInstallationsToken(authToken);
                settings->setConfigInstallationsIdentifier(identifier);
                if (identifier && !failure) {
                  RIRLogEmitInfo(kRCNLogService, "I-RCN000022", "Success to get iid : " + *identifier + ".");
                  completion(std::nullopt);
                  return;
                }
                const std::string text = "Error getting iid : " + RCNDescribe(failure) + ".";
                RIRLogEmitError(kRCNLogService, "I-RCN000055", text);
                // This failure path clears the fetch-in-progress flag in the settings; the token
                // failure paths above do not touch it.
                settings->setIsFetchInProgress(false);
                completion(failed(text, failure));
              });
            });
      });
}
