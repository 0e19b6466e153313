#include "app/build_config.h"

#include <QtGlobal>

namespace tavelin {

namespace {
QString envOr(const char* name, const char* fallback)
{
    const QString value = qEnvironmentVariable(name);
    return value.isEmpty() ? QString::fromUtf8(fallback) : value;
}
} // namespace

BuildConfig BuildConfig::fromEnvironment()
{
    BuildConfig config;
    config.apiBaseUrl = QUrl(envOr("TAVELIN_API_BASE_URL", TAVELIN_DEFAULT_API_BASE_URL));
    config.updateUrl = QUrl(envOr("TAVELIN_UPDATE_URL", TAVELIN_DEFAULT_UPDATE_URL));
    config.extraCaFile = qEnvironmentVariable("TAVELIN_CA_FILE");
    config.version = QStringLiteral(TAVELIN_VERSION);
    config.localPushService = qEnvironmentVariable("TAVELIN_PUSH_SERVICE") == QLatin1String("local");
    return config;
}

} // namespace tavelin
