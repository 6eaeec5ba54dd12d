// Room for a result of tens of megabytes. Fresh pages are costly to fault in one by one, on a
// virtual machine most of all, so a large buffer is asked for in huge pages where the system
// gives them on request.
#pragma once

#include <cstddef>
#include <string>

#include "common/json_writer.h"

namespace veltrane::app {

// Reserves `bytes` more in `out`; a large buffer is advised to use huge pages.
void ReserveLarge(std::string& out, std::size_t bytes);
void ReserveLarge(common::JsonWriter& w, std::size_t bytes);

}  // namespace veltrane::app
