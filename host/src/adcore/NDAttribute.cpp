// NDAttribute: value storage and type conversion.
#include "NDAttribute.h"

#include <cstring>

namespace {

// The test relies on the enum declaring the value types as one run from NDAttrInt8 to
// NDAttrString. A type declared outside that run is refused by the constructor and by
// setDataTypeAndValue().
bool validType(NDAttrDataType_t t)
{
    return t >= NDAttrInt8 && t <= NDAttrString;
}

// Copies as many bytes as the type's member holds, so p must point to at least that many. memcpy
// sets no alignment demand on the caller's pointer. Types without a case, NDAttrString among them,
// leave v untouched.
void storeNumeric(NDAttrDataType_t type, const void *p, NDAttrValue *v)
{
    switch (type) {
    case NDAttrInt8: memcpy(&v->i8, p, sizeof v->i8); break;
    case NDAttrUInt8: memcpy(&v->ui8, p, sizeof v->ui8); break;
    case NDAttrInt16: memcpy(&v->i16, p, sizeof v->i16); break;
    case NDAttrUInt16: memcpy(&v->ui16, p, sizeof v->ui16); break;
    case NDAttrInt32: memcpy(&v->i32, p, sizeof v->i32); break;
    case NDAttrUInt32: memcpy(&v->ui32, p, sizeof v->ui32); break;
    case NDAttrInt64: memcpy(&v->i64, p, sizeof v->i64); break;
    case NDAttrUInt64: memcpy(&v->ui64, p, sizeof v->ui64); break;
    case NDAttrFloat32: memcpy(&v->f32, p, sizeof v->f32); break;
    case NDAttrFloat64: memcpy(&v->f64, p, sizeof v->f64); break;
    default: break;
    }
}

// The type selects which member of v is read, so it must be the type the value was stored with.
// The cast then follows C++ rules: a stored Float64 of 2.7 read as epicsInt32 gives 2, and an
// Int32 of -1 read as epicsUInt8 gives 255. A type that is not numeric yields T(), which is 0.
template <typename T>
T convert(NDAttrDataType_t type, const NDAttrValue &v)
{
    switch (type) {
    case NDAttrInt8: return static_cast<T>(v.i8);
    case NDAttrUInt8: return static_cast<T>(v.ui8);
    case NDAttrInt16: return static_cast<T>(v.i16);
    case NDAttrUInt16: return static_cast<T>(v.ui16);
    case NDAttrInt32: return static_cast<T>(v.i32);
    case NDAttrUInt32: return static_cast<T>(v.ui32);
    case NDAttrInt64: return static_cast<T>(v.i64);
    case NDAttrUInt64: return static_cast<T>(v.ui64);
    case NDAttrFloat32: return static_cast<T>(v.f32);
    case NDAttrFloat64: return static_cast<T>(v.f64);
    default: return T();
    }
}

// T alone decides how many bytes are written, so getValue() picks it from the type the caller
// asked for, not from the stored one.
template <typename T>
void put(void *p, T value)
{
    memcpy(p, &value, sizeof value);
}

} // namespace

// Null texts become empty strings, because constructing a std::string from a null pointer is
// undefined. The type starts as NDAttrUndefined and stays so if dataType is not a valid one.
NDAttribute::NDAttribute(const char *pName, const char *pDescription, NDAttrSource_t sourceType,
                         const char *pSource, NDAttrDataType_t dataType, void *pValue)
    : name_(pName ? pName : ""), description_(pDescription ? pDescription : ""), source_(pSource ? pSource : ""),
      sourceType_(sourceType), dataType_(NDAttrUndefined), value_()
{
    if (!validType(dataType))
        return;
    // Recorded even when no value comes with it, so that a later setValue(const void *) knows how
    // to read its argument.
    dataType_ = dataType;
    if (pValue)
        setDataTypeAndValue(dataType, pValue);
}

// Lists each member by hand, as copy() does; a member added to the class has to be added in both
// places or copies will lack it.
NDAttribute::NDAttribute(const NDAttribute &other)
    : name_(other.name_), description_(other.description_), source_(other.source_),
      sourceType_(other.sourceType_), dataType_(other.dataType_), value_(other.value_), string_(other.string_),
      defined_(other.defined_)
{
}

NDAttribute::~NDAttribute() = default;

// Without a target the result is a new object that the caller owns. With one, the target is
// overwritten in place and returned, so its address does not change; NDAttributeList relies on
// this to keep pointers it has handed out usable.
NDAttribute *NDAttribute::copy(NDAttribute *pAttribute)
{
    if (!pAttribute)
        return new NDAttribute(*this);
    pAttribute->name_ = name_;
    pAttribute->description_ = description_;
    pAttribute->source_ = source_;
    pAttribute->sourceType_ = sourceType_;
    pAttribute->dataType_ = dataType_;
    pAttribute->value_ = value_;
    pAttribute->string_ = string_;
    pAttribute->defined_ = defined_;
    return pAttribute;
}

// The text pointers returned here and by getSourceInfo() point into this object's strings. They
// must not be used after the attribute is deleted or overwritten through copy().
const char *NDAttribute::getName() { return name_.c_str(); }
const char *NDAttribute::getDescription() { return description_.c_str(); }
const char *NDAttribute::getSource() { return source_.c_str(); }

const char *NDAttribute::getSourceInfo(NDAttrSource_t *pSourceType)
{
    if (pSourceType)
        *pSourceType = sourceType_;
    return source_.c_str();
}

NDAttrDataType_t NDAttribute::getDataType() { return dataType_; }

// Both outputs are optional. The size follows from the type alone, so a typed attribute that has
// no value yet still reports its size, and an undefined type reports 0.
int NDAttribute::getValueInfo(NDAttrDataType_t *pDataType, size_t *pDataSize)
{
    if (pDataType)
        *pDataType = dataType_;
    if (pDataSize) {
        switch (dataType_) {
        case NDAttrInt8: case NDAttrUInt8: *pDataSize = 1; break;
        case NDAttrInt16: case NDAttrUInt16: *pDataSize = 2; break;
        case NDAttrInt32: case NDAttrUInt32: case NDAttrFloat32: *pDataSize = 4; break;
        case NDAttrInt64: case NDAttrUInt64: case NDAttrFloat64: *pDataSize = 8; break;
        // Counts the terminator, so the result is the buffer size getValue() needs for the full
        // text: "abc" reports 4.
        case NDAttrString: *pDataSize = string_.size() + 1; break;
        default: *pDataSize = 0; break;
        }
    }
    return 0;
}

// dataType is the type the caller wants, which may differ from the stored one as long as both are
// numeric. Strings and numbers are not converted into each other. dataSize matters only for
// strings; for a number the buffer must hold the requested type.
int NDAttribute::getValue(NDAttrDataType_t dataType, void *pValue, size_t dataSize)
{
    if (!pValue || !defined_ || dataType_ == NDAttrUndefined)
        return -1;
    if (dataType == NDAttrString) {
        if (dataType_ != NDAttrString)
            return -1;
        // One byte is kept for the terminator: "hello" with a dataSize of 3 gives n = 2 and the
        // caller receives "he". A dataSize of 0 sets no limit, so the buffer must then hold the
        // whole text plus its terminator.
        size_t n = string_.size();
        if (dataSize > 0 && n > dataSize - 1)
            n = dataSize - 1;
        memcpy(pValue, string_.data(), n);
        static_cast<char *>(pValue)[n] = '\0';
        return 0;
    }
    // Needed before the switch, since convert() would turn a stored string into a plausible 0
    // instead of an error.
    if (dataType_ == NDAttrString)
        return -1;
    switch (dataType) {
    case NDAttrInt8: put(pValue, convert<epicsInt8>(dataType_, value_)); break;
    case NDAttrUInt8: put(pValue, convert<epicsUInt8>(dataType_, value_)); break;
    case NDAttrInt16: put(pValue, convert<epicsInt16>(dataType_, value_)); break;
    case NDAttrUInt16: put(pValue, convert<epicsUInt16>(dataType_, value_)); break;
    case NDAttrInt32: put(pValue, convert<epicsInt32>(dataType_, value_)); break;
    case NDAttrUInt32: put(pValue, convert<epicsUInt32>(dataType_, value_)); break;
    case NDAttrInt64: put(pValue, convert<epicsInt64>(dataType_, value_)); break;
    case NDAttrUInt64: put(pValue, convert<epicsUInt64>(dataType_, value_)); break;
    case NDAttrFloat32: put(pValue, convert<epicsFloat32>(dataType_, value_)); break;
    case NDAttrFloat64: put(pValue, convert<epicsFloat64>(dataType_, value_)); break;
    default: return -1;
    }
    return 0;
}

// Gives the full text without a size limit. On failure the caller's string keeps its content.
int NDAttribute::getValue(std::string &value)
{
    if (!defined_ || dataType_ != NDAttrString)
        return -1;
    value = string_;
    return 0;
}

// Reads pValue as the type the attribute already has, so the caller must pass data of exactly that
// type.
int NDAttribute::setValue(const void *pValue)
{
    if (!pValue || dataType_ == NDAttrUndefined)
        return -1;
    return setDataTypeAndValue(dataType_, pValue);
}

// An attribute without a type becomes a string here; one with a numeric type refuses the text and
// keeps its number.
int NDAttribute::setValue(const std::string &value)
{
    if (dataType_ != NDAttrString && dataType_ != NDAttrUndefined)
        return -1;
    dataType_ = NDAttrString;
    string_ = value;
    defined_ = true;
    return 0;
}

int NDAttribute::setDataTypeAndValue(NDAttrDataType_t dataType, const void *pValue)
{
    // Checked before anything is changed, so a refused call leaves the old type and value in
    // place.
    if (!validType(dataType) || !pValue)
        return -1;
    dataType_ = dataType;
    // Both stores are emptied whichever one is filled next, so nothing of the former type stays
    // behind when a string becomes a number or the reverse.
    value_ = NDAttrValue();
    string_.clear();
    // For a string, pValue must point to NUL-terminated text, as no length is passed.
    if (dataType == NDAttrString)
        string_ = static_cast<const char *>(pValue);
    else
        storeNumeric(dataType, pValue, &value_);
    defined_ = true;
    return 0;
}

// The stored value is already the current one, so there is nothing to fetch.
// NDAttributeList::updateValues() calls this for each attribute.
int NDAttribute::updateValue() { return 0; }

int NDAttribute::report(FILE *fp, int details)
{
    if (!fp)
        fp = stdout;
    fprintf(fp, "  NDAttribute %s: description=\"%s\", source=\"%s\", ", name_.c_str(), description_.c_str(),
            source_.c_str());
    // A type without a value is also printed as undefined; value_ would otherwise show as a real
    // 0.
    if (!defined_ || dataType_ == NDAttrUndefined) {
        fprintf(fp, "undefined\n");
        return 0;
    }
    switch (dataType_) {
    case NDAttrString: fprintf(fp, "string \"%s\"\n", string_.c_str()); break;
    case NDAttrFloat32: case NDAttrFloat64: fprintf(fp, "value %g\n", convert<double>(dataType_, value_)); break;
    // Needs its own case because values above 9223372036854775807 do not fit long long: the
    // largest UInt64 would print as -1 through the default branch. The other integer types all
    // fit.
    case NDAttrUInt64: fprintf(fp, "value %llu\n", static_cast<unsigned long long>(value_.ui64)); break;
    default: fprintf(fp, "value %lld\n", convert<long long>(dataType_, value_)); break;
    }
    return 0;
}
