// Output files that replace only regular files, and write devices and FIFOs in place.
#include "driver/output_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "platform/error.h"

namespace simdriver {
namespace {

// What a file of this mode is, as a refusal names it.
std::string kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISBLK(mode)) return "a block device";
  return "not a regular file";
}

// The process's umask, read without changing it (umask() would, for every thread at once).
mode_t current_umask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
  return 022;
}

}  // namespace

OutputFile::OutputFile(const std::string& path) : path_(path) {
  if (path_ == "-") {
    file_ = stdout;
    return;
  }
  struct stat st {};
  if (::lstat(path_.c_str(), &st) == 0) {
    have_target_ = true;
    target_ = st;
  } else if (errno != ENOENT) {
    fail(errno);
  }
  if (have_target_ && S_ISLNK(st.st_mode)) {
    // A link to a terminal, a FIFO or /dev/null (/dev/stdout among them) is written through;
    // a link to anything else would be replaced by a file of its own, or followed out.
    struct stat to {};
    if (::stat(path_.c_str(), &to) != 0 || !(S_ISCHR(to.st_mode) || S_ISFIFO(to.st_mode)))
      throw Error("cannot write " + path_ +
                  ": it is a symbolic link; name the file itself (or - for standard output)");
    st = to;
    target_ = to;
  }
  if (have_target_ && (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) {
    const int fd = ::open(path_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    struct stat opened {};
    if (fd < 0) fail(errno);
    if (::fstat(fd, &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
      ::close(fd);
      throw Error("cannot write " + path_ + ": it was replaced while it was opened");
    }
    file_ = ::fdopen(fd, "w");
    own_stream_ = true;
    return;
  }
  if (have_target_ && !S_ISREG(st.st_mode))
    throw Error("cannot write " + path_ + ": it is " + kind_of(st.st_mode) +
                "; only a regular file, a character device, a FIFO or - is written");
  const std::size_t slash = path_.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : path_.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path_ : path_.substr(slash + 1);
  temp_ = dir + "." + name + ".partial-XXXXXX";
  const int fd = ::mkostemp(temp_.data(), O_CLOEXEC);
  if (fd < 0) {
    temp_.clear();
    fail(errno);
  }
  // mkstemp makes 0600: a new summary is like any file the user makes, a replaced one keeps
  // its mode and, where allowed, its owner.
  if (have_target_) {
    if (::fchown(fd, target_.st_uid, target_.st_gid) != 0) {
      // Not ours to give away: the file becomes the user's, as any edit by them would.
    }
    ::fchmod(fd, target_.st_mode & 07777);
  } else {
    ::fchmod(fd, 0666 & ~current_umask());
  }
  file_ = ::fdopen(fd, "w");
  own_stream_ = true;
}

OutputFile::~OutputFile() {
  if (own_stream_ && file_ != nullptr) std::fclose(file_);
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

void OutputFile::fail(int error) const {
  throw Error("cannot write " + path_ + ": " + std::strerror(error));
}

void OutputFile::refuse_inputs(const std::vector<std::string>& inputs) const {
  if (!have_target_ || S_ISCHR(target_.st_mode) || S_ISFIFO(target_.st_mode)) return;
  for (const std::string& input : inputs) {
    struct stat st {};
    if (::stat(input.c_str(), &st) == 0 && st.st_dev == target_.st_dev && st.st_ino == target_.st_ino)
      throw Error("cannot write " + path_ + ": it is the input file " + input);
  }
}

void OutputFile::write(const std::string& text) {
  if (std::fwrite(text.data(), 1, text.size(), file_) != text.size()) fail(errno != 0 ? errno : EIO);
}

void OutputFile::flush() {
  errno = 0;
  if (std::fflush(file_) != 0) fail(errno != 0 ? errno : EIO);
}

void OutputFile::commit() {
  flush();
  if (temp_.empty()) return;
  const int fd = ::fileno(file_);
  // A delayed write error (a full disk over NFS, say) surfaces at the flush or the close.
  if (::fsync(fd) != 0 && errno != EINVAL) fail(errno);
  const int closed = std::fclose(file_);
  file_ = nullptr;
  if (closed != 0) fail(errno);
  if (::rename(temp_.c_str(), path_.c_str()) != 0) fail(errno);
  temp_.clear();
}

}  // namespace simdriver
