// The run directory's lock, its sweep of leftover temporaries, the start-up check that the
// results can be written, and the look for results of earlier runs.
#include "results/run_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "results/atomic_write.h"
#include "results/run_record.h"
#include "platform/error.h"

namespace simdriver {
namespace {

// An entry as getdents64 gives it; glibc's own struct is not declared everywhere.
struct LinuxDirent64 {
  ino64_t d_ino;
  off64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

std::string working_directory() {
  char path[PATH_MAX];
  return ::getcwd(path, sizeof path) != nullptr ? std::string(path) : std::string(".");
}

bool is_directory_entry(int dir, const std::string& name, bool& exists) {
  struct stat st {};
  exists = ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  return exists && S_ISDIR(st.st_mode);
}

// True when `name` is in `dir` as anything but a directory.
bool is_other_than_directory(int dir, const std::string& name) {
  bool exists = false;
  return !is_directory_entry(dir, name, exists) && exists;
}

}  // namespace

void remove_temporaries(int dir) noexcept {
  const int saved_errno = errno;
  // Removing entries while reading the directory may hide others from that reading: read it
  // again until a reading finds nothing to remove.
  for (int pass = 0; pass < 8; ++pass) {
    const int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) break;
    bool removed = false;
    alignas(LinuxDirent64) char buffer[8192];
    for (;;) {
      const long n = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
      if (n <= 0) break;
      for (long at = 0; at < n;) {
        const auto* entry = reinterpret_cast<const LinuxDirent64*>(buffer + at);
        at += entry->d_reclen;
        if (std::strncmp(entry->d_name, kTemporaryPrefix.data(), kTemporaryPrefix.size()) != 0)
          continue;
        if (::unlinkat(dir, entry->d_name, 0) == 0) removed = true;
      }
    }
    ::close(fd);
    if (!removed) break;
  }
  errno = saved_errno;
}

RunDirectory::RunDirectory() {
  fd_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) throw Error(std::string("cannot open the run directory: ") + std::strerror(errno));
  shown_ = working_directory();
  if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
    locked_ = true;
  } else if (errno == EWOULDBLOCK) {
    ::close(fd_);
    throw Error("another simdriver run is using this directory");
  } else {
    std::fprintf(stderr,
                 "warning: cannot lock the run directory \"%s\" (%s): a second run there would "
                 "not be stopped\n",
                 shown_.c_str(), std::strerror(errno));
  }
  // Under the lock no other run is writing here: whatever bears the temporaries' prefix is
  // left from a run that was killed.
  if (locked_) remove_temporaries(fd_);
}

RunDirectory::~RunDirectory() { ::close(fd_); }

void RunDirectory::check_writable(const std::vector<ResultName>& names) const {
  if (::faccessat(fd_, ".", W_OK | X_OK, AT_EACCESS) != 0)
    throw Error("cannot write in the run directory \"" + shown_ + "\": " + std::strerror(errno));
  for (const ResultName& n : names) {
    bool exists = false;
    if (n.chosen && is_directory_entry(fd_, n.name, exists))
      throw Error("cannot write the result file \"" + shown_name(n.name) +
                  "\": a directory of that name is in the run directory");
  }
  bool exists = false;
  if (is_directory_entry(fd_, std::string(kRunRecordName), exists))
    throw Error("cannot write the run's record \"" + std::string(kRunRecordName) +
                "\": a directory of that name is in the run directory");
}

std::vector<std::string> RunDirectory::stale(const std::vector<ResultName>& names,
                                             const std::vector<std::string>& written) const {
  const std::unordered_set<std::string> skip(written.begin(), written.end());
  // The directory's entries and their types from one reading of it, as most of the names a
  // run could write are absent; no reading leaves a look-up per name.
  std::unordered_map<std::string, unsigned char> entries;
  const int fd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* listing = fd >= 0 ? ::fdopendir(fd) : nullptr;
  const bool read = listing != nullptr;
  if (!read && fd >= 0) ::close(fd);
  if (read) {
    while (const dirent* entry = ::readdir(listing)) entries.emplace(entry->d_name, entry->d_type);
    ::closedir(listing);
  }
  const auto other_than_directory = [&](const std::string& name) {
    if (!read) return is_other_than_directory(fd_, name);
    const auto it = entries.find(name);
    if (it == entries.end()) return false;
    return it->second == DT_UNKNOWN ? is_other_than_directory(fd_, name) : it->second != DT_DIR;
  };
  std::unordered_set<std::string> listed;
  std::vector<std::string> found;
  for (const ResultName& n : names) {
    if (skip.count(n.name) != 0 || listed.count(n.name) != 0) continue;
    if (!other_than_directory(n.name)) continue;
    listed.insert(n.name);
    found.push_back(n.name);
  }
  return found;
}

std::string stale_listing(const std::vector<std::string>& names) {
  if (names.empty()) return "";
  std::string text =
      "note: these result files in the run directory are from an earlier run; this run did "
      "not write them:\n";
  for (const std::string& name : names) {
    text += "  ";
    text += name;
    text += '\n';
  }
  return text;
}

}  // namespace simdriver
