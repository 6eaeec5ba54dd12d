// The printed forms of a comparison task's result shared by the check commands: the result
// object (keys in byte order) and the aligned result table.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "cli/json_value.h"
#include "common/json_writer.h"
#include "document/paragraph.h"
#include "service/compare/comparison_types.h"

namespace veltrane::cli {

JsonValue::Object convertCheckResultToMap(const service::CheckTaskResult& result);
// The result object with `extra`'s keys beside its own (its own win), written a pair at a
// time: the bytes of `convertCheckResultToMap` with `extra` merged, without the whole object
// in memory.
void WriteCheckResultObject(common::JsonWriter& w, const service::CheckTaskResult& result,
                            JsonValue::Object extra = {});
// The header lines and the table, ready for standard output.
std::string printCheckResultTable(const service::CheckTaskResult& result);
// "高", "中" or "低" for the pair's risk level.
std::string_view RiskWord(double similarity);

// Whole records with their field names as keys, in declaration order.
void WriteTextMatchBlock(common::JsonWriter& w, const check::TextMatchBlock& block);
void WriteTextMatchBlocks(common::JsonWriter& w, const std::vector<check::TextMatchBlock>& blocks);
void WriteParagraph(common::JsonWriter& w, const document::Paragraph& paragraph);

// "%.1f MB" above 1 MiB, "%d B" up to 1 KiB, else "%.1f KB".
std::string SizeText(std::int64_t size);

// One write per call under one lock, so lines from worker threads do not tear. Control
// characters and bidirectional overrides are escaped; line ends and tabs stand.
void PrintStderr(std::string_view text);

}  // namespace veltrane::cli
