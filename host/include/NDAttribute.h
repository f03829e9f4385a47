/* NDAttribute: a named, typed value attached to an NDArray or a driver. */
#ifndef INC_NDAttribute_H
#define INC_NDAttribute_H

#include <stddef.h>
#include <stdio.h>

#include <string>

#include "epicsTypes.h"

/* The numeric values equal those of NDDataType_t. */
typedef enum {
    NDAttrInt8,
    NDAttrUInt8,
    NDAttrInt16,
    NDAttrUInt16,
    NDAttrInt32,
    NDAttrUInt32,
    NDAttrInt64,
    NDAttrUInt64,
    NDAttrFloat32,
    NDAttrFloat64,
    NDAttrString,
    NDAttrUndefined
} NDAttrDataType_t;

typedef enum {
    NDAttrSourceDriver,
    NDAttrSourceParam,
    NDAttrSourceEPICSPV,
    NDAttrSourceFunct,
    NDAttrSourceConst,
    NDAttrSourceUndefined
} NDAttrSource_t;

typedef union {
    epicsInt8 i8;
    epicsUInt8 ui8;
    epicsInt16 i16;
    epicsUInt16 ui16;
    epicsInt32 i32;
    epicsUInt32 ui32;
    epicsInt64 i64;
    epicsUInt64 ui64;
    epicsFloat32 f32;
    epicsFloat64 f64;
} NDAttrValue;

class NDAttribute {
public:
    /* pValue points at a value of dataType (a C string for NDAttrString); null leaves the
     * attribute undefined. */
    NDAttribute(const char *pName, const char *pDescription, NDAttrSource_t sourceType,
                const char *pSource, NDAttrDataType_t dataType, void *pValue);
    NDAttribute(const NDAttribute &attribute);
    NDAttribute &operator=(const NDAttribute &) = delete;
    virtual ~NDAttribute();

    virtual NDAttribute *copy(NDAttribute *pAttribute);

    virtual const char *getName();
    virtual const char *getDescription();
    virtual const char *getSource();
    virtual const char *getSourceInfo(NDAttrSource_t *pSourceType);
    virtual NDAttrDataType_t getDataType();
    /* For strings the size includes the terminating null. */
    virtual int getValueInfo(NDAttrDataType_t *pDataType, size_t *pDataSize);
    /* Converts numeric values to dataType; strings copy at most dataSize-1 characters and
     * terminate (dataSize 0: no limit). 0 on success, -1 when undefined or not convertible. */
    virtual int getValue(NDAttrDataType_t dataType, void *pValue, size_t dataSize = 0);
    virtual int getValue(std::string &value);
    /* Sets a value of the attribute's own type (a C string for NDAttrString). */
    virtual int setValue(const void *pValue);
    virtual int setValue(const std::string &value);
    /* Changes the type and the value together. */
    int setDataTypeAndValue(NDAttrDataType_t dataType, const void *pValue);
    virtual int updateValue();
    virtual int report(FILE *fp, int details);

private:
    std::string name_;
    std::string description_;
    std::string source_;
    NDAttrSource_t sourceType_;
    NDAttrDataType_t dataType_;
    NDAttrValue value_;
    std::string string_;
    bool defined_ = false;
};

#endif
