/* The IOC shell: command registration and script/console interpretation. */
#ifndef INC_iocsh_H
#define INC_iocsh_H

typedef enum {
    iocshArgInt = 0,
    iocshArgDouble = 1,
    iocshArgString = 2,
    iocshArgPdbbase = 3,
    iocshArgArgv = 4,
    iocshArgPersistentString = 5,
    iocshArgStringPath = 6
} iocshArgType;

typedef union iocshArgBuf {
    int ival;
    double dval;
    char *sval;
    void *vval;
    struct {
        int ac;
        char **av;
    } aval;
} iocshArgBuf;

typedef struct iocshArg {
    const char *name;
    iocshArgType type;
} iocshArg;

typedef struct iocshFuncDef {
    const char *name;
    int nargs;
    const iocshArg *const *arg;
    const char *usage; /* may be null */
} iocshFuncDef;

typedef void (*iocshCallFunc)(const iocshArgBuf *argBuf);

#ifdef __cplusplus
extern "C" {
#endif

/* The definition must outlive the shell; registering a name again replaces it. */
void iocshRegister(const iocshFuncDef *piocshFuncDef, iocshCallFunc func);
/* The registered definition of a command, or null. */
const iocshFuncDef *iocshFindCommand(const char *name);

/* Runs a script, or standard input when pathname is null. 0 when every command ran;
 * non-zero when the script could not be read or a line failed. */
int iocsh(const char *pathname);
/* Runs one line. */
int iocshCmd(const char *cmd);

/* Set once `exit` has run (it ends every script being read); cleared when an
 * outermost iocsh() starts. Lets a program skip its console after a script's exit. */
int iocshExitRequested(void);

#ifdef __cplusplus
}
#endif

#endif
