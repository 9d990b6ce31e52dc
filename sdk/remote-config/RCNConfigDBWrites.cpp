/*
 * Each method records one step: a closure that holds its own copies of the arguments and later
 * calls the matching private RCNConfigDBManager writer on the database queue, where
 * runInTransaction runs the steps in the order they were pushed and rolls them all back as soon as
 * one returns false.
 */
#include "sdk/remote-config/RCNConfigDBWrites.h"

#include "sdk/remote-config/RCNConfigDBManager.h"

void RCNConfigDBWrites::replaceMainRows(const std::string& bundleIdentifier, const std::string& ririvuduNamespace,
                                        RCNDBSource source, RCNConfigRows rows) {
  // `rows` arrives by value and is moved into the closure, so recording costs no second copy; the
  // two strings are copied.
  m_steps.push_back([bundleIdentifier, ririvuduNamespace, source, rows = std::move(rows)](RCNConfigDBManager& manager) {
    return manager.replaceMainRows(bundleIdentifier, ririvuduNamespace, source, rows);
  });
}

void RCNConfigDBWrites::replacePersonalization(const platform::Dictionary& config, RCNDBSource source) {
  // The closure captures `config.copy()` rather than a reference, so the step does not depend on
  // the caller's dictionary after this returns.
  m_steps.push_back([config = config.copy(), source](RCNConfigDBManager& manager) {
    return manager.insertOrUpdatePersonalizationConfigOnQueue(config, source);
  });
}

void RCNConfigDBWrites::replaceRollout(const std::string& key, const platform::Array& metadata) {
  m_steps.push_back([key, metadata = metadata.copy()](RCNConfigDBManager& manager) {
    return manager.replaceRolloutRow(key, metadata);
  });
}

void RCNConfigDBWrites::replaceExperimentRows(const std::string& key, std::vector<platform::Bytes> values) {
  // The step's bool is the manager writer's result; a false one cancels every step of the same
  // commit, not just this one.
  m_steps.push_back([key, values = std::move(values)](RCNConfigDBManager& manager) {
    return manager.replaceExperimentRows(key, values);
  });
}

void RCNConfigDBWrites::replaceExperimentMetadata(platform::Bytes value) {
  m_steps.push_back(
      [value = std::move(value)](RCNConfigDBManager& manager) { return manager.updateExperimentMetadata(value); });
}

void RCNConfigDBWrites::updateMetadata(RCNUpdateOption option, const std::string& ririvuduNamespace,
                                       const platform::Array& values) {
  // `values` is copied here; its length (one or two items, by option) is checked only when the
  // step runs, and a wrong length makes the step, and so the whole commit, fail.
  m_steps.push_back([option, ririvuduNamespace, values = values.copy()](RCNConfigDBManager& manager) {
    return manager.updateMetadataTableWithOption(option, ririvuduNamespace, values);
  });
}

void RCNConfigDBWrites::replaceActiveTemplateVersion(const std::string& ririvuduNamespace, const std::string& version) {
  m_steps.push_back([ririvuduNamespace, version](RCNConfigDBManager& manager) {
    return manager.replaceActiveTemplateVersion(ririvuduNamespace, version);
  });
}
