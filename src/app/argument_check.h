// What is wrong with one argument of a bound call, in the words the page's refusal uses: a value
// of the wrong kind inside a record ("的字段「config.ngramSize」应为整数，收到数字") and a text
// holding half a UTF-16 pair, which no text can carry. The records' fields come from the records
// manifest; the kinds taken are the decoders' (common/json_decode.h), so nothing a decoder takes
// is refused here.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/json_decode.h"

namespace veltrane::app {

// The JSON kinds as the refusals name them: "文本", "数字", "对象", ….
std::string_view KindWord(const Json& v);

// Where a record argument holds a value that its field cannot take: "的字段「name」应为文本，收到数字",
// to follow the argument's name. None when every field it holds fits, or `record` is no record
// of the manifest.
std::optional<std::string> RecordFieldMismatch(const Json& value, std::string_view record);

// The place of a value inside a call's argument list: the argument and, inside it, the keys and
// list positions (from 0) down to the value.
struct ArgumentPlace {
  std::size_t argument = 0;
  std::vector<std::variant<std::string, std::size_t>> path;
};

// "的字段「filters」第 1 项的「pattern」" for a place inside an argument, "" for the argument itself.
std::string FieldWords(const ArgumentPlace& place);

// Where the call's JSON text holds a \u escape of half a UTF-16 pair; none when there is no
// such escape.
std::optional<ArgumentPlace> PlaceOfLoneSurrogate(std::string_view args_json);

}  // namespace veltrane::app
