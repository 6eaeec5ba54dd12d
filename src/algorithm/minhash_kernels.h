// Inner loops of MinHash::Compute, one per instruction set; every one gives the same minima.
// Not part of the public face: tests include it to check each kernel against the others.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace veltrane::algorithm::detail {

// mins[j] = min(mins[j], FNV-1a continued from states[j] over the text) for every text.
using MinHashKernel = void (*)(std::span<const std::string_view> texts, const std::uint64_t* states,
                               std::uint64_t* mins, std::size_t k);

void MinHashKernelScalar(std::span<const std::string_view> texts, const std::uint64_t* states,
                         std::uint64_t* mins, std::size_t k);
// Null when the processor lacks the instructions.
MinHashKernel MinHashKernelAvx2();
MinHashKernel MinHashKernelAvx512();

// The fastest kernel this processor runs.
MinHashKernel BestMinHashKernel();
// True when the best kernel is a vector one, fast enough that removing repeated texts first
// costs more than it saves.
bool BestMinHashKernelIsVector();

}  // namespace veltrane::algorithm::detail
