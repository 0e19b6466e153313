#pragma once

#include "platform/memory_secure_store.h"
#include "platform/secret_service_store.h"
#include "state/prefixed_secure_store.h"

#include <QUuid>

#include <memory>
#include <stdexcept>

namespace tavelin::testsupport {

// A corner of its own in the session keyring for one test. Outside scripts/test there may be
// no keyring and the flows then run in memory; under CI a missing keyring is a failure.
inline std::shared_ptr<PrefixedSecureStore> keyringCornerForTest()
{
    std::shared_ptr<SecureStore> keyring = SecretServiceStore::connect();
    if (!keyring) {
        if (qEnvironmentVariableIsSet("CI"))
            throw std::runtime_error("no Secret Service answered on the session bus");
        keyring = std::make_shared<MemorySecureStore>();
    }
    const QString corner = QStringLiteral("test.%1.").arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
    return std::make_shared<PrefixedSecureStore>(std::move(keyring), corner);
}

} // namespace tavelin::testsupport
