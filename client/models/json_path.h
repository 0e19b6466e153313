#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavelin {

// Where a decoder is inside the document, kept as a chain of stack frames so that building
// it costs nothing until an error message needs the text.
class JsonPath {
public:
    explicit constexpr JsonPath(std::string_view root) : m_key(root) {}

    JsonPath child(std::string_view key) const { return JsonPath(this, key, npos); }
    JsonPath element(std::size_t index) const { return JsonPath(this, {}, index); }

    std::string toString() const
    {
        std::string out = m_parent ? m_parent->toString() : std::string();
        if (m_index != npos) {
            out += '[';
            out += std::to_string(m_index);
            out += ']';
        } else {
            if (!out.empty())
                out += '.';
            out += m_key;
        }
        return out;
    }

private:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    JsonPath(const JsonPath* parent, std::string_view key, std::size_t index)
        : m_parent(parent), m_key(key), m_index(index)
    {
    }

    const JsonPath* m_parent = nullptr;
    std::string_view m_key;
    std::size_t m_index = npos;
};

} // namespace tavelin
