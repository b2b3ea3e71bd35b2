#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quill::cli {

// Wrong arguments: the program prints the command's usage and exits with 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One command of quillsms-cli. `run` gets the arguments behind the command's name and returns
// the exit code; it throws UsageError for wrong arguments and quill::Error for failures (exit 1).
struct Command {
    std::string_view name;
    std::string_view usage;    // the arguments, after "quillsms-cli <name>"
    std::string_view summary;  // one line for --help
    int (*run)(const std::vector<std::string>& args);
};

int runExtract(const std::vector<std::string>& args);
int runArchive(const std::vector<std::string>& args);
int runOpen(const std::vector<std::string>& args);
int runText(const std::vector<std::string>& args);
int runList(const std::vector<std::string>& args);
int runExport(const std::vector<std::string>& args);

// Prints a warning line on standard error: "quillsms-cli: warning: " + text.
void warn(const std::string& text);

}  // namespace quill::cli
