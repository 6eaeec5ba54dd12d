#include "common/error.h"

#include <cerrno>
#include <cstring>

namespace veltrane::common {

Error::Error(std::string message, ErrorCode code) : message_(std::move(message)), code_(code) {}

Error Error::Wrap(std::string_view prefix, const Error& cause, ErrorCode code) {
  Error e(std::string(prefix) + ": " + cause.message(), code);
  e.cause_ = std::make_shared<const Error>(cause);
  return e;
}

bool Error::Is(ErrorCode code) const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->code_ == code) return true;
  }
  return false;
}

std::string ErrnoText(int errnum) {
  char buf[256];
  // GNU strerror_r returns the text, which may not live in buf.
  std::string text = strerror_r(errnum, buf, sizeof buf);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

Error OsError(std::string_view op, std::string_view path, int errnum) {
  ErrorCode code = ErrorCode::kUnknown;
  switch (errnum) {
    case ENOENT: code = ErrorCode::kNotFound; break;
    case EACCES:
    case EPERM: code = ErrorCode::kPermissionDenied; break;
    case EEXIST: code = ErrorCode::kAlreadyExists; break;
    default: break;
  }
  std::string msg(op);
  if (!path.empty()) {
    msg += ' ';
    msg += path;
  }
  msg += ": ";
  // A full disk is said in the user's words first, whatever the call that met it.
  if (errnum == ENOSPC || errnum == EDQUOT) msg += "磁盘空间不足 (";
  msg += ErrnoText(errnum);
  if (errnum == ENOSPC || errnum == EDQUOT) msg += ")";
  return Error(std::move(msg), code);
}

}  // namespace veltrane::common
