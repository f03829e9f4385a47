/* Binary events: a signal sets the event, a wait consumes it. */
#ifndef INC_epicsEvent_H
#define INC_epicsEvent_H

typedef struct epicsEventOSD *epicsEventId;

typedef enum { epicsEventEmpty, epicsEventFull } epicsEventInitialState;

typedef enum { epicsEventOK = 0, epicsEventWaitTimeout, epicsEventError } epicsEventStatus;

#define epicsEventWaitStatus epicsEventStatus
#define epicsEventWaitOK epicsEventOK
#define epicsEventWaitError epicsEventError

#ifdef __cplusplus
extern "C" {
#endif

epicsEventId epicsEventCreate(epicsEventInitialState initialState);
epicsEventId epicsEventMustCreate(epicsEventInitialState initialState);
void epicsEventDestroy(epicsEventId id);
epicsEventStatus epicsEventTrigger(epicsEventId id);
void epicsEventSignal(epicsEventId id);
void epicsEventMustTrigger(epicsEventId id);
epicsEventStatus epicsEventWait(epicsEventId id);
void epicsEventMustWait(epicsEventId id);
/* A negative or NaN timeout is 0: only an event already set is taken. */
epicsEventStatus epicsEventWaitWithTimeout(epicsEventId id, double timeout);
epicsEventStatus epicsEventTryWait(epicsEventId id);

#ifdef __cplusplus
}
#endif

#endif
