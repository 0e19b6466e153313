#pragma once

#include <QColor>
#include <QString>

namespace tavelin {

// Up to two initials: the first user-perceived character of each of the first two words,
// upper-cased; "?" when there is nothing to show.
QString avatarInitials(const QString& name);

// A palette colour chosen by the sum of the name's code points, so a name gets the same
// colour on every device.
QColor _avatarColor(const QString& name);

} // namespace tavelin
