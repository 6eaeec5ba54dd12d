// Inner loops of MinHash::Compute, one per instruction set; every one gives the same minima.
// Not part of the public face: tests include it to check each kernel against the others.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "algorithm/ngram_tokenizer.h"

namespace veltrane::algorithm::detail {

// mins[j] = min(mins[j], FNV-1a continued from states[j] over the text) for every text. Texts
// in any order; neighbours with a common prefix share its work, and repeats cost nothing.
using MinHashKernel = void (*)(std::span<const std::string_view> texts, const std::uint64_t* states,
                               std::uint64_t* mins, std::size_t k);

void MinHashKernelScalar(std::span<const std::string_view> texts, const std::uint64_t* states,
                         std::uint64_t* mins, std::size_t k);
// Null when the processor lacks the instructions.
MinHashKernel MinHashKernelAvx2();
MinHashKernel MinHashKernelAvx512();

// The token texts ordered by their first bytes, so that a kernel shares the most work.
std::vector<std::string_view> PrefixOrder(std::span<const Token> tokens);

// The fastest kernel this processor runs.
MinHashKernel BestMinHashKernel();

}  // namespace veltrane::algorithm::detail
