#pragma once

#include <string>
#include <vector>

#include "tests/support/Process.h"

namespace quill::test {

// Runs the quillsms-cli that this build made.
inline ProcessResult runCli(std::vector<std::string> args, const std::string& input = {}) {
    args.insert(args.begin(), QUILLSMS_CLI);
    return runProgram(args, input);
}

}  // namespace quill::test
