#pragma once

#include <QByteArray>
#include <QString>

namespace tavelin::bench {

// Runs the application in this process until the first frame that shows the item named
// `pageName`; its secure-store keys are prefixed with `keyPrefix`.
int runApplicationChild(int argc, char* argv[], const QString& keyPrefix, const QByteArray& pageName);

} // namespace tavelin::bench
