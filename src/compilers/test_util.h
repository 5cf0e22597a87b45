// Helpers shared by the compilers' tests.
#ifndef QUILLET_SRC_COMPILERS_TEST_UTIL_H_
#define QUILLET_SRC_COMPILERS_TEST_UTIL_H_

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "src/base/log.h"
#include "testing/temp_dir.h"

namespace quillet::compilers {

// A structured logger whose entries can be read back.
class CapturedLog {
 public:
  CapturedLog() : file_(std::tmpfile()), logger_(file_) {}
  ~CapturedLog() { std::fclose(file_); }
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  const base::Logger& logger() const { return logger_; }

  // Everything logged so far.
  std::string Text() const {
    std::fflush(file_);
    std::string text;
    std::rewind(file_);
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, file_)) > 0;) text.append(buf, n);
    std::fseek(file_, 0, SEEK_END);
    return text;
  }

 private:
  std::FILE* file_;
  base::Logger logger_;
};

// Writes an executable shell script into the temporary folder.
inline std::string WriteScript(const testing::TempDir& dir, std::string_view rel,
                               std::string_view body) {
  std::string path = dir.WriteFile(rel, "#!/bin/sh\n" + std::string(body));
  ::chmod(path.c_str(), 0755);
  return path;
}

}  // namespace quillet::compilers

#endif  // QUILLET_SRC_COMPILERS_TEST_UTIL_H_
