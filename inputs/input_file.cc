// Opening an input file without blocking, and naming what stands in for one.
#include "inputs/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/error.h"

namespace simdriver {
namespace {

std::string kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  return "a special file";
}

[[noreturn]] void refuse(const std::string& path, const std::string& what) {
  throw InputError(path + ": expected a regular file, found " + what, path);
}

[[noreturn]] void cannot_open(const std::string& path, int error) {
  throw InputError(path + ": cannot open: " + std::strerror(error), path);
}

}  // namespace

std::string not_regular_file(const std::string& path) {
  // A name holding a NUL byte would be cut short by the system call.
  if (path.empty() || path.find('\0') != std::string::npos) return "";
  struct stat link {};
  if (::lstat(path.c_str(), &link) != 0) return "";
  struct stat target {};
  if (::stat(path.c_str(), &target) != 0) {
    if (!S_ISLNK(link.st_mode)) return "";
    return errno == ELOOP ? "a loop of symbolic links" : "a symbolic link to a missing file";
  }
  return S_ISREG(target.st_mode) ? "" : kind_of(target.st_mode);
}

void refuse_if_not_regular(const std::string& path) {
  if (const std::string what = not_regular_file(path); !what.empty()) refuse(path, what);
}

std::FILE* open_input_file(const std::string& path) {
  // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come; a regular
  // file reads the same either way.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    const int error = errno;
    refuse_if_not_regular(path);
    cannot_open(path, error);
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    cannot_open(path, error);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    refuse(path, kind_of(st.st_mode));
  }
  std::FILE* file = ::fdopen(fd, "rb");
  if (file == nullptr) {
    const int error = errno;
    ::close(fd);
    cannot_open(path, error);
  }
  return file;
}

}  // namespace simdriver
