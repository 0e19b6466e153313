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

// No answer came from the service at all (no network, a refused connection, a TLS failure, an
// answer cut off by its time bound), as opposed to an answer that refused the request: the
// same request may well succeed once the service can be reached again.
class ServiceUnreachable : public ApiFailure {
public:
    using ApiFailure::ApiFailure;
};

} // namespace tavelin
