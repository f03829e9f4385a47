// Array subscriptions and last-array access for in-process consumers.
#include "NDArrayConsumer.h"

#include "asynNDArrayDriver.h"

namespace khost {

ArraySubscription::ArraySubscription(GenericPointerSubscriptionPtr inner) : inner_(std::move(inner)) {}

ArraySubscription::~ArraySubscription() = default;

std::unique_ptr<ArraySubscription> subscribeArrays(const char *portName, ArrayCallback cb)
{
    asynPortDriver *port = findAsynPortDriver(portName);
    int reason;
    if (!port || !cb || port->findParam(NDArrayDataString, &reason) != asynSuccess)
        return nullptr;
    // The consumer's own reference keeps the array whole even if the driver hands it on (or
    // releases it) while the consumer still works on it.
    auto inner = subscribeGenericPointer(port, reason, [cb](void *pointer, int) {
        NDArray *array = static_cast<NDArray *>(pointer);
        if (!array)
            return;
        if (array->reserve() != 0)
            return;
        cb(array);
        array->release();
    });
    if (!inner)
        return nullptr;
    return std::unique_ptr<ArraySubscription>(new ArraySubscription(std::move(inner)));
}

NDArray *reserveLastArray(const char *portName, int addr)
{
    asynNDArrayDriver *driver = dynamic_cast<asynNDArrayDriver *>(findAsynPortDriver(portName));
    if (!driver || addr < 0 || addr >= driver->maxAddr)
        return nullptr;
    driver->lock();
    NDArray *array = driver->pArrays[addr];
    if (array && array->reserve() != 0)
        array = nullptr;
    driver->unlock();
    return array;
}

} // namespace khost
