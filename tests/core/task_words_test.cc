// The words of a task's status and type, as logs and answers write them.
#include <gtest/gtest.h>

#include "core/task.h"

namespace veltrane::core {
namespace {

// The table holds a word for each of six statuses and three types, and each pair is checked in
// both directions. The empty word is a real entry for kTaskTypeUnset, so an unset type also
// survives being written and read back.
TEST(TaskWordsTest, EachValueHasItsWordAndReadsBack) {
  const std::pair<TaskStatus, std::string_view> statuses[] = {
      {kStatusPending, "pending"},     {kStatusRunning, "running"}, {kStatusPaused, "paused"},
      {kStatusCompleted, "completed"}, {kStatusFailed, "failed"},   {kStatusCancelled, "cancelled"},
  };
  for (const auto& [status, word] : statuses) {
    EXPECT_EQ(ToString(status), word);
    EXPECT_EQ(ParseTaskStatus(word), status) << word;
  }
  const std::pair<TaskType, std::string_view> types[] = {
      {kTaskTypeUnset, ""}, {kTaskTypeParse, "parse"}, {kTaskTypeCheck, "check"}};
  for (const auto& [type, word] : types) {
    EXPECT_EQ(ToString(type), word);
    EXPECT_EQ(ParseTaskType(word), type) << word;
  }
}

// Matching is exact: case, spelling and a trailing space all count. The empty word stands only in
// the status list, because as a type it reads back as kTaskTypeUnset.
TEST(TaskWordsTest, ForeignWordsAreRefused) {
  for (std::string_view word : {"", "Pending", "done", "canceled", "running "}) {
    EXPECT_FALSE(ParseTaskStatus(word)) << word;
  }
  for (std::string_view word : {"Parse", "report", "check "}) EXPECT_FALSE(ParseTaskType(word)) << word;
}

}  // namespace
}  // namespace veltrane::core
