#include "platform/runtime/MappedFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

std::shared_ptr<const MappedFile> MappedFile::open(const std::string& path) {
  // Opening what lies there cannot block (a FIFO waits for no writer); only
  // a regular file is mapped.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat info {};
  void* data = MAP_FAILED;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    data = mmap(nullptr, size_t(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  }
  ::close(fd);  // the map keeps the file
  if (data == MAP_FAILED) return nullptr;
#ifdef MADV_POPULATE_READ
  madvise(data, size_t(info.st_size), MADV_POPULATE_READ);
#endif
  return std::shared_ptr<const MappedFile>(new MappedFile(static_cast<const char*>(data), size_t(info.st_size)));
}

MappedFile::~MappedFile() { munmap(const_cast<char*>(m_data), m_size); }

}  // namespace platform
