#pragma once

#include <QString>

#include <exception>
#include <string>

namespace tavelin {

// The one error that server operations raise. Its message is the text shown to the user;
// the text form of an ApiFailure is that message alone.
class ApiFailure : public std::exception {
public:
    explicit ApiFailure(QString message) : m_message(std::move(message)), m_utf8(m_message.toStdString()) {}

    const QString& message() const noexcept { return m_message; }
    const char* what() const noexcept override { return m_utf8.c_str(); }

private:
    QString m_message;
    std::string m_utf8;
};

// The service could not be reached at all: no HTTP answer came (connection refused, a name or
// TLS failure, a network error, the answer bound running out). Everything that did answer,
// refusals included, stays a plain ApiFailure: only this one lets a message leave another way.
class ServiceUnreachable : public ApiFailure {
public:
    using ApiFailure::ApiFailure;
};

} // namespace tavelin
