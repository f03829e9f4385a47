/*
 * Turns option text, such as "sensor=Bayer bits=12 pattern=flat:100", into a CameraOptions.
 * parseCameraOptions splits the text into items, checks each value with the small number and
 * symbol parsers or with parsePattern, and at the end compares the pixel format with the sensor.
 * The parsers share one contract: they return true and write the result, or return false and leave
 * the result untouched. The option and pattern parsers also put a message in *error on failure, so
 * error must not be null.
 */
#include "simOptions.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace pvsim {

// Accepts plain decimal digits with a value from 0 to max. Leading zeros are allowed and still
// decimal, so "010" is 10, while "0x10" fails at the x.
bool parseUnsigned(const std::string &text, uint64_t max, uint64_t *out)
{
    // strtoull itself would skip leading blanks and take a sign, and it turns "-1" into the
    // largest unsigned value. Requiring a digit first keeps these out.
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])))
        return false;
    // strtoull sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would look like a failure.
    errno = 0;
    char *end = nullptr;
    unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    // The end pointer catches trailing characters, as in "12px", which would otherwise pass as 12.
    if (errno != 0 || *end != '\0' || v > max)
        return false;
    *out = v;
    return true;
}

namespace {

// Like parseUnsigned but with a sign allowed and both limits inclusive.
bool parseSigned(const std::string &text, long min, long max, long *out)
{
    // strtol gives 0 for an empty string with the end pointer on the terminator, which would pass
    // as a valid 0. Text such as "abc" needs no such test, since the end pointer then stays on the
    // a.
    if (text.empty())
        return false;
    errno = 0;
    char *end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < min || v > max)
        return false;
    *out = v;
    return true;
}

// Empty text is refused explicitly, because the loop alone would accept it.
bool isSymbolText(const std::string &s)
{
    if (s.empty())
        return false;
    for (char c : s)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_')
            return false;
    return true;
}

// Camera record strings must fit the 32-byte fields with their terminator.
constexpr size_t maxRecordText = 31;

} // namespace

std::string joinSymbols(const std::vector<std::string> &symbols)
{
    std::string list;
    for (const auto &s : symbols)
        list += (list.empty() ? "" : ", ") + s;
    return list;
}

// Looks only at the first four characters, with case, so "Mono" and any longer name starting with
// it count. Every other sensor name is treated as a colour sensor.
bool isMonoSensor(const std::string &sensorType) { return sensorType.compare(0, 4, "Mono") == 0; }

std::vector<std::string> pixelFormatsFor(const std::string &sensorType)
{
    if (isMonoSensor(sensorType))
        return {"Mono8", "Mono16"};
    return {"Mono8", "Mono16", "Bayer8", "Bayer16", "Rgb24", "Rgb48", "Bgr24"};
}

bool parsePattern(const std::string &text, Pattern *pattern, std::string *error)
{
    // Filled in here and copied out only at the end, so a bad value halfway through leaves the
    // caller's pattern whole.
    Pattern p;
    if (text == "ramp") {
        p.kind = Pattern::Ramp;
    } else if (text == "xy10") {
        p.kind = Pattern::Xy10;
    } else if (text == "scene") {
        p.kind = Pattern::Scene;
    } else if (text.compare(0, 5, "flat:") == 0) {
        std::vector<std::string> parts;
        std::stringstream ss(text.substr(5));
        std::string part;
        while (std::getline(ss, part, ','))
            parts.push_back(part);
        // getline yields no empty part after a final comma, so "flat:1,2,3," would look like three
        // good values; hence the test of the last character. Bare "flat:" gives no parts and fails
        // on the count, and the empty middle part of "flat:1,,3" fails in parseUnsigned.
        if (text.back() == ',' || (parts.size() != 1 && parts.size() != 3)) {
            *error = "pattern \"" + text + "\": flat takes one value or three (R,G,B)";
            return false;
        }
        for (size_t i = 0; i < parts.size(); i++) {
            uint64_t v;
            if (!parseUnsigned(parts[i], 65535, &v)) {
                *error = "pattern \"" + text + "\": values are 0 to 65535";
                return false;
            }
            p.value[i] = static_cast<uint32_t>(v);
        }
        if (parts.size() == 1) {
            p.kind = Pattern::Flat;
            // A single value is spread over all three, so "flat:100" stores 100, 100, 100.
            p.value[1] = p.value[2] = p.value[0];
        } else {
            p.kind = Pattern::FlatRgb;
        }
    } else {
        *error = "unknown pattern \"" + text + "\" (ramp, xy10, flat:V, flat:R,G,B or scene)";
        return false;
    }
    *pattern = p;
    return true;
}

bool parseCameraOptions(const char *text, CameraOptions *options, std::string *error)
{
    // Starts from the caller's values, so keys not mentioned keep them. All changes go to this
    // copy, and one bad item leaves *options as it was.
    CameraOptions o = *options;
    // Null text counts as empty. Items are split at white space, so no value can contain a blank.
    std::stringstream ss(text ? text : "");
    std::string item;
    while (ss >> item) {
        // Splits at the first equals sign; later ones belong to the value. An empty key is refused
        // here, while an empty value is left to each key to judge.
        size_t eq = item.find('=');
        if (eq == std::string::npos || eq == 0) {
            *error = "option \"" + item + "\" is not key=value";
            return false;
        }
        std::string key = item.substr(0, eq);
        std::string value = item.substr(eq + 1);
        // A key given again overrides the earlier value, so callers can
        // append to a default option string.
        uint64_t u = 0;
        long l = 0;
        // Always returns false, so a branch can set the message and leave in one statement.
        auto bad = [&](const char *what) {
            *error = "option " + key + "=" + value + ": " + what;
            return false;
        };
        if (key == "model" || key == "name" || key == "serial" || key == "firmware") {
            if (value.empty() || value.size() > maxRecordText)
                return bad("1 to 31 characters");
            if (key == "model") o.model = value;
            else if (key == "name") o.name = value;
            else if (key == "serial") o.serial = value;
            else o.firmware = value;
        } else if (key == "sensor") {
            if (!isSymbolText(value) || value.size() > maxRecordText)
                return bad("a symbol of 1 to 31 letters or digits, e.g. Mono or Bayer");
            o.sensor = value;
        } else if (key == "bits") {
            // parseUnsigned checks only the upper limit, so the lower one is tested here, as for
            // width, height and mtu.
            if (!parseUnsigned(value, maxSensorBits, &u) || u < minSensorBits)
                return bad("8 to 16");
            o.bits = static_cast<uint32_t>(u);
        } else if (key == "width" || key == "height") {
            if (!parseUnsigned(value, maxSensorSize, &u) || u < 1)
                return bad("1 to 8192");
            (key == "width" ? o.width : o.height) = static_cast<uint32_t>(u);
        } else if (key == "tsfreq") {
            if (!parseUnsigned(value, UINT32_MAX, &u))
                return bad("0 to 4294967295");
            o.tsfreq = static_cast<uint32_t>(u);
        } else if (key == "syncouts") {
            if (!parseSigned(value, 2, 3, &l))
                return bad("2 or 3");
            o.syncouts = static_cast<int>(l);
        } else if (key == "missing") {
            // A repeated key replaces the whole list rather than adding to it. Empty names are
            // dropped, so "A,,B" gives two names and "," alone is refused.
            o.missing.clear();
            std::stringstream names(value);
            std::string n;
            while (std::getline(names, n, ','))
                if (!n.empty())
                    o.missing.push_back(n);
            if (o.missing.empty())
                return bad("comma-separated attribute names");
        } else if (key == "busy") {
            if (!parseSigned(value, -1, 1000000000L, &l))
                return bad("-1 (always) or a count of reads from 0");
            o.busy = l;
        } else if (key == "format") {
            o.format = value; // checked against the sensor below
        } else if (key == "bayer") {
            if (!parseUnsigned(value, UINT32_MAX, &u))
                return bad("0 to 4294967295 (0 RGGB, 1 GBRG, 2 GRBG, 3 BGGR)");
            o.bayer = static_cast<uint32_t>(u);
        } else if (key == "pattern") {
            std::string perr;
            if (!parsePattern(value, &o.pattern, &perr)) {
                *error = "option " + perr;
                return false;
            }
        } else if (key == "plugged" || key == "fast" || key == "cutoff") {
            if (value != "0" && value != "1")
                return bad("0 or 1");
            (key == "plugged" ? o.plugged : key == "fast" ? o.fast : o.cutOff) = value == "1";
        } else if (key == "features") {
            if (value != "basic" && value != "full")
                return bad("basic (only the named attributes) or full");
            o.extraFeatures = value == "full";
        } else if (key == "mtu") {
            if (!parseUnsigned(value, 65535, &u) || u < 576)
                return bad("576 to 65535");
            o.mtu = static_cast<uint32_t>(u);
        } else {
            *error = "unknown option \"" + key +
                     "\" (model, name, serial, firmware, sensor, bits, width, height, tsfreq, syncouts, "
                     "missing, busy, format, bayer, pattern, plugged, fast, cutoff, mtu, features)";
            return false;
        }
    }
    // Checked after all items because sensor may follow format in the text, and either may come
    // from the caller's defaults. An empty format, which "format=" sets, skips the check.
    if (!o.format.empty()) {
        bool ok = false;
        for (const auto &f : pixelFormatsFor(o.sensor))
            ok = ok || f == o.format;
        if (!ok) {
            *error = "option format=" + o.format + ": a " + o.sensor + " sensor offers " +
                     joinSymbols(pixelFormatsFor(o.sensor));
            return false;
        }
    }
    *options = o;
    return true;
}

} // namespace pvsim
