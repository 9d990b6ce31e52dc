// AppendFile: a file kept open and written only at its end, for records a
// power loss makes moot (what they name does not outlive one), so nothing is
// synced and an append costs one write(2).
//
// open() opens the file for appending, creating it with `mode` when missing,
// emptied first when asked. append() writes its bytes at the end in one
// write(2) (more only when the system writes fewer): a process killed at any
// instant leaves every earlier append whole and at most this one cut short,
// so a reader takes a record only when its terminator follows it. After an
// append that failed part way, the next one begins with `terminator`, so that
// what it writes never continues the cut record. The file's changes go
// through the platform's file calls (FileWriteCalls.h), where a test may
// record or fail them. Destruction closes the file.
//
// Thread safety: one owner; not shared between threads.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/values/Error.h"

namespace platform::fs {

class AppendFile {
 public:
  explicit AppendFile(char terminator = '\n') : m_terminator(terminator) {}
  ~AppendFile();
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  // Closes what is open, then opens `path`.
  std::optional<Error> open(const std::string& path, mode_t mode, bool empty);
  bool isOpen() const { return m_fd >= 0; }
  const std::string& path() const { return m_path; }
  std::optional<Error> append(std::string_view bytes);
  void close();

 private:
  const char m_terminator;
  std::string m_path;
  int m_fd = -1;
  bool m_cut = false;  // the last append failed part way
};

}  // namespace platform::fs
