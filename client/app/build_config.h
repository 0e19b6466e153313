#pragma once

#include <QString>
#include <QUrl>

namespace tavelin {

// Where the client finds the service. The build fixes the defaults; for development and tests
// TAVELIN_API_BASE_URL, TAVELIN_UPDATE_URL and TAVELIN_CA_FILE may override them.
struct BuildConfig {
    QUrl apiBaseUrl;    // for example https://127.0.0.1:8443/api/v1
    QUrl updateUrl;     // the update manifest
    QString extraCaFile; // one extra trusted CA certificate (PEM), empty for none
    QString version;

    static BuildConfig fromEnvironment();
};

} // namespace tavelin
