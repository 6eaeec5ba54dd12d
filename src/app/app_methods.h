// Binds the methods of `App` into a registry under the names the page calls.
#pragma once

#include "app/app.h"
#include "app/method_registry.h"

namespace veltrane::app {

// Every bound method of the manifest; the registry's start-up and shut-down callbacks reach
// the App's.
void RegisterAppMethods(MethodRegistry& registry, App& app);

// The log viewer's limit: 0 or less is 100, above 1000 is 1000.
std::int64_t ClampLogLimit(std::int64_t limit);

}  // namespace veltrane::app
