// Window tests cannot click a native file dialog, so under automation they may answer it ahead:
// with VELTRANE_AUTOMATION=1 and VELTRANE_DIALOG_ANSWERS naming a file, the next dialog takes
// its chosen paths from that file (one per line) instead of showing, and removes the file so
// that each answer serves one dialog. Without both variables the dialogs are the real ones.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace veltrane::desktop {

// The answer file, or none when the hook is off. `getenv` gives "" for an unset variable.
std::optional<std::filesystem::path> DialogAnswerFile(const std::function<std::string(const char*)>& getenv);

// Takes the prepared answer: its non-empty lines, the file removed. An absent file is a cancelled
// dialog (no paths), so a test that forgot its answer fails instead of waiting forever.
std::vector<std::string> TakeDialogAnswer(const std::filesystem::path& file);

}  // namespace veltrane::desktop
