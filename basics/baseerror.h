#pragma once
// The one kind of error the core throws at its callers: what() is UTF-8 text for the user.

#include <stdexcept>
#include <string>

namespace basics {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace basics
