/*
 * Implements AppendFile over a descriptor opened with O_APPEND, so that every write lands at the
 * file's end. All opens, writes and closes go through FileWriteCalls::current(). m_cut carries
 * from one append to the next that a write stopped part way, so that the next append begins with
 * the terminator. Failures become FileError errors of the Write kind.
 */
#include "platform/storage/AppendFile.h"

#include <fcntl.h>

#include <cerrno>
#include <string>

#include "platform/storage/FileError.h"
#include "platform/storage/FileWriteCalls.h"

namespace platform::fs {

namespace {

Error writeError(int err, const std::string& path) {
  return FileError::fromErrno(err, FileError::Operation::Write, "append to", path);
}

}  // namespace

AppendFile::~AppendFile() { close(); }

std::optional<Error> AppendFile::open(const std::string& path, mode_t mode, bool empty) {
  // Closing first keeps a reopen from leaking the earlier descriptor.
  close();
  m_path = path;
  const int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (empty ? O_TRUNC : 0);
  m_fd = FileWriteCalls::current().open(path.c_str(), flags, mode);
  if (m_fd < 0) return writeError(errno, path);
  // A fresh open starts with no cut record to separate.
  m_cut = false;
  return std::nullopt;
}

std::optional<Error> AppendFile::append(std::string_view bytes) {
  // Appending while no file is open reports EBADF instead of calling write.
  if (m_fd < 0) return writeError(EBADF, m_path);
  std::string joined;
  if (m_cut) {
    joined.reserve(bytes.size() + 1);
    // For example, if "abc\n" failed after "ab" went out, the next append of "xyz\n" writes
    // "\nxyz\n", so "xyz" never continues the cut "ab".
    joined.push_back(m_terminator);
    joined.append(bytes);
    bytes = joined;
  }
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = FileWriteCalls::current().write(m_fd, bytes.data() + written, bytes.size() - written);
    // An interrupted write is simply retried; O_APPEND places it at the current end again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      // The cut mark is set when this call wrote some bytes. It also stays set when an earlier cut
      // is still unterminated, for example when even the leading terminator failed with nothing
      // written.
      m_cut = m_cut || written > 0;
      return writeError(err, m_path);
    }
    written += static_cast<size_t>(n);
  }
  // Everything went out, including any leading terminator, so the file ends at a record boundary
  // again.
  m_cut = false;
  return std::nullopt;
}

void AppendFile::close() {
  if (m_fd >= 0) FileWriteCalls::current().close(m_fd);
  m_fd = -1;
}

}  // namespace platform::fs
