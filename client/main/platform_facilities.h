#pragma once

#include <memory>

namespace tavelin {

class SecureStore;

// Readies what the desktop build takes from the platform (secure store, preference store,
// standard directories). A facility that fails is left out and named in one console line;
// nothing else is ever written to the console.
struct PlatformFacilities {
    std::unique_ptr<SecureStore> secureStore;

    static PlatformFacilities registerAll();
};

} // namespace tavelin
