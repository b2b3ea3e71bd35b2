#pragma once

#include <random>
#include <string>

namespace quill::bench {

// A sentence of a few dozen characters, now and then with non-ASCII text or a line break.
inline std::string messageText(std::mt19937& random) {
    static const char* const words[] = {"see",  "you",   "at",   "the",    "station", "tomorrow",
                                        "café", "lunch", "ok",   "thanks", "call",    "me",
                                        "🙂", "when",  "free", "Straße", "later",   "running"};
    std::uniform_int_distribution<int> length(2, 24), word(0, 17), odds(0, 49);
    std::string text;
    for (int i = length(random); i > 0; --i) {
        if (!text.empty()) text += odds(random) == 0 ? "\n" : " ";
        text += words[word(random)];
    }
    return text;
}

}  // namespace quill::bench
