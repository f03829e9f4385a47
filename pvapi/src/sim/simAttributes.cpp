/*
 * Stores camera attributes by name in a map, each with its kind, its value and, where given, its
 * limits. Adding a name that exists replaces the entry, find() gives access to the entry itself,
 * and the typed reads and stores go through find() and check the kind first. No limit is enforced
 * here: code that takes values from the host must check them before it stores them.
 */
#include "simAttributes.h"

#include <utility>

namespace pvsim {

void AttributeTable::addUint(const std::string &name, uint32_t value, uint32_t min, uint32_t max, bool writable,
                             uint32_t increment)
{
    Attribute a;
    a.kind = AttrKind::Uint32;
    a.u = value;
    a.umin = min;
    a.umax = max;
    // An increment of 0 would make the remainder in SimCamera::storeUint a division by zero, so it
    // is kept as 1.
    a.uinc = increment ? increment : 1;
    a.hostWritable = writable;
    attrs_[name] = std::move(a);
}

void AttributeTable::addFloat(const std::string &name, float value, float min, float max, bool writable)
{
    Attribute a;
    a.kind = AttrKind::Float32;
    a.f = value;
    a.fmin = min;
    a.fmax = max;
    a.hostWritable = writable;
    attrs_[name] = std::move(a);
}

void AttributeTable::addEnum(const std::string &name, const std::string &value,
                             std::vector<std::string> symbols, bool writable)
{
    Attribute a;
    a.kind = AttrKind::Enum;
    a.text = value;
    a.symbols = std::move(symbols);
    a.hostWritable = writable;
    attrs_[name] = std::move(a);
}

void AttributeTable::addString(const std::string &name, const std::string &value, bool writable, size_t maxLength)
{
    Attribute a;
    a.kind = AttrKind::String;
    a.text = value;
    a.hostWritable = writable;
    a.maxLength = maxLength;
    attrs_[name] = std::move(a);
}

void AttributeTable::addBoolean(const std::string &name, bool value, bool writable)
{
    Attribute a;
    a.kind = AttrKind::Boolean;
    a.b = value;
    a.hostWritable = writable;
    attrs_[name] = std::move(a);
}

void AttributeTable::addCommand(const std::string &name)
{
    Attribute a;
    a.kind = AttrKind::Command;
    a.hostWritable = true;
    attrs_[name] = std::move(a);
}

void AttributeTable::remove(const std::string &name) { attrs_.erase(name); }

// The pointer leads into the map and stays valid while other attributes are added or removed, but
// not once this one is removed or the table is replaced.
Attribute *AttributeTable::find(const std::string &name)
{
    auto it = attrs_.find(name);
    return it == attrs_.end() ? nullptr : &it->second;
}

const Attribute *AttributeTable::find(const std::string &name) const
{
    auto it = attrs_.find(name);
    return it == attrs_.end() ? nullptr : &it->second;
}

uint32_t AttributeTable::uintValue(const std::string &name) const
{
    const Attribute *a = find(name);
    return a && a->kind == AttrKind::Uint32 ? a->u : 0;
}

float AttributeTable::floatValue(const std::string &name) const
{
    const Attribute *a = find(name);
    return a && a->kind == AttrKind::Float32 ? a->f : 0.0f;
}

// Also reads String attributes, which is how the camera's description gets DeviceIPAddress.
std::string AttributeTable::enumValue(const std::string &name) const
{
    const Attribute *a = find(name);
    return a && (a->kind == AttrKind::Enum || a->kind == AttrKind::String) ? a->text : std::string();
}

// An absent attribute or one of another kind is left alone without an error, so callers need not
// know which attributes the missing= option removed.
void AttributeTable::setUint(const std::string &name, uint32_t value)
{
    Attribute *a = find(name);
    if (a && a->kind == AttrKind::Uint32)
        a->u = value;
}

void AttributeTable::setFloat(const std::string &name, float value)
{
    Attribute *a = find(name);
    if (a && a->kind == AttrKind::Float32)
        a->f = value;
}

bool isSymbolOf(const Attribute &attr, const std::string &symbol)
{
    for (const auto &s : attr.symbols)
        if (s == symbol)
            return true;
    return false;
}

} // namespace pvsim
