#include "platform/LargeBuffers.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace pelquin {

void keepLargeBuffersMapped()
{
#if defined(__GLIBC__)
    // A fixed threshold also stops the C library from raising it.
    mallopt(M_MMAP_THRESHOLD, 8 * 1024 * 1024);
#endif
}

void giveFreedMemoryBack()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

} // namespace pelquin
