// APMKeptRead: a value read from a store that counts its writes (such as
// APMPersistedConfig::writeCount()), read again only once that count moved.
// The caller takes the count before the read, so that a write during the
// read moves it and the next get() reads again. Not thread-safe: one owner,
// or its queue.
#pragma once

#include <cstdint>
#include <optional>

template <typename T>
class APMKeptRead {
 public:
  template <typename Read>
  const T& get(uint64_t writeCount, Read read) {
    if (!isCurrent(writeCount)) {
      m_value = read();
      m_writeCount = writeCount;
    }
    return m_value;
  }
  bool isCurrent(uint64_t writeCount) const { return m_writeCount == writeCount; }
  const T& value() const { return m_value; }

 private:
  std::optional<uint64_t> m_writeCount;  // none before the first read
  T m_value{};
};
