// Steps of the comparison run that tests pin.
#pragma once

#include <cstddef>

#include "service/compare/comparison_types.h"

namespace veltrane::service {

// Threads for `items` pairs (or filter items) of one comparison: one when parallel refinement
// is off, set to one thread or there is at most one item; else the machine's cores with the
// configured concurrency as the floor, never more than the items.
int pairWorkers(const RecallConfig& cfg, std::size_t items, unsigned cores);

}  // namespace veltrane::service
