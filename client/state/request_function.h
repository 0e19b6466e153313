#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>

namespace tavelin {

using Json = nlohmann::ordered_json;

// AppState::request as a value: the encryption service and tests receive it this way.
// Returns the decoded JSON of a 2xx answer, or nothing when the answer had no (JSON) body;
// raises ApiFailure otherwise.
using RequestFunction = std::function<QCoro::Task<std::optional<Json>>(
    QString method, QString path, std::optional<Json> body, bool retry)>;

} // namespace tavelin
