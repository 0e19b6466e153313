#pragma once

#include "models/json.h"

#include <QString>

#include <string>

#include <optional>

namespace tavelin {

// One button of a bot's inline keyboard.
struct InlineBotButton {
    QString text;
    std::optional<QString> callbackData; // sent back to the bot when pressed
    std::optional<QString> url;          // a link to open

    static InlineBotButton fromJson(const Json& json);
    Json toJson() const;
    // The same JSON text as dumpJson(toJson()), appended without building a DOM.
    void appendJson(std::string& out) const;

    bool operator==(const InlineBotButton&) const = default;
};

} // namespace tavelin
