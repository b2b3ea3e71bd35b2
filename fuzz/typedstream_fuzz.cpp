// The decoder of archived message bodies on any bytes: it either finds the text of the first
// string object or gives up, and never reads outside the input, loops or recurses without end.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "store/TypedStream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (const auto text = quill::DecodeTypedStreamText(bytes)) {
        // A text found is a piece of the input.
        if (text->size() > size) __builtin_trap();
    }
    return 0;
}
