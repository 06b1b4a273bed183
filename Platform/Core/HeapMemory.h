#pragma once

namespace qm {

// The process's heap as the C library keeps it.
struct HeapMemory {
    // Gives the system back the pages that freed memory holds. The C library keeps them resident
    // after a burst of work (a library scan's parsing, spread over its threads' arenas) otherwise.
    // Takes each arena's lock in turn while it works, so it belongs off the main thread.
    static void releaseFreed();
};

}
