// Writes a fuzz input to a private temporary file, since the readers take paths.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

// Owns the file on disk: path() is good for readers only while the object lives, as the destructor
// deletes the file.
class FuzzFile {
 public:
  FuzzFile(const std::uint8_t* data, std::size_t size, const char* suffix) {
    path_ = std::string("/tmp/veltrane_fuzz_XXXXXX") + suffix;
    // mkstemps fills in the X's in place and needs the suffix length to find them, 5 for ".docx".
    int fd = ::mkstemps(path_.data(), static_cast<int>(std::char_traits<char>::length(suffix)));
    if (fd < 0) std::abort();
    std::size_t off = 0;
    // write may take fewer bytes than asked.
    while (off < size) {
      ssize_t n = ::write(fd, data + off, size - off);
      if (n <= 0) std::abort();
      off += static_cast<std::size_t>(n);
    }
    ::close(fd);
  }
  ~FuzzFile() { ::unlink(path_.c_str()); }
  FuzzFile(const FuzzFile&) = delete;
  FuzzFile& operator=(const FuzzFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};
