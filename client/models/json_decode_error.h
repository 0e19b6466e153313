#pragma once

#include <stdexcept>
#include <string>

namespace tavelin {

// The one error every fromJson raises. The text names the key path and what was wrong
// ("chat.lastMessage.createdAt: expected an ISO-8601 string"); it never quotes the value,
// because values can be keys, nonces or tokens.
class JsonDecodeError : public std::runtime_error {
public:
    JsonDecodeError(std::string path, std::string problem)
        : std::runtime_error(path + ": " + problem), m_path(std::move(path)), m_problem(std::move(problem))
    {
    }

    const std::string& path() const noexcept { return m_path; }
    const std::string& problem() const noexcept { return m_problem; }

private:
    std::string m_path;
    std::string m_problem;
};

} // namespace tavelin
