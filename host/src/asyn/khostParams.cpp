// Parameter and generic-pointer subscriptions; published-value access.
#include "khostParams.h"

#include <algorithm>
#include <cstdio>

#include "asynPortDriver.h"
#include "portImpl.h"

namespace khost {

// An undefined value, and a type other than the three handled here, both come out as
// "(undefined)".
std::string formatParamValue(const ParamValue &value)
{
    if (!value.defined)
        return "(undefined)";
    char buf[64];
    switch (value.type) {
    case asynParamInt32:
        snprintf(buf, sizeof buf, "%d", value.ival);
        return buf;
    case asynParamFloat64:
        // Ten significant digits: one third prints as 0.3333333333, and doubles that differ only
        // beyond that look the same.
        snprintf(buf, sizeof buf, "%.10g", value.dval);
        return buf;
    case asynParamOctet:
        return "\"" + value.sval + "\"";
    default:
        return "(undefined)";
    }
}

// The handle a client owns. It shares ownership of the subscriber lists as well as of its own
// entry, so both still exist when the handle is dropped, even if the port has let go of them.
class ParamSubscription {
public:
    std::shared_ptr<PortImpl::Subscribers> port;
    std::shared_ptr<PortImpl::ParamSub> sub;
};

class GenericPointerSubscription {
public:
    std::shared_ptr<PortImpl::Subscribers> port;
    std::shared_ptr<PortImpl::PointerSub> sub;
};

class EnumSubscription {
public:
    std::shared_ptr<PortImpl::Subscribers> port;
    std::shared_ptr<PortImpl::EnumSub> sub;
};

namespace {

// Removal first, then the wait: once removed no new call starts; holding `running` waits for
// the one in progress (recursive, so a callback may drop its own subscription).
template <typename Sub>
void unsubscribe(PortImpl::Subscribers &port, std::vector<std::shared_ptr<Sub>> &list, const std::shared_ptr<Sub> &sub)
{
    {
        // The list lock must be released before waiting on `running`. A callback in progress may
        // itself drop another subscription, which needs this mutex, and the two threads would
        // deadlock.
        std::lock_guard<std::mutex> guard(port.mutex);
        list.erase(std::remove(list.begin(), list.end(), sub), list.end());
    }
    std::lock_guard<std::recursive_mutex> running(sub->running);
    // Other shared_ptr copies may keep the entry alive after its removal. The flag, changed while
    // `running` is held, marks it as dropped for them.
    sub->active = false;
}

} // namespace

void ParamSubscriptionDeleter::operator()(ParamSubscription *p) const
{
    if (!p)
        return;
    // unsubscribe works through references into *p, so the delete has to come after it.
    unsubscribe(*p->port, p->port->params, p->sub);
    delete p;
}

void GenericPointerSubscriptionDeleter::operator()(GenericPointerSubscription *p) const
{
    if (!p)
        return;
    unsubscribe(*p->port, p->port->pointers, p->sub);
    delete p;
}

void EnumSubscriptionDeleter::operator()(EnumSubscription *p) const
{
    if (!p)
        return;
    unsubscribe(*p->port, p->port->enums, p->sub);
    delete p;
}

// A null port or an empty callback gives a null handle. Otherwise the subscription lasts as long
// as the returned handle, and ignoring the result ends it at once.
ParamSubscriptionPtr subscribeParams(asynPortDriver *port, ParamCallback cb)
{
    if (!port || !cb)
        return nullptr;
    auto sub = std::make_shared<PortImpl::ParamSub>();
    sub->cb = std::move(cb);
    PortImpl *impl = port->portImpl();
    {
        std::lock_guard<std::mutex> guard(impl->subscribers->mutex);
        impl->subscribers->params.push_back(sub);
    }
    return ParamSubscriptionPtr(new ParamSubscription{impl->subscribers, sub});
}

ParamSubscriptionPtr subscribeParams(const char *portName, ParamCallback cb)
{
    return subscribeParams(findAsynPortDriver(portName), std::move(cb));
}

GenericPointerSubscriptionPtr subscribeGenericPointer(asynPortDriver *port, int reason, GenericPointerCallback cb)
{
    if (!port || !cb)
        return nullptr;
    auto sub = std::make_shared<PortImpl::PointerSub>();
    // Reason and callback are filled in before the entry joins the list, since other threads can
    // see it as soon as the lock is released.
    sub->reason = reason;
    sub->cb = std::move(cb);
    PortImpl *impl = port->portImpl();
    {
        std::lock_guard<std::mutex> guard(impl->subscribers->mutex);
        impl->subscribers->pointers.push_back(sub);
    }
    return GenericPointerSubscriptionPtr(new GenericPointerSubscription{impl->subscribers, sub});
}

EnumSubscriptionPtr subscribeEnum(asynPortDriver *port, int reason, EnumCallback cb)
{
    // The port is tested before its interrupt mask is read. A port whose mask lacks the enum bit
    // gives a null handle, just as a missing port does.
    if (!port || !cb || !(port->portImpl()->interruptMask & asynEnumMask))
        return nullptr;
    auto sub = std::make_shared<PortImpl::EnumSub>();
    sub->reason = reason;
    sub->cb = std::move(cb);
    PortImpl *impl = port->portImpl();
    {
        std::lock_guard<std::mutex> guard(impl->subscribers->mutex);
        impl->subscribers->enums.push_back(sub);
    }
    return EnumSubscriptionPtr(new EnumSubscription{impl->subscribers, sub});
}

asynStatus getPublishedParam(asynPortDriver *port, int index, int addr, ParamValue *value)
{
    if (!port)
        return asynError;
    // The table takes the address first and the index second, the reverse of this function. Both
    // are ints, so the compiler would not notice a mix-up.
    return port->portImpl()->params.getPublished(addr, index, value);
}

asynStatus getParamValue(asynPortDriver *port, int index, int addr, ParamValue *value)
{
    if (!port)
        return asynError;
    return port->portImpl()->params.get(addr, index, value);
}

} // namespace khost
