/* featureDb's files: a feature list becomes a database template, an autosave
 * request file and a Phoebus screen, as text; then the three are written
 * beside each other. Everything that comes from the camera (names, entries,
 * descriptions, units) is cleaned and escaped here, so the files parse
 * whatever the camera says. */
#include "korvaneFeatureFiles.h"

#ifdef KORVANE_HAS_FEATURES

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>

using pvapi::FeatureInfo;
using pvapi::FeatureType;

namespace {

/* Field sizes of the records written: DESC 41, EGU 16, state strings 26 and
 * stringin/stringout values 40 bytes, each with its terminating NUL. */
const size_t descMax = 40, eguMax = 15, stateMax = 25, stringValueMax = 39;
// An mbbi or mbbo record has sixteen states. The table below turns a state's index into the
// two-letter start of its field names, so index 2 gives TWST and TWVL.
const size_t mbbStatesMax = 16;
/* Octet values of strings and long entry names, in characters. */
const size_t waveformChars = 256;

const char *const statePrefixes[mbbStatesMax] = {"ZR", "ON", "TW", "TH", "FR", "FV", "SX", "SV",
                                                 "EI", "NI", "TE", "EL", "TV", "TT", "FT", "FF"};

// The drvInfo string is appended straight after the closing parenthesis. PORT has no default and
// must be given when the template is loaded; ADDR and TIMEOUT may be left out. The defaults are
// repeated in the text of templateHeader.
const char *const link = "@asyn($(PORT),$(ADDR=0),$(TIMEOUT=1))";

/* ---- text -------------------------------------------------------------- */

/* Length of the UTF-8 sequence starting at s[i], or 0 when it is not one. */
size_t utf8Length(const std::string &s, size_t i)
{
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The top bits of the first byte give the length: 0xC3 shifted right by 5 is 6, so two bytes.
    // A continuation byte (10xxxxxx) matches no case and gives 0, as does a sequence that would
    // run past the end of the string.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
    if (n == 0 || i + n > s.size())
        return 0;
    for (size_t k = 1; k < n; k++)
        if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80)
            return 0;
    return n;
}

/* One line of valid UTF-8: control characters become blanks, runs of blanks
 * one, bytes that are not UTF-8 '?'; no blanks at either end, and no macro
 * ("$ (" for "$("). */
std::string cleanText(const std::string &s)
{
    std::string out;
    for (size_t i = 0; i < s.size();) {
        size_t n = utf8Length(s, i);
        unsigned char c = static_cast<unsigned char>(s[i]);
        // One bad byte is replaced and skipped at a time, so the scan picks up again at the next
        // valid character: "a", 0xFF, "b" becomes "a?b".
        if (n == 0) {
            out += '?';
            i++;
            continue;
        }
        if (n == 1 && (c < 0x20 || c == 0x7f)) {
            c = ' ';
        }
        // A blank is added only after a character that is not blank. This drops leading blanks and
        // folds runs in one test, control characters included, since they were turned into blanks
        // just above.
        if (n == 1 && c == ' ') {
            if (!out.empty() && out.back() != ' ')
                out += ' ';
        } else {
            out.append(s, i, n);
        }
        i += n;
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    /* Both dbLoadRecords and Phoebus expand $(...) and ${...}. */
    for (size_t i = out.find('$'); i != std::string::npos; i = out.find('$', i + 1))
        if (i + 1 < out.size() && (out[i + 1] == '(' || out[i + 1] == '{'))
            out.insert(i + 1, " ");
    // The blank put into a macro makes the text longer than it was, so a size limit has to be
    // applied after cleaning. descOf and kindFields therefore clean first and cut second.
    return out;
}

/* At most max bytes of clean text, never inside a character; at a word
 * boundary when one falls in the second half, without trailing separators. */
std::string cutText(const std::string &s, size_t max)
{
    if (s.size() <= max)
        return s;
    // s[end] is the first byte to be dropped. While it is a continuation byte the cut would split
    // a character, so it moves back: with max 40 and a two-byte character at 39 and 40, the cut
    // falls at 39.
    size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xc0) == 0x80)
        end--;
    // The search starts at the cut itself, so a word that ends exactly there is kept whole. With
    // max 40 a blank at 25 is used, but one at 12 is ignored, because cutting there would lose too
    // much, and the last word is broken instead.
    size_t space = s.rfind(' ', end);
    if (space != std::string::npos && space >= max / 2)
        end = space;
    std::string out = s.substr(0, end);
    // Takes off what the cut leaves dangling: "Exposure time (" becomes "Exposure time".
    while (!out.empty() && strchr(" ,;:-(/", out.back()))
        out.pop_back();
    return out;
}

/* Inside "..." of a database file. */
std::string dbQuote(const std::string &s)
{
    std::string out = "\"";
    for (char c : s) {
        // Quote and backslash are the two characters escaped here; a line break passes through
        // unchanged. Text that may hold one has to go through cleanText before it comes here.
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

/* A comment of a database or request file: one line, no macro can start. */
std::string commentText(const std::string &s)
{
    std::string out = cleanText(s);
    for (char &c : out)
        if (c == '$')
            c = '_';
    return out;
}

// Escapes the characters that XML reserves, quotes included, so the result fits both element text
// and attribute values. Working byte by byte is enough for UTF-8, because the bytes of longer
// sequences are all 0x80 or above. Control characters are left to cleanText.
std::string xmlText(const std::string &s)
{
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

/* The shortest text that reads back as the same double. */
std::string number(double v)
{
    char buf[40];
    // 17 significant digits are enough for any finite double, so the loop ends with an exact text
    // at the latest there. 0.1 is done with 15 digits and prints as 0.1, while a third needs 16.
    for (int digits = 15; digits <= 17; digits++) {
        snprintf(buf, sizeof buf, "%.*g", digits, v);
        if (strtod(buf, nullptr) == v)
            break;
    }
    return buf;
}

// Keeps integers out of the double overload, which could not hold every value above 2^53. The
// argument should be a long long: a plain long would be ambiguous between the two overloads, which
// is why featureComment casts.
std::string number(long long v) { return std::to_string(v); }

/* ---- record names ------------------------------------------------------ */

uint32_t fnv1a(const std::string &s)
{
    // The result becomes part of record names. Changing a constant here or the mixing in
    // hashedName would rename records that saved settings, screens and clients already refer to.
    // The multiplication relies on unsigned arithmetic wrapping at 32 bits.
    uint32_t h = 2166136261u;
    for (unsigned char c : s) {
        h ^= c;
        h *= 16777619u;
    }
    return h;
}

// True for names that can stand in a record name unchanged. An empty name is refused too.
bool plainName(const std::string &name)
{
    if (name.empty())
        return false;
    for (unsigned char c : name)
        if (!isalnum(c) && c != '_')
            return false;
    return true;
}

const std::string recordPrefix = "GC_", rbvSuffix = "_RBV";
const size_t baseMax = kvFeatureRecordNameMax - 4; // room for _RBV

// Builds prefix, readable part, "_" and six hex digits. Salt 0 hashes the name itself and a higher
// salt hashes "name#salt", so a collision can be retried with the same input giving the same
// result each time. The readable part stays the same whatever the salt.
std::string hashedName(const std::string &name, unsigned salt)
{
    std::string key = salt ? name + "#" + std::to_string(salt) : name;
    /* FNV-1a, then mixed so that names differing only at the end differ in
     * every digit. */
    uint32_t h = fnv1a(key);
    h ^= h >> 16;
    h *= 0x85ebca6bu;
    h ^= h >> 13;
    h *= 0xc2b2ae35u;
    h ^= h >> 16;
    char hex[12];
    // The low 24 bits, padded with zeros, give exactly six digits; cutMax below counts on that
    // fixed length.
    snprintf(hex, sizeof hex, "%06x", static_cast<unsigned>(h & 0xffffffu));
    // Leaves room for the prefix, the underscore and the digits, so the whole name is at most
    // baseMax long and the _RBV name still fits within kvFeatureRecordNameMax.
    const size_t cutMax = baseMax - recordPrefix.size() - 7; // "_" and six digits
    std::string cut;
    for (unsigned char c : name) {
        if (cut.size() == cutMax)
            break;
        // Replaces byte by byte, so a two-byte character becomes two underscores. "A-B" gives
        // GC_A_B_ and the digits, which stays apart from the plain GC_A_B of a feature named
        // "A_B".
        cut += (isalnum(c) || c == '_') ? static_cast<char>(c) : '_';
    }
    return recordPrefix + cut + "_" + hex;
}

} // namespace

// Returns one name for each input, at the same index. Earlier names win, so the result depends on
// the order of the list. A name that is too long or holds other characters goes straight to the
// hashed form.
std::vector<std::string> kvFeatureRecordNames(const std::vector<std::string> &featureNames)
{
    std::vector<std::string> out;
    std::set<std::string> taken; // every record name given so far, _RBV ones too
    for (const std::string &name : featureNames) {
        std::string base;
        bool plain = plainName(name) && recordPrefix.size() + name.size() <= baseMax;
        unsigned salt = 0;
        for (;;) {
            base = plain ? recordPrefix + name : hashedName(name, salt);
            // Both the name and its _RBV form must be free. After "Gain", a feature "Gain_RBV"
            // finds GC_Gain_RBV taken and is hashed; in the reverse order GC_Gain itself is free,
            // but its readback name is not, so "Gain" is hashed.
            if (!taken.count(base) && !taken.count(base + rbvSuffix))
                break;
            // The first clash gives up the plain form and tries salt 0; further clashes count the
            // salt up from there.
            if (plain)
                plain = false;
            else
                salt++;
        }
        // Both names are reserved even if the feature turns out to need just one record, because
        // access is not known here.
        taken.insert(base);
        taken.insert(base + rbvSuffix);
        out.push_back(base);
    }
    return out;
}

namespace {

/* ---- how each feature is served ------------------------------------------ */

KVFeatureRecordKind kindOf(const FeatureInfo &f)
{
    // Each type but Enumeration maps straight to one kind. Enumerations go on below, where the
    // number, length and content of their entries decide.
    switch (f.type) {
    case FeatureType::Integer: return KVFeatureRecordKind::Integer;
    case FeatureType::Float: return KVFeatureRecordKind::Float;
    case FeatureType::Boolean: return KVFeatureRecordKind::Boolean;
    case FeatureType::String: return KVFeatureRecordKind::String;
    case FeatureType::Command: return KVFeatureRecordKind::Command;
    case FeatureType::Enumeration: break;
    }
    /* The states of an mbbo hold the entries as they are, or the names go
     * over asynOctet: an entry is never cut. */
    size_t longest = 0;
    std::set<std::string> distinct;
    bool clean = true;
    for (const std::string &e : f.entries) {
        longest = std::max(longest, e.size());
        distinct.insert(e);
        // An entry that cleaning would alter, such as one with a tab or "$(", could not serve as a
        // state string with the camera's exact text, so it rules out the mbbo.
        clean = clean && cleanText(e) == e && !e.empty();
    }
    // 17 entries, one entry of 26 bytes, or two equal entries are each enough to fall back to
    // names.
    if (!f.entries.empty() && f.entries.size() <= mbbStatesMax && longest <= stateMax && clean &&
        distinct.size() == f.entries.size())
        return KVFeatureRecordKind::Enumeration;
    // The longest entry decides between a string record and a waveform: 39 bytes still fit a
    // stringout, 40 do not. An empty entry list has length 0 and becomes EntryName.
    return longest <= stringValueMax ? KVFeatureRecordKind::EntryName : KVFeatureRecordKind::LongEntry;
}

// summary() counts features under these words and prints those in its own order list. A word
// changed here has to be changed there too, or its features drop out of the printed counts.
std::string kindWord(KVFeatureRecordKind k)
{
    switch (k) {
    case KVFeatureRecordKind::Integer: return "integer";
    case KVFeatureRecordKind::Float: return "float";
    case KVFeatureRecordKind::Boolean: return "boolean";
    case KVFeatureRecordKind::Enumeration: return "enumeration";
    case KVFeatureRecordKind::EntryName: return "enumeration by entry name";
    case KVFeatureRecordKind::LongEntry: return "enumeration by entry name, long";
    case KVFeatureRecordKind::String: return "string";
    case KVFeatureRecordKind::Command: return "command";
    }
    return "";
}

std::string accessWord(unsigned access)
{
    bool r = access & pvapi::FeatureReadable, w = access & pvapi::FeatureWritable;
    return r && w ? "read/write" : r ? "read only" : w ? "write only" : "not available now";
}

// Uses the feature's name and not the record name, which may be shortened or hashed. The GCS_ form
// goes with the octet DTYP that commonFields gives the two by-name kinds.
std::string drvInfoOf(const KVFeatureRecords &r)
{
    bool byName = r.kind == KVFeatureRecordKind::EntryName || r.kind == KVFeatureRecordKind::LongEntry;
    return (byName ? "GCS_" : "GC_") + r.feature;
}

bool isWaveform(KVFeatureRecordKind k)
{
    return k == KVFeatureRecordKind::String || k == KVFeatureRecordKind::LongEntry;
}

// May return an empty string when the camera gives neither text; commonFields then leaves DESC
// out.
std::string descOf(const FeatureInfo &f)
{
    std::string d = cleanText(f.description);
    if (d.empty())
        d = cleanText(f.displayName);
    return cutText(d, descMax);
}

std::string labelOf(const FeatureInfo &f)
{
    std::string l = cleanText(f.displayName);
    return l.empty() ? cleanText(f.name) : l;
}

/* ---- the template ------------------------------------------------------- */

struct DbRecordText {
    // Collects one record; text() prints the fields in the order they were added, then the infos.
    // Values are quoted, but the record type and the field names are printed as they are, so they
    // must come from constants in this code.
    std::string type, name;
    std::vector<std::pair<std::string, std::string>> fields, infos;
    void field(const std::string &k, const std::string &v) { fields.emplace_back(k, v); }
    void info(const std::string &k, const std::string &v) { infos.emplace_back(k, v); }
    std::string text() const
    {
        std::string out = "record(" + type + ", " + dbQuote(name) + ")\n{\n";
        for (const auto &f : fields)
            out += "    field(" + f.first + ", " + dbQuote(f.second) + ")\n";
        for (const auto &i : infos)
            out += "    info(" + i.first + ", " + dbQuote(i.second) + ")\n";
        return out + "}\n";
    }
};

// lo and hi mean something only while given is true. clamped says that the camera's own range is
// wider than what the records offer.
struct IntRange {
    bool given = false;
    long long lo = 0, hi = 0;
    bool clamped = false;
};

/* The camera's integer range as the Int32 parameter reaches it. */
IntRange intRange(const FeatureInfo &f)
{
    IntRange r;
    // Both limits at zero are taken as no range at all; used as DRVL and DRVH they would hold the
    // setting at 0.
    if (f.intMinimum == 0 && f.intMaximum == 0)
        return r;
    if (f.intMinimum > f.intMaximum)
        return r;
    r.given = true;
    // A camera range of 0 to 4294967295 becomes 0 to 2147483647 with clamped set, and
    // featureComment then notes the full range in the template.
    r.lo = std::max<long long>(f.intMinimum, INT32_MIN);
    r.hi = std::min<long long>(f.intMaximum, INT32_MAX);
    r.clamped = r.lo != f.intMinimum || r.hi != f.intMaximum;
    // A range wholly outside 32 bits crosses over when clamped: 3000000000 to 4000000000 gives lo
    // 3000000000 and hi 2147483647. No limits are written then.
    if (r.lo > r.hi)
        r.given = false;
    return r;
}

/* A camera without limits often names the largest doubles instead. */
bool floatRangeGiven(const FeatureInfo &f)
{
    const double unlimited = 1e300;
    // A NaN limit makes these comparisons false, so it also counts as no range, as do equal or
    // reversed limits.
    return std::fabs(f.floatMinimum) < unlimited && std::fabs(f.floatMaximum) < unlimited &&
           f.floatMinimum < f.floatMaximum;
}

/* Enough decimals to tell the values of the range apart. */
int precisionOf(const FeatureInfo &f)
{
    if (!floatRangeGiven(f))
        return 3;
    // The larger magnitude of the two limits decides: 0 to 50000 gets one decimal, 0 to 500 two
    // and 0 to 10 three.
    double mag = std::max(std::fabs(f.floatMinimum), std::fabs(f.floatMaximum));
    if (mag >= 1e4)
        return 1;
    if (mag >= 100)
        return 2;
    if (mag >= 1 || mag == 0)
        return 3;
    // Below 1 each further leading zero adds a decimal. For 0 to 0.05, -log10 is about 1.3,
    // rounded up to 2, which gives 5 decimals. The count stops at 9.
    int p = 3 + static_cast<int>(std::ceil(-std::log10(mag)));
    return std::min(p, 9);
}

void commonFields(DbRecordText *r, const FeatureInfo &f, const KVFeatureRecords &fr, bool output)
{
    std::string desc = descOf(f);
    if (!desc.empty())
        r->field("DESC", desc);
    bool waveform = isWaveform(fr.kind);
    std::string dtyp;
    // The default covers Integer, Boolean, Enumeration and Command. For an enumeration the integer
    // is the position in the entry list, as kindFields sets it in the VL fields.
    switch (fr.kind) {
    case KVFeatureRecordKind::Float: dtyp = "asynFloat64"; break;
    case KVFeatureRecordKind::EntryName:
    case KVFeatureRecordKind::LongEntry:
    case KVFeatureRecordKind::String: dtyp = output ? "asynOctetWrite" : "asynOctetRead"; break;
    default: dtyp = "asynInt32";
    }
    r->field("DTYP", dtyp);
    /* A waveform has only INP, for writing as for reading. */
    r->field(output && !waveform ? "OUT" : "INP", link + drvInfoOf(fr));
    // A command is left out because processing it at start-up would run it on the camera. Other
    // outputs write their value then unless PINI is set to NO.
    if (output && fr.kind != KVFeatureRecordKind::Command)
        r->field("PINI", "$(PINI=YES)");
    // Readbacks are processed by the driver's callbacks and not by polling.
    if (!output)
        r->field("SCAN", "I/O Intr");
}

void kindFields(DbRecordText *r, const FeatureInfo &f, const KVFeatureRecords &fr, bool output)
{
    std::string unit = cutText(cleanText(f.unit), eguMax);
    switch (fr.kind) {
    case KVFeatureRecordKind::Integer: {
        IntRange range = intRange(f);
        if (range.given) {
            // DRVL and DRVH exist in longout and ao records but not in longin and ai. Written into
            // a readback they would stop the template from loading. LOPR and HOPR are valid in
            // both.
            if (output) {
                r->field("DRVL", number(range.lo));
                r->field("DRVH", number(range.hi));
            }
            r->field("LOPR", number(range.lo));
            r->field("HOPR", number(range.hi));
        }
        if (!unit.empty())
            r->field("EGU", unit);
        break;
    }
    case KVFeatureRecordKind::Float:
        r->field("PREC", std::to_string(precisionOf(f)));
        if (floatRangeGiven(f)) {
            if (output) {
                r->field("DRVL", number(f.floatMinimum));
                r->field("DRVH", number(f.floatMaximum));
            }
            r->field("LOPR", number(f.floatMinimum));
            r->field("HOPR", number(f.floatMaximum));
        }
        if (!unit.empty())
            r->field("EGU", unit);
        break;
    case KVFeatureRecordKind::Boolean:
        r->field("ZNAM", "Off");
        r->field("ONAM", "On");
        break;
    case KVFeatureRecordKind::Command:
        r->field("ZNAM", "Done");
        r->field("ONAM", "Run");
        break;
    case KVFeatureRecordKind::Enumeration:
        // kindOf lets at most sixteen entries through to this kind, which keeps i inside
        // statePrefixes. The value is the entry's index, so the order of f.entries must not be
        // changed on the way here.
        for (size_t i = 0; i < f.entries.size(); i++) {
            r->field(std::string(statePrefixes[i]) + "ST", f.entries[i]);
            r->field(std::string(statePrefixes[i]) + "VL", std::to_string(i));
        }
        break;
    case KVFeatureRecordKind::LongEntry:
    case KVFeatureRecordKind::String: {
        size_t longest = 0;
        for (const std::string &e : f.entries)
            longest = std::max(longest, e.size());
        r->field("FTVL", "CHAR");
        // At least 256 characters, or the longest entry plus its terminating NUL: an entry of 300
        // bytes gives NELM 301.
        r->field("NELM", std::to_string(std::max(waveformChars, longest + 1)));
        break;
    }
    case KVFeatureRecordKind::EntryName:
        break;
    }
}

// A waveform serves both directions; its DTYP from commonFields decides whether it reads or
// writes.
const char *recordType(KVFeatureRecordKind k, bool output)
{
    switch (k) {
    case KVFeatureRecordKind::Integer: return output ? "longout" : "longin";
    case KVFeatureRecordKind::Float: return output ? "ao" : "ai";
    case KVFeatureRecordKind::Boolean:
    case KVFeatureRecordKind::Command: return output ? "bo" : "bi";
    case KVFeatureRecordKind::Enumeration: return output ? "mbbo" : "mbbi";
    case KVFeatureRecordKind::EntryName: return output ? "stringout" : "stringin";
    case KVFeatureRecordKind::LongEntry:
    case KVFeatureRecordKind::String: return "waveform";
    }
    return "";
}

std::string featureComment(const FeatureInfo &f, const KVFeatureRecords &fr)
{
    // Camera text passes through commentText piece by piece, so a line break in a name or category
    // cannot end the comment and leave the rest to be parsed as database text.
    std::string c = "# " + commentText(f.name) + ": " + kindWord(fr.kind) + ", " + accessWord(f.access);
    if (!f.category.empty()) {
        std::string path;
        for (const std::string &p : f.category)
            path += (path.empty() ? "" : " / ") + commentText(p);
        c += ", in " + path;
    }
    c += "\n";
    if (!fr.drivenBy.empty())
        c += "#   written only through the driver's " + commentText(fr.drivenBy) + " (its own records)\n";
    if (fr.kind == KVFeatureRecordKind::Integer && intRange(f).clamped)
        c += "#   range " + number(static_cast<long long>(f.intMinimum)) + " to " +
             number(static_cast<long long>(f.intMaximum)) + ", of which the records reach the 32-bit part\n";
    if (fr.kind == KVFeatureRecordKind::EntryName || fr.kind == KVFeatureRecordKind::LongEntry) {
        std::string entries;
        for (const std::string &e : f.entries)
            entries += (entries.empty() ? "" : ", ") + commentText(e);
        c += "#   entries (written and read by name on " + commentText(drvInfoOf(fr)) + "): " + entries + "\n";
    }
    return c;
}

std::string templateRecords(const FeatureInfo &f, const KVFeatureRecords &fr)
{
    std::string out = featureComment(f, fr);
    for (bool output : {true, false}) {
        // The first pass writes the setting, the second the readback. A command that the driver
        // runs itself has neither, and just its comment appears in the template.
        if (output ? !fr.output : !fr.readback)
            continue;
        DbRecordText r;
        r.type = recordType(fr.kind, output);
        r.name = "$(P)$(R)" + fr.recordName + (output ? "" : rbvSuffix);
        commonFields(&r, f, fr, output);
        kindFields(&r, f, fr, output);
        // Makes the output record follow changes that reach the driver by another way. It is set
        // only where the feature can also be read.
        if (output && fr.readback)
            r.info("asyn:READBACK", "1");
        // The same condition as isSetting, so the autosave info in the template and the lines of
        // the request file name the same records.
        if (output && fr.kind != KVFeatureRecordKind::Command)
            r.info("autosaveFields", "VAL");
        out += r.text();
    }
    return out + "\n";
}

// The macro defaults told to the user here are written out a second time in link and in the PINI
// field of commonFields; keep them in step.
std::string templateHeader(const std::string &origin)
{
    return "# The camera's own features (" + commentText(origin) +
           "), written by featureDb: it writes this file\n"
           "# again from the camera, so edit a copy. Macros:\n"
           "#   P, R     record name prefix, e.g. P=13KV1:, R=cam1:\n"
           "#   PORT     the asyn port given to korvaneConfig\n"
           "#   ADDR     asyn address, default 0\n"
           "#   TIMEOUT  asyn timeout in seconds, default 1\n"
           "#   PINI     YES (default): the settings are written to the camera at start-up,\n"
           "#            so that the values autosave restores reach it; NO leaves the camera\n"
           "#            as it is\n"
           "# Each feature has $(P)$(R)GC_<feature> (writable ones) and $(P)$(R)GC_<feature>_RBV\n"
           "# (readable ones); a long name is shortened to a unique one ending in a hash, and\n"
           "# the link keeps the feature's full name. Enumerations whose entries do not fit\n"
           "# the 16 states of an mbbo are written and read by entry name (GCS_<feature>).\n"
           "# Commands have one record: writing 1 runs the command.\n\n";
}

/* ---- the request file --------------------------------------------------- */

bool isSetting(const KVFeatureRecords &fr) { return fr.output && fr.kind != KVFeatureRecordKind::Command; }

/* ---- the screen ------------------------------------------------------- */

const int rowHeight = 25, rowsPerColumn = 36, columnWidth = 620;
// Offsets within one row: the label takes 0 to 240, the input 250 to 420 and the readback 430 to
// 600. That leaves 20 pixels before the next column at 620, so a wider widget needs a larger
// columnWidth.
const int labelWidth = 240, inputX = 250, inputWidth = 170, readbackX = 430, readbackWidth = 170;
const int tabBar = 30;

std::string geometry(int x, int y, int w, int h)
{
    return "<x>" + std::to_string(x) + "</x><y>" + std::to_string(y) + "</y><width>" + std::to_string(w) +
           "</width><height>" + std::to_string(h) + "</height>";
}

// The macros stay as they are for Phoebus to expand; just the record name is escaped.
std::string pvName(const std::string &record) { return "<pv_name>$(P)$(R)" + xmlText(record) + "</pv_name>"; }

const std::string readBackground =
    "<background_color><color name=\"Read_Background\" red=\"240\" green=\"240\" blue=\"240\"></color>"
    "</background_color><transparent>false</transparent>";

std::string inputWidget(const FeatureInfo &f, const KVFeatureRecords &fr, int x, int y)
{
    const std::string name = "<name>" + xmlText(fr.recordName) + "</name>";
    const std::string pv = pvName(fr.recordName);
    const std::string where = geometry(x, y, inputWidth, 20);
    switch (fr.kind) {
    case KVFeatureRecordKind::Integer:
    case KVFeatureRecordKind::Float:
        return "<widget type=\"textentry\" version=\"3.0.0\">" + name + pv + where + "</widget>\n";
    case KVFeatureRecordKind::String:
    case KVFeatureRecordKind::LongEntry:
        // The waveform kinds need the same format element here as on their readback in rowWidgets.
        return "<widget type=\"textentry\" version=\"3.0.0\">" + name + pv + where +
               "<format>6</format></widget>\n";
    case KVFeatureRecordKind::Boolean:
        return "<widget type=\"checkbox\" version=\"2.0.0\">" + name + pv + "<label></label>" + where + "</widget>\n";
    case KVFeatureRecordKind::Enumeration:
        return "<widget type=\"combo\" version=\"2.0.0\">" + name + pv + where + "</widget>\n";
    // A stringout has no states that the combo box could fetch from the record, so the entries are
    // listed in the screen and items_from_pv is switched off.
    case KVFeatureRecordKind::EntryName: {
        std::string items;
        for (const std::string &e : f.entries)
            items += "<item>" + xmlText(cleanText(e)) + "</item>";
        return "<widget type=\"combo\" version=\"2.0.0\">" + name + pv + where + "<items>" + items +
               "</items><items_from_pv>false</items_from_pv></widget>\n";
    }
    case KVFeatureRecordKind::Command:
        return "<widget type=\"action_button\" version=\"3.0.0\">" + name +
               "<actions><action type=\"write_pv\">" + pv + "<value>1</value><description>Run</description>"
               "</action></actions>" + pv + "<text>Run</text>" + where + "</widget>\n";
    }
    return "";
}

// Either a heading, with both pointers null, or a feature with both set. The pointers are borrowed
// from the feature list and from KVFeatureFiles::records, which must stay in place until the
// screen text is made.
struct ScreenRow {
    std::string heading;          // a sub-category's title, or empty
    const FeatureInfo *feature = nullptr;
    const KVFeatureRecords *records = nullptr;
};

// lastPath is the sub-category of the feature handled last; kvFeatureFilesMake compares it with
// the next one to decide whether a new heading is due.
struct ScreenTab {
    std::string title;
    std::vector<ScreenRow> rows;
    std::string lastPath;
};

std::string rowWidgets(const ScreenRow &row, int x, int y)
{
    if (!row.feature) {
        return "<widget type=\"label\" version=\"2.0.0\"><name>Heading</name><text>" + xmlText(row.heading) +
               "</text>" + geometry(x, y, readbackX + readbackWidth, 20) +
               "<font><font family=\"Liberation Sans\" style=\"BOLD\" size=\"14.0\"></font></font></widget>\n";
    }
    const FeatureInfo &f = *row.feature;
    const KVFeatureRecords &fr = *row.records;
    std::string tip = cleanText(f.name);
    std::string description = cleanText(f.description);
    if (!description.empty())
        tip += ": " + description;
    if (!fr.drivenBy.empty())
        tip += " (written through the driver's " + cleanText(fr.drivenBy) + ")";
    std::string out = "<widget type=\"label\" version=\"2.0.0\"><name>Label</name><text>" + xmlText(labelOf(f)) +
                      "</text>" + geometry(x, y, labelWidth, 20) +
                      "<horizontal_alignment>2</horizontal_alignment><tooltip>" + xmlText(tip) +
                      "</tooltip></widget>\n";
    // Input and readback have fixed places. If one is absent its place stays blank, so the columns
    // line up from row to row.
    if (fr.output)
        out += inputWidget(f, fr, x + inputX, y);
    if (fr.readback) {
        std::string rbv = fr.recordName + rbvSuffix;
        out += "<widget type=\"textupdate\" version=\"2.0.0\"><name>" + xmlText(rbv) + "</name>" + pvName(rbv) +
               geometry(x + readbackX, y, readbackWidth, 20) + readBackground +
               (isWaveform(fr.kind) ? "<format>6</format>" : "") + "</widget>\n";
    }
    return out;
}

/* A comment may not hold "--". */
std::string xmlComment(const std::string &s)
{
    std::string out = xmlText(commentText(s));
    size_t i;
    // Searches from the start each time, because a replacement can form a new pair with the dash
    // that follows: "---" becomes "- --" and then "- - -".
    while ((i = out.find("--")) != std::string::npos)
        out.replace(i, 2, "- -");
    return out;
}

std::string screenText(const std::vector<ScreenTab> &tabs, const std::string &origin)
{
    int columns = 1, rows = 1;
    for (const ScreenTab &t : tabs) {
        int n = static_cast<int>(t.rows.size());
        // Rounds up: 36 rows need one column, 37 need two. The largest tab sets the size for all
        // of them, since they share one tabs widget.
        columns = std::max(columns, (n + rowsPerColumn - 1) / rowsPerColumn);
        rows = std::max(rows, std::min(n, rowsPerColumn));
    }
    int tabsWidth = columns * columnWidth + 20;
    int tabsHeight = tabBar + rows * rowHeight + 20;
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<!-- The camera's own features (" + xmlComment(origin) +
                      "), written by featureDb; macros P and R. -->\n";
    out += "<display version=\"2.0.0\"><name>Camera features</name>\n<width>" + std::to_string(tabsWidth + 20) +
           "</width><height>" + std::to_string(tabsHeight + 50) + "</height>\n";
    out += "<widget type=\"label\" version=\"2.0.0\"><name>Title</name><text>Camera features $(P)$(R)</text>" +
           geometry(0, 5, tabsWidth + 20, 20) +
           "<horizontal_alignment>1</horizontal_alignment><font><font family=\"Liberation Sans\" style=\"BOLD\" "
           "size=\"14.0\"></font></font></widget>\n";
    out += "<widget type=\"tabs\" version=\"2.0.0\"><name>Categories</name>" + geometry(10, 35, tabsWidth, tabsHeight) +
           "\n<tabs>\n";
    for (const ScreenTab &t : tabs) {
        out += "<tab><name>" + xmlText(t.title) + "</name><children>\n";
        for (size_t i = 0; i < t.rows.size(); i++) {
            // Fills a column from top to bottom before starting the next. Row 40 lands in column
            // 1, row 4, at x 630 and y 105.
            int column = static_cast<int>(i) / rowsPerColumn, row = static_cast<int>(i) % rowsPerColumn;
            out += rowWidgets(t.rows[i], 10 + column * columnWidth, 5 + row * rowHeight);
        }
        out += "</children></tab>\n";
    }
    return out + "</tabs>\n</widget>\n</display>\n";
}

} // namespace

int KVFeatureFiles::recordCount() const
{
    int n = 0;
    // The two flags add as 0 or 1, so a feature counts for none, one or two records.
    for (const KVFeatureRecords &r : records)
        n += r.output + r.readback;
    return n;
}

int KVFeatureFiles::settingCount() const
{
    int n = 0;
    for (const KVFeatureRecords &r : records)
        n += isSetting(r);
    return n;
}

std::string KVFeatureFiles::summary() const
{
    std::map<std::string, int> byType;
    int asNames = 0, readOnly = 0, driven = 0;
    static const char *const order[] = {"integer", "float", "boolean", "enumeration", "string", "command"};
    for (const KVFeatureRecords &r : records) {
        std::string word = kindWord(r.kind);
        // Both by-name kinds are counted as enumerations, and asNames keeps their number for the
        // note in parentheses.
        if (r.kind == KVFeatureRecordKind::EntryName || r.kind == KVFeatureRecordKind::LongEntry) {
            word = "enumeration";
            asNames++;
        }
        byType[word]++;
        // A feature written through the driver has no output record either, but it can be set, so
        // it is counted apart and not as read-only.
        if (!r.drivenBy.empty())
            driven++;
        else
            readOnly += !r.output;
    }
    std::string out = std::to_string(records.size()) + " feature" + (records.size() == 1 ? "" : "s");
    std::string parts;
    for (const char *t : order) {
        // Types without features are left out. Two integers and one enumeration by name, with one
        // of them read-only, give "3 features: 2 integer, 1 enumeration (1 by entry name); 1
        // read-only".
        if (!byType[t])
            continue;
        parts += (parts.empty() ? ": " : ", ") + std::to_string(byType[t]) + " " + t;
        if (std::string(t) == "enumeration" && asNames)
            parts += " (" + std::to_string(asNames) + " by entry name)";
    }
    out += parts + "; " + std::to_string(readOnly) + " read-only";
    if (driven)
        out += ", " + std::to_string(driven) + " written through the driver's own parameters";
    if (skipped)
        out += "; " + std::to_string(skipped) + " left out (no name, named twice, or a name with a macro)";
    return out;
}

KVFeatureFiles kvFeatureFilesMake(const std::vector<FeatureInfo> &features, const std::string &origin,
                                  const KVFeatureOwners &owners)
{
    KVFeatureFiles files;
    // Pointers into the caller's list, which must not change while this function runs. From here
    // on served, names, recordNames and files.records share one index.
    std::vector<const FeatureInfo *> served;
    std::set<std::string> seen;
    for (const FeatureInfo &f : features) {
        /* The name goes into the link as it is: one that would read as a
         * macro cannot. */
        bool macro = f.name.find("$(") != std::string::npos || f.name.find("${") != std::string::npos;
        // Of features with the same name the first is kept. The tests run from left to right, so a
        // name refused as empty or as a macro is not entered in seen.
        if (f.name.empty() || macro || !seen.insert(f.name).second) {
            files.skipped++;
            continue;
        }
        served.push_back(&f);
    }
    std::vector<std::string> names;
    for (const FeatureInfo *f : served)
        names.push_back(f->name);
    // All names are handed over together, because a name is unique only with respect to the
    // others.
    std::vector<std::string> recordNames = kvFeatureRecordNames(names);

    for (size_t i = 0; i < served.size(); i++) {
        const FeatureInfo &f = *served[i];
        KVFeatureRecords r;
        r.feature = f.name;
        r.recordName = recordNames[i];
        r.kind = kindOf(f);
        /* Access is the camera's now and follows other settings; a feature
         * that offers neither now gets both records. */
        bool unknown = (f.access & (pvapi::FeatureReadable | pvapi::FeatureWritable)) == 0;
        bool command = r.kind == KVFeatureRecordKind::Command;
        // A command gets its output record whatever its access is now. A feature that is just
        // readable gets a readback alone, and one that is just writable a setting alone.
        r.output = command || unknown || (f.access & pvapi::FeatureWritable);
        r.readback = !command && (unknown || (f.access & pvapi::FeatureReadable));
        auto owner = owners.find(f.name);
        // The driver's own parameter sets this feature, so no second record may write it. Without
        // the output it also stays out of the request file, while its readback remains.
        if (owner != owners.end()) {
            r.drivenBy = owner->second;
            r.output = false;
        }
        files.records.push_back(r);
    }

    files.templateText = templateHeader(origin);
    files.requestText = "# autosave: the camera's writable features (" + commentText(origin) +
                        "), written by featureDb\n";
    std::vector<ScreenTab> tabs;
    std::map<std::string, size_t> tabIndex;
    // A second loop, because the screen rows keep pointers into files.records. Growing that vector
    // while they are held could move its elements and leave the pointers dangling.
    for (size_t i = 0; i < served.size(); i++) {
        const FeatureInfo &f = *served[i];
        const KVFeatureRecords &r = files.records[i];
        files.templateText += templateRecords(f, r);
        if (isSetting(r))
            files.requestText += "$(P)$(R)" + r.recordName + "\n";

        std::string title = f.category.empty() ? "Other" : cleanText(f.category[0]);
        if (title.empty())
            title = "Other";
        // The map holds an index and not a pointer, since adding a tab can move the others. Tabs
        // keep the order in which their categories first appear.
        auto t = tabIndex.find(title);
        if (t == tabIndex.end()) {
            t = tabIndex.emplace(title, tabs.size()).first;
            tabs.push_back(ScreenTab{title, {}, {}});
        }
        ScreenTab &tab = tabs[t->second];
        // The levels below the first form the heading. In tab "A", a feature under A / B gets the
        // heading "B", and a later one directly under A gets "A". A tab that starts with its own
        // features needs no heading.
        std::string path;
        for (size_t k = 1; k < f.category.size(); k++)
            path += (path.empty() ? "" : " / ") + cleanText(f.category[k]);
        /* Back from a sub-category to its parent's own features: the tab's
         * title heads them again. */
        if (path != tab.lastPath && !(path.empty() && tab.rows.empty()))
            tab.rows.push_back(ScreenRow{path.empty() ? title : path, nullptr, nullptr});
        tab.lastPath = path;
        // A feature without records gets no row, though its heading may already have been added;
        // the loop below removes tabs left with headings alone.
        if (r.output || r.readback)
            tab.rows.push_back(ScreenRow{"", &f, &r});
    }
    /* A tab of commands the driver runs itself would be empty. */
    for (size_t i = tabs.size(); i-- > 0;) {
        bool any = false;
        for (const ScreenRow &row : tabs[i].rows)
            any = any || row.feature;
        // Going from the last tab to the first keeps the indexes still to be visited valid after
        // an erase. tabIndex no longer matches the tabs afterwards and must not be used again.
        if (!any)
            tabs.erase(tabs.begin() + static_cast<long>(i));
    }
    files.tabs = static_cast<int>(tabs.size());
    files.displayText = screenText(tabs, origin);
    return files;
}

/* ---- writing ------------------------------------------------------------ */

namespace {

// The order is shared with texts in kvFeatureFilesWrite. The template comes last because
// kvFeatureDb takes an existing template as the sign of earlier files.
const char *const suffixes[] = {".req", ".bob", ".template"}; // the template last

/* A new file beside path holding text, flushed to disk; its name in *temp. */
int writeTemporary(const std::string &path, const std::string &text, std::string *temp, std::string *error)
{
    // The same directory as the target keeps both on one file system, which rename needs. mkstemp
    // writes the final name into its argument, hence the writable copy with its own NUL.
    std::string pattern = path + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) {
        *error = "cannot create a file beside " + path + ": " + strerror(errno);
        return -1;
    }
    *temp = name.data();
    size_t done = 0;
    // mkstemp creates the file readable by its owner alone; this lets other accounts read it.
    int status = fchmod(fd, 0644);
    // write may take just part of the text, so the loop goes on from done. A call interrupted by a
    // signal is repeated.
    while (status == 0 && done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            status = -1;
        else
            done += static_cast<size_t>(n);
    }
    // The data must be on disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    if (status == 0)
        status = fsync(fd);
    // Kept for the message, because close and unlink can change errno. An error from close counts
    // only when nothing failed before it.
    int saved = errno;
    if (close(fd) != 0 && status == 0) {
        status = -1;
        saved = errno;
    }
    if (status != 0) {
        *error = "cannot write " + *temp + ": " + strerror(saved);
        // On failure nothing is left behind and the name is cleared, so the caller has just the
        // earlier temporary files to remove.
        unlink(temp->c_str());
        temp->clear();
        return -1;
    }
    return 0;
}

} // namespace

int kvFeatureFilesWrite(const std::string &prefix, const KVFeatureFiles &files, std::string *error)
{
    const std::string *texts[] = {&files.requestText, &files.displayText, &files.templateText};
    /* A directory in a file's place would stop the set half renamed. */
    for (const char *suffix : suffixes) {
        struct stat st;
        std::string path = prefix + suffix;
        // A path that does not exist yet makes stat fail, which is fine here.
        if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            *error = path + " is a directory; nothing written";
            return -1;
        }
    }
    std::string temps[3];
    for (int i = 0; i < 3; i++) {
        // All three texts are on disk before the first rename, so a full disk or a missing
        // directory leaves the earlier files untouched.
        if (writeTemporary(prefix + suffixes[i], *texts[i], &temps[i], error) != 0) {
            for (int k = 0; k < i; k++)
                unlink(temps[k].c_str());
            return -1;
        }
    }
    // Each rename swaps one file in a single step, but the three together are not one step; a
    // failure in between leaves a mixed set, which the message describes.
    for (int i = 0; i < 3; i++) {
        std::string path = prefix + suffixes[i];
        if (rename(temps[i].c_str(), path.c_str()) != 0) {
            *error = "cannot rename " + temps[i] + " to " + path + ": " + strerror(errno);
            // Starts at i because the files before it have already moved to their final names.
            for (int k = i; k < 3; k++)
                unlink(temps[k].c_str());
            if (i > 0)
                *error += std::string(" (") + (i == 1 ? prefix + ".req is" : prefix + ".req and " + prefix + ".bob are") +
                          " new, the template is the earlier one)";
            return -1;
        }
    }
    return 0;
}

int kvFeatureDb(const char *portName, const char *prefix, KVFeatureSnapshotFunc snapshot, std::string *message,
                const KVFeatureOwners &owners)
{
    static const std::string usage = "featureDb: usage: featureDb PORT PREFIX (writes PREFIX.template, PREFIX.req "
                                     "and PREFIX.bob from the features of the camera on PORT)";
    // Covers missing arguments as well as empty ones, and makes sure that back() below has a
    // character to look at.
    if (!portName || !*portName || !prefix || !*prefix) {
        *message = usage;
        return -1;
    }
    std::string path = prefix;
    if (path.back() == '/') {
        *message = "featureDb: PREFIX \"" + path + "\" ends in /: give the files' path without the suffix, e.g. " +
                   path + "features";
        return -1;
    }
    std::vector<pvapi::FeatureInfo> features;
    std::string error;
    // Without a snapshot an earlier template decides the result: if it is there the call succeeds,
    // so start-up can go on with the old records, and the message carries the reason. Without one
    // it is a failure.
    if (snapshot(portName, &features, &error) != 0) {
        struct stat st;
        if (stat((path + ".template").c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            *message = "featureDb: " + error + "; " + path + ".template, .req and .bob stay as they are (written earlier)";
            return 0;
        }
        *message = "featureDb: " + error + ", and there is no earlier " + path + ".template: nothing written";
        return -1;
    }
    // The three texts are built in memory in full before any file is touched.
    KVFeatureFiles files = kvFeatureFilesMake(features, std::string("port ") + portName, owners);
    if (kvFeatureFilesWrite(path, files, &error) != 0) {
        *message = "featureDb: " + error;
        return -1;
    }
    *message = "featureDb: wrote " + path + ".template (" + std::to_string(files.recordCount()) + " records), " +
               path + ".req (" + std::to_string(files.settingCount()) + " settings) and " + path + ".bob (" +
               std::to_string(files.tabs) + " tab" + (files.tabs == 1 ? "" : "s") + ") for port " + portName + ": " +
               files.summary();
    return 0;
}

#endif
