#pragma once

#include "models/json.h"

#include <QString>

#include <string>

#include <cstdint>

namespace tavelin {

// One emoji's counter on a message.
struct MessageReaction {
    QString emoji;
    std::int64_t count = 0;
    bool mine = false; // the current user reacted with this emoji

    static MessageReaction fromJson(const Json& json);
    Json toJson() const;
    // The same JSON text as dumpJson(toJson()), appended without building a DOM.
    void appendJson(std::string& out) const;

    bool operator==(const MessageReaction&) const = default;
};

} // namespace tavelin
