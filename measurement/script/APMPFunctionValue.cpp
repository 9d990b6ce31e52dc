/*
 * Runs script functions. invokeWithArguments evaluates the caller's argument statements and hands
 * the values to invokeWithEvaluatedArguments, which binds them in a fresh child of the defining
 * scope and runs the body. The collector hooks use the same fields: markReferences keeps the
 * defining scope reachable, and dropReferences lets go of the body and the scope, after which a
 * call runs nothing. Both the destructor and dropReferences hand the statements to
 * APMPReleaseLater instead of releasing them in place.
 */
#include "measurement/script/APMPFunctionValue.h"

#include <limits>

#include "measurement/script/APMPControlValue.h"
#include "measurement/script/APMPEvaluator.h"
#include "measurement/script/APMPMarker.h"
#include "measurement/script/APMPScope.h"
#include "measurement/script/APMPUndefinedValue.h"
#include "measurement/script/internal/APMPRelease.h"

APMPFunctionValue::APMPFunctionValue(std::u16string functionName, std::vector<std::u16string> parameterNames,
                                     APMPValueList statements, APMPScopePtr definingScope)
    : APMPObjectValue(APMPValueKind::Function),
      m_functionName(std::move(functionName)),
      m_parameters(std::move(parameterNames)),
      m_statements(std::move(statements)),
      m_definingScope(std::move(definingScope)) {}

APMPFunctionValue::~APMPFunctionValue() { APMPReleaseLater(m_statements); }

APMPValuePtr APMPFunctionValue::invokeWithArguments(const APMPValueList& arguments, const APMPScopePtr& scope,
                                                    APMPError& error) {
  std::optional<APMPValueList> values = APMPEvaluator::evaluateArguments(arguments, scope, error);
  if (!values) return APMPUndefined();
  return invokeWithEvaluatedArguments(*values, error);
}

APMPValuePtr APMPFunctionValue::invokeWithEvaluatedArguments(const APMPValueList& values, APMPError& error) {
  // A child of the defining scope: closures see where they were written.
  // A swept function has no scope left and runs nothing.
  if (!m_definingScope) return APMPUndefined();
  const APMPScopePtr callScope = m_definingScope->createChildScope();
  for (size_t i = 0; i < m_parameters.size(); ++i) {
    // Each call binds every parameter: missing arguments become undefined, and surplus values are
    // never read.
    callScope->addValue(i < values.size() ? values[i] : APMPUndefined(), m_parameters[i]);
  }
  // Keeps the body alive while it runs, whatever the body does to this function.
  const APMPValueList body = m_statements;
  APMPValuePtr result = APMPEvaluator::executeStatements(body, callScope, error);
  // On error, whatever the body produced is discarded.
  if (error) return APMPUndefined();
  // A return is unwrapped here, so it stops at the function boundary. A break or continue control
  // value passes out unchanged.
  if (result->isControl()) {
    const auto& control = static_cast<const APMPControlValue&>(*result);
    if (control.isReturn()) return control.data();
  }
  return result;
}

std::u16string APMPFunctionValue::stringValueOrError(APMPError&) const { return m_functionName; }
double APMPFunctionValue::doubleValueOrError(APMPError&) const { return std::numeric_limits<double>::quiet_NaN(); }
bool APMPFunctionValue::booleanValueOrError(APMPError&) const { return true; }

// Counts the base footprint, this class's extra fields, the name's units, the statement slots'
// capacity (not the statements themselves) and each parameter's string object plus its units.
// Example: name "f" with one parameter "x" adds 2 + sizeof(std::u16string) + 2 bytes beyond the
// fixed parts.
size_t APMPFunctionValue::footprint() const {
  size_t bytes = APMPObjectValue::footprint() + sizeof(APMPFunctionValue) - sizeof(APMPObjectValue) +
                 m_functionName.size() * sizeof(char16_t) + m_statements.capacity() * sizeof(APMPValuePtr);
  for (const std::u16string& parameter : m_parameters) bytes += sizeof(parameter) + parameter.size() * sizeof(char16_t);
  return bytes;
}

void APMPFunctionValue::markReferences(APMPMarker& marker) const {
  APMPObjectValue::markReferences(marker);
  // Only the defining scope is marked here; the statements are not traced through this hook.
  if (m_definingScope) marker.markScope(m_definingScope.get());
}

// The statements are queued for release first, then the scope is released, then the base drops its
// own references.
void APMPFunctionValue::dropReferences() {
  APMPReleaseLater(m_statements);
  m_definingScope.reset();
  APMPObjectValue::dropReferences();
}
