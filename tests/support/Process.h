#pragma once

#include <string>
#include <vector>

namespace quill::test {

struct ProcessResult {
    int exitCode = -1;  // 128 + signal number when the program was killed by a signal
    std::string out;
    std::string err;
};

// Runs a program (looked up on PATH unless the name holds a slash) with the arguments, feeds
// it `input` on standard input, waits for it to end, and returns its exit code and output.
ProcessResult runProgram(const std::vector<std::string>& argv, const std::string& input = {});

}  // namespace quill::test
