// APMAudienceComparisonValues: the parsed decimal comparison values of one
// number filter during one evaluation. `valid` starts YES and is cleared when
// a comparison text does not convert. A plain value; one thread at a time.
#pragma once

#include <optional>

#include "measurement/base/APMDecimal.h"

class APMAudienceComparisonValues {
 public:
  bool isValid() const { return m_valid; }
  void setValid(bool valid) { m_valid = valid; }
  const std::optional<APMDecimal>& comparisonValue() const { return m_comparisonValue; }
  void setComparisonValue(std::optional<APMDecimal> value) { m_comparisonValue = value; }
  const std::optional<APMDecimal>& minComparisonValue() const { return m_minComparisonValue; }
  void setMinComparisonValue(std::optional<APMDecimal> value) { m_minComparisonValue = value; }
  const std::optional<APMDecimal>& maxComparisonValue() const { return m_maxComparisonValue; }
  void setMaxComparisonValue(std::optional<APMDecimal> value) { m_maxComparisonValue = value; }

 private:
  bool m_valid = true;
  std::optional<APMDecimal> m_comparisonValue;
  std::optional<APMDecimal> m_minComparisonValue;
  std::optional<APMDecimal> m_maxComparisonValue;
};
