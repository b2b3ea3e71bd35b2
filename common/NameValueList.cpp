#include "common/NameValueList.h"

#include <utility>

namespace quill {

void NameValueList::Add(std::string name, std::string value) {
    first_.try_emplace(name, lines_.size());
    lines_.push_back({std::move(name), std::move(value)});
}

void NameValueList::SetValue(std::string_view name, std::string value) {
    if (auto i = IndexOfName(name)) {
        lines_[*i].value = std::move(value);
    } else {
        Add(std::string(name), std::move(value));
    }
}

std::optional<std::size_t> NameValueList::IndexOfName(std::string_view name) const {
    auto it = first_.find(name);
    if (it == first_.end()) return std::nullopt;
    return it->second;
}

std::string NameValueList::Value(std::string_view name) const {
    auto i = IndexOfName(name);
    return i ? lines_[*i].value : std::string();
}

std::string NameValueList::Text(std::size_t i) const {
    const Line& line = lines_.at(i);
    return line.name + "=" + line.value;
}

void NameValueList::Clear() noexcept {
    lines_.clear();
    first_.clear();
}

}  // namespace quill
