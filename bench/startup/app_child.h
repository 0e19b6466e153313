#pragma once

#include <QByteArray>
#include <QString>

namespace tavelin::bench {

// Runs the application in this process until the first frame that shows the item named
// `pageName` ("chatList" waits for its rows); its secure-store keys are prefixed with
// `keyPrefix`. With `restMs` above zero it then leaves the application alone for that long
// and reports its resident memory ("count rss-kb N") before it ends.
int runApplicationChild(int argc, char* argv[], const QString& keyPrefix, const QByteArray& pageName,
                        int restMs = 0);

} // namespace tavelin::bench
