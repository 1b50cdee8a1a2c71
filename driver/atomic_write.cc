// The temporary-and-rename write that every result file goes through.
#include "driver/atomic_write.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/error.h"

namespace simdriver {
namespace {

constexpr SystemCalls kPosixCalls = {
    [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); },
    [](int fd, const void* data, std::size_t count) { return ::write(fd, data, count); },
    [](int fd) { return ::close(fd); },
    [](const char* from, const char* to) { return ::rename(from, to); },
    [](const char* path) { return ::unlink(path); },
};

}  // namespace

std::string shown_name(const std::string& name) {
  std::string shown;
  for (char ch : name) {
    if (ch == '\0')
      shown += "\\0";
    else
      shown += ch;
  }
  return shown;
}

const SystemCalls& posix_calls() { return kPosixCalls; }

std::string temporary_result_name(const std::string& name) {
  return "." + name + ".tmp." + std::to_string(::getpid());
}

void ResultSink::write_file(const std::string& file_name, std::string_view contents) {
  const std::string name = directory_.empty() ? file_name : directory_ + "/" + file_name;
  const std::string temp = directory_.empty() ? temporary_result_name(file_name)
                                              : directory_ + "/" + temporary_result_name(file_name);
  auto fail = [&](int error, bool remove_temp) {
    if (remove_temp) calls_->unlink(temp.c_str());
    throw Error("cannot write result file \"" + shown_name(name) + "\": " + std::strerror(error));
  };
  // A NUL would silently shorten the name the system sees.
  if (name.find('\0') != std::string::npos) fail(EINVAL, false);

  // A leftover from an earlier process that had this pid would make the exclusive open fail.
  calls_->unlink(temp.c_str());
  const int fd = calls_->open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) fail(errno, false);

  const char* p = contents.data();
  std::size_t left = contents.size();
  while (left > 0) {
    const ssize_t n = calls_->write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n < 0 ? errno : EIO;
      calls_->close(fd);
      fail(error, true);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // A delayed write error (a full disk over NFS, say) may surface only here.
  if (calls_->close(fd) != 0) fail(errno, true);
  if (calls_->rename(temp.c_str(), name.c_str()) != 0) fail(errno, true);
}

}  // namespace simdriver
