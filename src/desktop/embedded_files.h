// The interface's files compiled into the executable (the table is generated at build time
// from the built front end, or from the placeholder page when there is none).
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace veltrane::desktop {

struct EmbeddedFile {
  std::string_view path;  // "/index.html", "/assets/index.js"
  std::string_view mime;
  const unsigned char* data;
  std::size_t size;
};

std::span<const EmbeddedFile> EmbeddedFiles();

}  // namespace veltrane::desktop
