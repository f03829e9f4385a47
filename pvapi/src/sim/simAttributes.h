// The named features of one simulated camera and the checks a camera makes
// on values written to them.
#ifndef PVSIM_SIM_ATTRIBUTES_H
#define PVSIM_SIM_ATTRIBUTES_H

#include "PvApi.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace pvsim {

enum class AttrKind { Uint32, Float32, Enum, String, Command, Boolean };

struct Attribute {
    AttrKind kind = AttrKind::Uint32;
    bool hostWritable = false;
    uint32_t u = 0;
    uint32_t umin = 0;
    uint32_t umax = UINT32_MAX;
    uint32_t uinc = 1;                // values are umin + k * uinc
    float f = 0.0f;
    float fmin = 0.0f;
    float fmax = 0.0f;
    std::string text;                 // enum symbol or string value
    std::vector<std::string> symbols; // enum only
    bool b = false;                   // boolean only
    size_t maxLength = 0;             // string only; 0: any length
};

class AttributeTable {
public:
    void addUint(const std::string &name, uint32_t value, uint32_t min, uint32_t max, bool writable,
                 uint32_t increment = 1);
    void addFloat(const std::string &name, float value, float min, float max, bool writable);
    void addEnum(const std::string &name, const std::string &value, std::vector<std::string> symbols,
                 bool writable);
    void addString(const std::string &name, const std::string &value, bool writable = false,
                   size_t maxLength = 0);
    void addBoolean(const std::string &name, bool value, bool writable);
    void addCommand(const std::string &name);
    void remove(const std::string &name);

    Attribute *find(const std::string &name);
    const Attribute *find(const std::string &name) const;
    bool has(const std::string &name) const { return find(name) != nullptr; }
    // Every attribute, by name.
    const std::map<std::string, Attribute> &all() const { return attrs_; }

    // Convenience reads for attributes the camera itself always has; 0 or
    // empty when absent.
    uint32_t uintValue(const std::string &name) const;
    float floatValue(const std::string &name) const;
    std::string enumValue(const std::string &name) const;
    // Direct stores that bypass the host's checks (the camera's own changes).
    void setUint(const std::string &name, uint32_t value);
    void setFloat(const std::string &name, float value);

private:
    std::map<std::string, Attribute> attrs_;
};

bool isSymbolOf(const Attribute &attr, const std::string &symbol);

// The host-side stream tuning attributes and diagnosis, stored only.
void addStreamTuningAttributes(AttributeTable &t);

} // namespace pvsim

#endif
