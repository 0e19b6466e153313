#include <QtQml/qqmlextensionplugin.h>

// The signed-in home is the messenger, with the call banners over it: executables that load
// the application root bring those modules in through this file.
Q_IMPORT_QML_PLUGIN(Tavelin_LiveMessengerPlugin)
Q_IMPORT_QML_PLUGIN(Tavelin_LiveCallsPlugin)
