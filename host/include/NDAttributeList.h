/* NDAttributeList: an ordered list of NDAttributes with unique names. */
#ifndef INC_NDAttributeList_H
#define INC_NDAttributeList_H

#include <stdio.h>

#include <memory>
#include <mutex>
#include <vector>

#include "NDAttribute.h"

/* Thread-safe; a pointer from find/next stays valid until that attribute is removed or the
 * list is cleared. */
class NDAttributeList {
public:
    NDAttributeList();
    NDAttributeList(const NDAttributeList &) = delete;
    NDAttributeList &operator=(const NDAttributeList &) = delete;
    virtual ~NDAttributeList();

    /* Takes ownership. An attribute of the same name is replaced in place (list order kept). */
    int add(NDAttribute *pAttribute);
    /* Adds, or replaces the description, type and value of the attribute of that name;
     * returns it. */
    NDAttribute *add(const char *pName, const char *pDescription, NDAttrDataType_t dataType,
                     void *pValue);
    NDAttribute *find(const char *pName);
    /* The attribute after pAttribute; the first when null; null at the end. */
    NDAttribute *next(NDAttribute *pAttribute);
    int count();
    /* 0 when removed, -1 when not found. */
    int remove(const char *pName);
    int clear();
    /* Adds (or replaces) every attribute of this list into pOut, in order. */
    int copy(NDAttributeList *pOut);
    int updateValues();
    int report(FILE *fp, int details);

private:
    std::recursive_mutex mutex_;
    std::vector<std::unique_ptr<NDAttribute>> list_;
};

#endif
