// Linked with --wrap=calloc: a request for exactly kFailingSlotCount elements
// fails as if memory had run out, whatever the machine's overcommit policy.
#include <stddef.h>

#include "slotAllocationFailure.h"

extern "C" void *__real_calloc(size_t count, size_t size);

extern "C" void *__wrap_calloc(size_t count, size_t size)
{
    if (count == (size_t)kvtest::kFailingSlotCount)
        return nullptr;
    return __real_calloc(count, size);
}
