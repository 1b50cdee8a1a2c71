// The all-or-nothing write of a run's result files: temporaries first, then one flush, then the
// renames, undone if one of them fails.
#include "results/atomic_write.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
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

// Tries of a fresh random name before giving up; a clash is already a one in 10^21 event.
constexpr int kNameTries = 100;
constexpr std::size_t kRandomChars = 12;

// A seed from the kernel's random source; the clock, the thread and a counter where that is
// missing, which still differ between any two calls of one machine.
std::uint64_t random_seed() {
  std::uint64_t seed = 0;
  if (::getrandom(&seed, sizeof seed, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof seed))
    return seed;
  thread_local std::uint64_t counter = 0;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000007u +
         static_cast<std::uint64_t>(now.tv_nsec) + (++counter << 40) +
         static_cast<std::uint64_t>(::gettid()) * 0x9E3779B97F4A7C15u;
}

// The next output of the splitmix64 stream at `state`.
std::uint64_t next_random(std::uint64_t& state) {
  std::uint64_t x = (state += 0x9E3779B97F4A7C15u);
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
  return x ^ (x >> 31);
}

// kRandomChars letters and digits from the stream at `state`.
std::string random_suffix(std::uint64_t& state) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string suffix(kRandomChars, 'x');
  std::uint64_t bits = 0;
  for (std::size_t i = 0; i < kRandomChars; ++i) {
    // Ten characters from each 64 bits (62^10 < 2^64).
    if (i % 10 == 0) bits = next_random(state);
    suffix[i] = kAlphabet[bits % 62];
    bits /= 62;
  }
  return suffix;
}

// The signals that end a run from outside wait while the results are renamed, so that no
// signal can leave some of them old and some new.
class RenamesUninterrupted {
 public:
  RenamesUninterrupted() {
    sigset_t set;
    sigemptyset(&set);
    for (const int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, s);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~RenamesUninterrupted() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  RenamesUninterrupted(const RenamesUninterrupted&) = delete;
  RenamesUninterrupted& operator=(const RenamesUninterrupted&) = delete;

 private:
  sigset_t old_;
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

bool is_temporary_name(std::string_view name) { return name.starts_with(kTemporaryPrefix); }

ResultSink::ResultSink(ResultSink&& other) noexcept
    : calls_(other.calls_),
      directory_(std::move(other.directory_)),
      flush_(other.flush_),
      staged_(std::move(other.staged_)),
      staged_at_(std::move(other.staged_at_)),
      committed_(std::move(other.committed_)),
      name_state_(other.name_state_),
      name_seeded_(other.name_seeded_) {
  other.staged_.clear();
  other.staged_at_.clear();
  // Its next names are drawn afresh, not the ones this sink goes on to draw.
  other.name_seeded_ = false;
}

ResultSink::~ResultSink() { discard(); }

std::string ResultSink::path_of(std::string_view name) const {
  std::string path = directory_;
  if (!path.empty()) path += '/';
  path += name;
  return path;
}

std::string ResultSink::temporary_path() {
  if (!name_seeded_) {
    name_state_ = random_seed();
    name_seeded_ = true;
  }
  return path_of(std::string(kTemporaryPrefix) + random_suffix(name_state_));
}

void ResultSink::discard() {
  for (const Staged& s : staged_) calls_->unlink(s.temp.c_str());
  staged_.clear();
  staged_at_.clear();
}

void ResultSink::fail(const std::string& name, int error) {
  discard();
  throw Error("cannot write result file \"" + shown_name(path_of(name)) + "\": " +
              std::strerror(error));
}

void ResultSink::write_file(const std::string& name, std::string_view contents) {
  // A NUL would silently shorten the name the system sees.
  if (name.find('\0') != std::string::npos) fail(name, EINVAL);

  std::string temp;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < kNameTries; ++attempt) {
    temp = temporary_path();
    fd = calls_->open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) fail(name, errno);
  }
  if (fd < 0) fail(name, EEXIST);

  auto fail_open = [&](int error) {
    calls_->close(fd);
    calls_->unlink(temp.c_str());
    fail(name, error);
  };
  const char* p = contents.data();
  std::size_t left = contents.size();
  while (left > 0) {
    const ssize_t n = calls_->write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail_open(n < 0 ? errno : EIO);
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (flush_ == Flush::kEachFile && calls_->fsync(fd) != 0) fail_open(errno);
  // A delayed write error (a full disk over NFS, say) may surface only here.
  if (calls_->close(fd) != 0) {
    const int error = errno;
    calls_->unlink(temp.c_str());
    fail(name, error);
  }

  // A later file of the same name replaces the earlier one, as a second rename would.
  const auto [at, added] = staged_at_.try_emplace(name, staged_.size());
  if (added) {
    staged_.push_back({name, std::move(temp)});
  } else {
    calls_->unlink(staged_[at->second].temp.c_str());
    staged_[at->second].temp = std::move(temp);
  }
}

void ResultSink::commit() {
  if (staged_.empty()) return;
  const std::string directory = directory_.empty() ? "." : directory_;
  auto fail_all = [&](const std::string& what, int error) {
    discard();
    throw Error("cannot write the result files: " + what + ": " + std::strerror(error));
  };
  const int dir = calls_->open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (dir < 0) fail_all("cannot open their directory", errno);
  if (flush_ == Flush::kFileSystem && calls_->syncfs(dir) != 0) {
    const int error = errno;
    calls_->close(dir);
    fail_all("flushing them to disk failed", error);
  }
  {
    const RenamesUninterrupted uninterrupted;
    try {
      rename_all();
    } catch (...) {
      calls_->close(dir);
      throw;
    }
    // The renames last across a crash only once the directory itself is on disk.
    if (flush_ != Flush::kNone && calls_->fsync(dir) != 0) {
      const int error = errno;
      calls_->close(dir);
      throw Error(std::string("cannot write the result files: they are in place, but flushing "
                              "the directory to disk failed: ") +
                  std::strerror(error));
    }
  }
  calls_->close(dir);
}

// Each old result is kept under a second name (a hard link) until every rename is done, so
// that a failed rename can put back the old results renamed before it.
void ResultSink::rename_all() {
  enum class Old { kAbsent, kKept, kLost };
  struct Backup {
    Old old = Old::kAbsent;
    std::string path;
  };
  std::vector<Backup> backups(staged_.size());
  auto remove_backups = [&](std::size_t from) {
    for (std::size_t i = from; i < backups.size(); ++i)
      if (backups[i].old == Old::kKept) calls_->unlink(backups[i].path.c_str());
  };
  for (std::size_t i = 0; i < staged_.size(); ++i) {
    const std::string target = path_of(staged_[i].name);
    Backup& b = backups[i];
    for (int attempt = 0; attempt < kNameTries; ++attempt) {
      b.path = temporary_path();
      if (calls_->link(target.c_str(), b.path.c_str()) == 0) {
        b.old = Old::kKept;
        break;
      }
      if (errno == EEXIST) continue;
      // No old result; or one that cannot be linked (a file system without hard links), which
      // a failed rename further on could not bring back.
      b.old = errno == ENOENT ? Old::kAbsent : Old::kLost;
      break;
    }
  }
  for (std::size_t i = 0; i < staged_.size(); ++i) {
    const std::string target = path_of(staged_[i].name);
    if (calls_->rename(staged_[i].temp.c_str(), target.c_str()) == 0) continue;
    const int error = errno;
    for (std::size_t j = 0; j < i; ++j) {
      const std::string earlier = path_of(staged_[j].name);
      if (backups[j].old == Old::kKept) {
        calls_->rename(backups[j].path.c_str(), earlier.c_str());
      } else if (backups[j].old == Old::kAbsent) {
        calls_->unlink(earlier.c_str());
      }
    }
    remove_backups(i);
    // The temporaries renamed are gone; those left are removed. The name is copied first:
    // fail() empties the list it is in.
    const std::string name = staged_[i].name;
    staged_.erase(staged_.begin(), staged_.begin() + static_cast<std::ptrdiff_t>(i));
    fail(name, error);
  }
  remove_backups(0);
  for (const Staged& s : staged_) committed_.push_back(s.name);
  staged_.clear();
  staged_at_.clear();
}

}  // namespace simdriver
