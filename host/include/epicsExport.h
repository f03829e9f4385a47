/* Symbols through which an IOC's start-up code reaches registrars named in .dbd files. */
#ifndef INC_epicsExport_H
#define INC_epicsExport_H

typedef void (*REGISTRAR)(void);

#ifdef __cplusplus
#define EPICS_EXPORT_LINKAGE extern "C"
#else
#define EPICS_EXPORT_LINKAGE
#endif

#define EPICS_EXPORT_PFUNC(func) pvar_func_##func
#define EPICS_EXPORT_POBJ(typ, obj) pvar_##typ##_##obj

/* Defines the global `REGISTRAR pvar_func_<func>` (C linkage) pointing at func; declared
 * first, so that the definition takes C linkage without an initialised extern.
 * Start-up code declares it as `extern "C" REGISTRAR pvar_func_<func>;`. */
#define epicsExportRegistrar(func) \
    EPICS_EXPORT_LINKAGE REGISTRAR EPICS_EXPORT_PFUNC(func); \
    REGISTRAR EPICS_EXPORT_PFUNC(func) = &func

/* Defines the global `typ *pvar_<typ>_<obj>` (C linkage) pointing at obj. */
#define epicsExportAddress(typ, obj) \
    EPICS_EXPORT_LINKAGE typ *EPICS_EXPORT_POBJ(typ, obj); \
    typ *EPICS_EXPORT_POBJ(typ, obj) = (typ *)&obj

#endif
