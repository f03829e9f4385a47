/* In-process consumers of a port's arrays, as areaDetector plug-ins receive them. */
#ifndef INC_NDArrayConsumer_H
#define INC_NDArrayConsumer_H

#include <functional>
#include <memory>

#include "NDArray.h"
#include "khostParams.h"

namespace khost {

/* Runs on the thread that calls doCallbacksGenericPointer for NDArrayData (the driver's frame
 * thread), without the port lock, with a reference reserved for the duration of the call.
 * To keep the array longer, reserve() it and release() it later. */
using ArrayCallback = std::function<void(NDArray *)>;

class ArraySubscription {
public:
    explicit ArraySubscription(GenericPointerSubscriptionPtr inner);
    /* Unsubscribes and waits for a running callback to return (unless called from inside
     * that callback). */
    ~ArraySubscription();
    ArraySubscription(const ArraySubscription &) = delete;
    ArraySubscription &operator=(const ArraySubscription &) = delete;

private:
    GenericPointerSubscriptionPtr inner_;
};

/* Arrays of every address of the port. Null when there is no such port or it has no
 * "ARRAY_DATA" parameter. */
std::unique_ptr<ArraySubscription> subscribeArrays(const char *portName, ArrayCallback cb);

/* Takes the port lock, reserves pArrays[addr] (the port's last delivered array), releases the
 * lock and returns it; null when none, no such port or a bad addr. The caller releases it. */
NDArray *reserveLastArray(const char *portName, int addr = 0);

} // namespace khost

#endif
