#pragma once

#include <QString>
#include <QUrl>

namespace tavelin {

// Where the client finds the service. The build fixes the defaults; for development and tests
// TAVELIN_API_BASE_URL, TAVELIN_UPDATE_URL and TAVELIN_CA_FILE may override them, and
// TAVELIN_PUSH_SERVICE=local stands a push service of the process in for the platform's.
struct BuildConfig {
    QUrl apiBaseUrl;    // for example https://127.0.0.1:8443/api/v1
    QUrl updateUrl;     // the update manifest
    QString extraCaFile; // one extra trusted CA certificate (PEM), empty for none
    QString version;
    bool localPushService = false;

    static BuildConfig fromEnvironment();
};

} // namespace tavelin
