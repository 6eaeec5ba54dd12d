// Kept only for files still including the old name; remove once they include value_format.h.
#pragma once

#include "common/value_format.h"
