// A tool's output file (a summary, a list of runs) at a path the user names: a regular file,
// or nothing, is replaced whole or not at all; a character device, a FIFO or "-" (standard
// output) is written straight through; anything else is refused by name.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

namespace simdriver {

class OutputFile {
 public:
  // Opens `path` for writing; "-" is standard output. A regular file or a missing path gets
  // a temporary beside it (".<name>.partial-" and six random characters, made exclusively),
  // renamed onto it by commit; a new file has the mode 0666 less the umask, a replaced one
  // keeps its mode. Throws Error "cannot write <path>: <reason>", naming what is there when it
  // is neither (a directory, a symbolic link, a socket, a block device).
  explicit OutputFile(const std::string& path);
  // Uncommitted, the temporary is removed and the file left as it was.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  std::FILE* file() { return file_; }
  const std::string& path() const { return path_; }
  // The temporary's path, "" when written straight through.
  const std::string& temporary() const { return temp_; }

  // Stops with "cannot write <path>: it is the input file <input>" when the path names the
  // same file as one of `inputs` (missing ones are skipped).
  void refuse_inputs(const std::vector<std::string>& inputs) const;

  // Writes `text`, or stops with "cannot write <path>: <reason>".
  void write(const std::string& text);
  // Flushes what was written; throws as write does. Early writes find a full disk early.
  void flush();
  // Puts the file in place (renames the temporary onto the path, or flushes the stream).
  void commit();

 private:
  [[noreturn]] void fail(int error) const;

  std::string path_, temp_;
  std::FILE* file_ = nullptr;
  bool own_stream_ = false;
  bool have_target_ = false;
  struct stat target_ {};
};

}  // namespace simdriver
