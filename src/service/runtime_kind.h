// The service layer's name for the face a process runs; storage takes the same value.
#pragma once

#include "common/runtime_kind.h"

namespace veltrane::service {

using common::RuntimeKind;

}  // namespace veltrane::service
