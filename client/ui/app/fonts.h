#pragma once

#include <future>

namespace tavelin {

// Adds the bundled "Geist" faces to the application's font database (once).
void registerFonts();

// registerFonts() on a worker thread, so that parsing the faces (and the font configuration's
// first load) overlaps the rest of the start. Wait on the result before the first text is laid
// out; the future also waits when it is dropped. Needs the QGuiApplication.
std::future<void> registerFontsInBackground();

} // namespace tavelin
