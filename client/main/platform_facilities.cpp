#include "main/platform_facilities.h"

#include "platform/secret_service_store.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>

#include <cstdio>

namespace tavelin {

namespace {

void report(const char* facility, const char* consequence)
{
    std::fprintf(stderr, "Tavelin: %s is unavailable; %s.\n", facility, consequence);
}

} // namespace

PlatformFacilities PlatformFacilities::registerAll()
{
    PlatformFacilities facilities;
    // Prints its own line when it falls back to memory.
    facilities.secureStore = openPlatformSecureStore();

    const QString appData = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (appData.isEmpty() || !QDir().mkpath(appData))
        report("the application data folder", "pictures and recordings cannot be kept");

    QSettings preferences;
    if (!preferences.isWritable() || preferences.status() != QSettings::NoError)
        report("the preference store", "settings changed now will not be kept");
    return facilities;
}

} // namespace tavelin
