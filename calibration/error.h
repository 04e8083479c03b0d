#pragma once
// The one kind of error the core throws at its callers: what() is UTF-8 text for the user.

#include "baseerror.h"

namespace calibration {

using Error = basics::Error;

} // namespace calibration
