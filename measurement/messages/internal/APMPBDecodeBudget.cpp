/*
 * Reaches the thread's running decode budget through a thread-local pointer, so chargeDecode and
 * refundDecode need no budget argument. A budget made inside another on the same thread does not
 * count, and the outer one keeps every charge.
 */
#include "measurement/messages/internal/APMPBDecodeBudget.h"

#include <algorithm>

#include "measurement/messages/internal/APMPBDiagnostics.h"

namespace apmpb {

namespace {
thread_local DecodeBudget* t_running = nullptr;
}

DecodeBudget::DecodeBudget(const char* name, size_t limit)
    : m_name(name), m_limit(limit), m_outer(t_running), m_counting(t_running == nullptr) {
  if (m_counting) t_running = this;
}

DecodeBudget::~DecodeBudget() {
  if (m_counting) t_running = m_outer;
}

bool chargeDecode(size_t size) {
  DecodeBudget* budget = t_running;
  if (budget == nullptr) return true;
  budget->m_used += size;
  if (budget->m_used <= budget->m_limit) return true;
  // m_spent limits the line to one per budget, while every later charge past the limit still
  // fails.
  if (!budget->m_spent) {
    budget->m_spent = true;
    consoleLine(format("<ERROR> %s decoder failed: Decoded size over %zu bytes", budget->m_name, budget->m_limit));
  }
  return false;
}

void refundDecode(size_t size) {
  DecodeBudget* budget = t_running;
  if (budget == nullptr) return;
  budget->m_used -= std::min(size, budget->m_used);
}

}  // namespace apmpb
