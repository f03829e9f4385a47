/* Export decoration for shared-library builds; static and ELF builds need none. */
#ifndef INC_shareLib_H
#define INC_shareLib_H

#define epicsShareFunc
#define epicsShareClass
#define epicsShareExtern extern
#define epicsShareDef
#define epicsShareAPI
#define epicsStdCall

#endif
