#pragma once

#include <QByteArray>
#include <QString>

namespace tavelin {

// Overwrites a secret's characters and empties the value, as SecretKey does for raw keys.
//
// Qt's strings share their buffer between copies, and writing through data() would first
// detach, wiping a fresh copy and leaving the original in memory. So the buffer is wiped only
// when this value is its sole holder; a value still shared is merely let go, and the holder
// that lets go last wipes it. Every holder of a secret therefore wipes its copy when done.
// The emptied value keeps its (now zeroed) allocation until it is destroyed or reused.
void wipeSecret(QByteArray& secret);
void wipeSecret(QString& secret);

} // namespace tavelin
