// The library's version, given by the build from the one place it is written (the top-level
// CMakeLists.txt), so the library, the tool and the Python package cannot disagree.
#include "engine/engine.h"

const char *gm_version(void) {
    return GRAMMASK_LIBRARY_VERSION;
}
