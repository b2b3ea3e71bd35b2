#pragma once

#include <stdexcept>
#include <string>

namespace quill {

// The one error class of the program. Its message is the text that ends up in the error log
// (behind the failing operation's label) or on the command line's standard error.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace quill
