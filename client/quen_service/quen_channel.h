#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <stdexcept>

namespace tavelin {

class QuenChannelError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The native method channel "ru.tavelin/quen": the platform's nearby-device relay.
// Methods take maps of texts and answer with a value; a native failure raises QuenChannelError.
class QuenChannel {
public:
    static constexpr const char* name = "ru.tavelin/quen";

    virtual ~QuenChannel() = default;

    // Whether this device has a native relay at all.
    virtual bool available() const = 0;

    // "start" with {displayName}; completing without an error means started.
    virtual QCoro::Task<> start(QVariantMap arguments) = 0;

    // "send" with {packet: JSON text}; the answer is exactly true when the relay took it.
    virtual QCoro::Task<QVariant> send(QVariantMap arguments) = 0;
};

// Desktop systems have no native relay: packets wait in the outbox until they expire.
class UnavailableQuenChannel final : public QuenChannel {
public:
    bool available() const override { return false; }
    QCoro::Task<> start(QVariantMap arguments) override;
    QCoro::Task<QVariant> send(QVariantMap arguments) override;
};

} // namespace tavelin
