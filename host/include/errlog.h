/* Error log: messages to the IOC console's error stream. */
#ifndef INC_errlog_H
#define INC_errlog_H

#ifdef __cplusplus
extern "C" {
#endif

int errlogPrintf(const char *pformat, ...) __attribute__((format(printf, 1, 2)));
int errlogMessage(const char *message);
void errlogFlush(void);

#ifdef __cplusplus
}
#endif

#endif
