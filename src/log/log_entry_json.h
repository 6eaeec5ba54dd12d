// The JSON form of a recorded entry, as the command line and the desktop hand it out.
#pragma once

#include <string>

#include "common/json_writer.h"
#include "log/logger.h"

namespace veltrane::log {

// {"timestamp":…,"level":…,"category":…,"message":…,"fields":{…}}; "fields" is left out when
// empty and each value is written as JSON of its kind (a duration as its nanoseconds).
void WriteLogEntryJson(common::JsonWriter& w, const LogEntry& entry);

// One field's value as JSON of its kind: text, number, boolean, a list of texts, or a duration
// as its nanoseconds.
void WriteFieldValue(common::JsonWriter& w, const FieldValue& value);

}  // namespace veltrane::log
