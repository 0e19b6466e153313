#pragma once

namespace tavelin {

// Adds the bundled "Geist" faces to the application's font database (once).
void registerFonts();

} // namespace tavelin
