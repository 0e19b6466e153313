#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace tavelin {

// Ordered, so that every record writes its keys in the order its wire form fixes, and
// integers stay apart from floats (some keys must be JSON integers).
using Json = nlohmann::ordered_json;

// Records keep text as QString, so whatever they encode is valid UTF-8. A Json value built
// elsewhere may still carry raw bytes, and a plain dump() throws on those; dumping through
// here replaces invalid sequences with U+FFFD instead, so writing a cache or a request body
// never fails because of one bad string.
inline std::string dumpJson(const Json& value)
{
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace tavelin
