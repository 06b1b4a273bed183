#include "Platform/Core/HeapMemory.h"

#include <malloc.h>

namespace qm {

void HeapMemory::releaseFreed()
{
    ::malloc_trim(0);
}

}
