#include "ui/app/fonts.h"

#include <QFontDatabase>
#include <QString>

namespace tavelin {

void registerFonts()
{
    static const bool done = [] {
        for (const char* face : {"Regular", "Medium", "SemiBold", "Bold"})
            QFontDatabase::addApplicationFont(QStringLiteral(":/qt/qml/Tavelin/Ui/assets/fonts/Geist-%1.ttf")
                                                  .arg(QString::fromLatin1(face)));
        return true;
    }();
    (void)done;
}

std::future<void> registerFontsInBackground()
{
    // The font database locks itself; every call of the class is thread-safe.
    return std::async(std::launch::async, &registerFonts);
}

} // namespace tavelin
