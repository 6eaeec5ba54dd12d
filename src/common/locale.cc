/*
 * Switches the character class to UTF-8, asking the C library after each attempt which encoding
 * really took effect.
 */
#include "common/locale.h"

#include <langinfo.h>

#include <clocale>
#include <cstring>

namespace veltrane::common {
namespace {

bool IsUtf8Codeset() {
  const char* codeset = ::nl_langinfo(CODESET);
  return codeset != nullptr &&
         (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

}  // namespace

bool UseUtf8Locale() {
  if (std::setlocale(LC_CTYPE, "") != nullptr && IsUtf8Codeset()) return true;
  if (std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr && IsUtf8Codeset()) return true;
  // On failure, the locale set last stays in force.
  return false;
}

}  // namespace veltrane::common
