#include <QtQml/qqmlextensionplugin.h>

// The signed-in home is the messenger: executables that load the application root bring its
// module in through this file.
Q_IMPORT_QML_PLUGIN(Tavelin_LiveMessengerPlugin)
