#pragma once
// The commands name lines and fields as the calibration layout does.

#include "layout.h"

namespace dravolt {
using namespace calibration::layout;
} // namespace dravolt
