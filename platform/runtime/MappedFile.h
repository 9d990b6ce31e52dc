// A whole file mapped read-only into the program's memory, its pages made
// present at once (only a hint, as for Prefault.h). Reading it copies
// nothing, and what it holds is the page cache's: no fresh memory for it.
// For files that nothing changes while they are mapped (the program's own
// bundle): a file cut shorter under its map would fault on reading past its
// new end. A file replaced in one rename keeps the old map whole.
//
// Thread safety: the bytes are immutable; the object may be shared freely.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace platform {

class MappedFile {
 public:
  // The file at `path`; nothing when it cannot be opened or mapped, is
  // empty or is not a regular file (a FIFO there does not block the open).
  static std::shared_ptr<const MappedFile> open(const std::string& path);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  std::string_view bytes() const { return {m_data, m_size}; }

 private:
  MappedFile(const char* data, size_t size) : m_data(data), m_size(size) {}
  const char* m_data;
  size_t m_size;
};

}  // namespace platform
