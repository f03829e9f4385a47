/*
 * Reads EPICS databases and C++ sources as plain text and checks records against rules for camera
 * features. Database text goes through a small tokenizer into a parser that builds one DbRecord
 * per record; featureRecordProblems then tests each field against a table chosen by record type.
 * Sources are searched with regular expressions. Errors come back as text and not as exceptions:
 * the parser writes to the caller's string without clearing it, so that string must start out
 * empty.
 */
#include "siteFiles.h"

#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "textPattern.h"

// A file that cannot be opened gives an empty string, just as an empty file does; parseDatabase
// reports both as unreadable.
std::string readFile(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> filesIn(const std::string &dir, const std::string &suffix)
{
    std::vector<std::string> out;
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(d)) {
            std::string n = e->d_name;
            // The strict size test leaves out a file whose whole name is the suffix, such as one
            // called ".db" when looking for ".db".
            if (n.size() > suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
                out.push_back(n);
        }
        closedir(d);
    }
    // readdir gives names in no fixed order; sorting makes the results repeatable.
    std::sort(out.begin(), out.end());
    return out;
}

// One bad file does not stop the rest: its error is added to the list, and the records parsed
// before the error are still returned. A file whose name ends in two of the suffixes is read
// twice.
std::vector<DbRecord> recordsIn(const std::string &dir, const std::vector<std::string> &suffixes,
                                std::string *errors)
{
    std::vector<DbRecord> all;
    errors->clear();
    for (const std::string &suffix : suffixes) {
        for (const std::string &name : filesIn(dir, suffix)) {
            std::string error;
            // error is new for each file because the parser only ever sets it; a shared string
            // would report the first error again for each later file.
            std::vector<DbRecord> r = parseDatabase(dir + "/" + name, &error);
            if (!error.empty())
                *errors += error + "\n";
            all.insert(all.end(), r.begin(), r.end());
        }
    }
    return all;
}

std::string DbRecord::drvInfo() const
{
    // INP is tried before OUT, and a link that does not begin with "@asyn(" is passed over.
    for (const char *link : {"INP", "OUT"}) {
        auto it = fields.find(link);
        if (it == fields.end() || it->second.rfind("@asyn(", 0) != 0)
            continue;
        // The address part holds macros with parentheses of their own: match them.
        const std::string &v = it->second;
        // Index 5 is the opening parenthesis of "@asyn(", so depth becomes 1 at once. In
        // "@asyn($(PORT),0,1)GC_X" the parenthesis after PORT takes depth from 2 to 1, the one
        // after the timeout takes it to 0, and "GC_X" is left.
        int depth = 0;
        size_t i = 5;
        for (; i < v.size(); i++) {
            if (v[i] == '(')
                depth++;
            else if (v[i] == ')' && --depth == 0)
                break;
        }
        // The address was never closed, so there is no telling where the drvInfo starts.
        if (i >= v.size())
            return "";
        size_t start = v.find_first_not_of(" \t", i + 1);
        size_t end = v.find_last_not_of(" \t");
        return start == std::string::npos ? "" : v.substr(start, end - start + 1);
    }
    return "";
}

namespace {

// A small tokenizer for the database syntax: words, quoted strings, ( ) { } , and
// comments from # to the end of the line.
struct Lexer {
    // Only a reference is held: the text must outlive the lexer.
    const std::string &s;
    size_t i = 0;
    int line = 1;
    std::string problem; // a string that spans lines or has no end
    explicit Lexer(const std::string &text) : s(text) {}

    // Returns false only at the end of the text, and then leaves tok and quoted as they were.
    bool next(std::string *tok, bool *quoted)
    {
        // Loops because a comment can be followed by blanks and further comments. The comment skip
        // stops at the newline, so that the blank skip counts the line.
        for (;;) {
            while (i < s.size() && isspace(static_cast<unsigned char>(s[i]))) {
                if (s[i] == '\n')
                    line++;
                i++;
            }
            if (i < s.size() && s[i] == '#') {
                while (i < s.size() && s[i] != '\n')
                    i++;
                continue;
            }
            break;
        }
        if (i >= s.size())
            return false;
        *quoted = false;
        char c = s[i];
        // strchr also finds the terminating NUL, so a NUL byte in the text becomes a token of its
        // own. The word scan below stops at one for the same reason, and the lexer still moves
        // forward.
        if (strchr("(){},", c)) {
            *tok = std::string(1, c);
            i++;
            return true;
        }
        if (c == '"') {
            std::string out;
            // A backslash is dropped and the character after it is kept as it is, so \" gives a
            // quote that does not end the string. A newline in the string is noted once and
            // reading goes on, which lets the parser finish the file.
            for (i++; i < s.size() && s[i] != '"'; i++) {
                if (s[i] == '\\' && i + 1 < s.size())
                    i++;
                if (s[i] == '\n' && problem.empty())
                    problem = "line " + std::to_string(line) + ": a quoted string spans lines";
                out += s[i];
            }
            if (i >= s.size() && problem.empty())
                problem = "line " + std::to_string(line) + ": a quoted string has no end";
            // Steps over the closing quote. After an unended string i passes the end of the text,
            // which is why the end tests use >= and not ==.
            i++;
            *tok = out;
            *quoted = true;
            return true;
        }
        // The character at i is no blank, bracket, comma, quote or #, so the word has at least one
        // character.
        size_t start = i;
        while (i < s.size() && !isspace(static_cast<unsigned char>(s[i])) && !strchr("(){},\"#", s[i]))
            i++;
        *tok = s.substr(start, i - start);
        return true;
    }
};

} // namespace

std::vector<DbRecord> parseDatabase(const std::string &path, std::string *error)
{
    std::string text = readFile(path);
    if (text.empty()) {
        *error = "cannot read " + path;
        return {};
    }
    return parseDatabaseText(text, path, error);
}

// After a syntax error the records completed so far are returned and the one in progress is
// dropped. A caller has to look at *error, since the list alone does not show that it was cut
// short.
std::vector<DbRecord> parseDatabaseText(const std::string &text, const std::string &path, std::string *error)
{
    std::vector<DbRecord> records;
    Lexer lx(text);
    std::string tok;
    bool quoted;
    // Both helpers set *error before they return false, so callers just return. expect reads into
    // the shared tok and overwrites what it held.
    auto expect = [&](const char *what) {
        if (!lx.next(&tok, &quoted) || tok != what) {
            *error = path + ":" + std::to_string(lx.line) + ": expected " + what + ", got " + tok;
            return false;
        }
        return true;
    };
    auto word = [&](std::string *out) {
        if (!lx.next(out, &quoted)) {
            *error = path + ": unexpected end";
            return false;
        }
        return true;
    };
    while (lx.next(&tok, &quoted)) {
        // At the top level only record and grecord are taken; any other statement ends the parse
        // with an error.
        if (tok != "record" && tok != "grecord") {
            *error = path + ":" + std::to_string(lx.line) + ": unexpected " + tok;
            return records;
        }
        DbRecord r;
        r.file = path;
        // Taken right after the keyword was read, so where() points to the line on which the
        // record begins.
        r.line = lx.line;
        if (!expect("(") || !word(&r.type) || !expect(",") || !word(&r.name) || !expect(")") || !expect("{"))
            return records;
        for (;;) {
            if (!word(&tok))
                return records;
            if (tok == "}")
                break;
            if (tok != "field" && tok != "info" && tok != "alias") {
                *error = r.where() + ": unexpected " + tok;
                return records;
            }
            // The keyword is copied because the next expect call overwrites tok.
            std::string kind = tok, key, value;
            if (!expect("(") || !word(&key))
                return records;
            // An alias inside a record has one argument. It is checked for syntax and then
            // dropped.
            if (kind != "alias") {
                if (!expect(",") || !word(&value))
                    return records;
            }
            if (!expect(")"))
                return records;
            if (kind == "field") {
                // A repeated field is an error, whereas a repeated info entry silently takes the
                // last value.
                if (r.fields.count(key)) {
                    *error = r.where() + ": field " + key + " given twice";
                    return records;
                }
                r.fields[key] = value;
            } else if (kind == "info") {
                r.infos[key] = value;
            }
        }
        records.push_back(r);
    }
    // Trouble with quotes is reported only if the rest parsed, and all the records are still
    // returned with it.
    if (!lx.problem.empty())
        *error = path + ": " + lx.problem;
    return records;
}

std::vector<std::string> stringTable(const std::string &source, const std::string &name)
{
    std::vector<std::string> m;
    // The body ends at the first closing brace, so a literal containing one would cut the table
    // short. name goes into the expression unescaped. Literals keep their backslashes as written
    // in the source.
    if (!textpattern::search(source, "\\b" + name + R"(\s*\[[^\]]*\]\s*=\s*\{([^}]*)\})", &m))
        return {};
    return allMatches(m[1], R"re("((?:[^"\\]|\\.)*)")re");
}

std::vector<std::string> enumNames(const std::string &source, const std::string &typeName)
{
    std::vector<std::string> m;
    // The body cannot cross a closing brace, so it belongs to the enum that typeName itself ends.
    // From { A, B = 4, C } the second expression takes A, B and C and skips the value, which must
    // not contain a comma.
    if (!textpattern::search(source, R"(typedef\s+enum\s*\{([^}]*)\}\s*)" + typeName + R"(\s*;)", &m))
        return {};
    return allMatches(m[1], R"(([A-Za-z_]\w*)\s*(?:=[^,]*)?(?:,|$))");
}

std::vector<std::string> allMatches(const std::string &text, const std::string &regex)
{
    return textpattern::allMatches(text, regex);
}

namespace {

/* $(NAME=default) becomes its default; $(NAME) stays. */
std::string withDefaults(const std::string &v)
{
    std::string out;
    for (size_t i = 0; i < v.size();) {
        if (v.compare(i, 2, "$(") == 0) {
            size_t close = v.find(')', i);
            size_t eq = v.find('=', i);
            // The equals sign must come before the closing parenthesis to belong to this macro. In
            // "$(PORT),$(ADDR=0)" the first one found from PORT lies beyond its parenthesis, so
            // PORT stays and the result is "$(PORT),0". A default is not expanded again, and the
            // ${NAME} form is left alone.
            if (close != std::string::npos && eq != std::string::npos && eq < close) {
                out += v.substr(eq + 1, close - eq - 1);
                i = close + 1;
                continue;
            }
        }
        out += v[i++];
    }
    return out;
}

bool isInteger(const std::string &v)
{
    // Needed because strtoll on an empty string stops at the terminator, which would look like
    // full success.
    if (v.empty())
        return false;
    char *end;
    // strtoll sets errno when the value is out of range but never clears it, so an old error would
    // otherwise count against a good number. The base is 10: "0x10" stops at the x and is refused.
    errno = 0;
    strtoll(v.c_str(), &end, 10);
    return *end == '\0' && errno == 0;
}

bool isNumber(const std::string &v)
{
    if (v.empty())
        return false;
    char *end;
    strtod(v.c_str(), &end);
    return *end == '\0';
}

// What a field may hold: fieldsOf gives one rule per field name, and featureRecordProblems
// switches on its kind.
struct FieldRule {
    enum Kind { Text, Integer, Number, Menu, Link } kind;
    size_t maxLength; // Text
};

const std::set<std::string> &menu(const std::string &field)
{
    static const std::map<std::string, std::set<std::string>> menus = {
        {"SCAN", {"Passive", "Event", "I/O Intr", "10 second", "5 second", "2 second", "1 second", ".5 second",
                  ".2 second", ".1 second"}},
        {"PINI", {"NO", "YES", "RUN", "RUNNING", "PAUSE", "PAUSED"}},
        {"FTVL", {"STRING", "CHAR", "UCHAR", "SHORT", "USHORT", "LONG", "ULONG", "INT64", "UINT64", "FLOAT",
                  "DOUBLE", "ENUM"}},
        {"OMSL", {"supervisory", "closed_loop"}},
    };
    // Static, so that a reference to it can be returned. An empty set accepts no value, so a field
    // given a Menu rule needs an entry in the table above.
    static const std::set<std::string> none;
    auto it = menus.find(field);
    return it == menus.end() ? none : it->second;
}

/* The fields each record type of feature records may set. */
std::map<std::string, FieldRule> fieldsOf(const std::string &type)
{
    // Lengths leave out the terminating NUL: a 16-byte EGU holds 15 characters and a 26-byte state
    // string holds 25.
    const FieldRule text40{FieldRule::Text, 40}, egu{FieldRule::Text, 15}, state{FieldRule::Text, 25},
        integer{FieldRule::Integer, 0}, number{FieldRule::Number, 0}, menuRule{FieldRule::Menu, 0},
        linkRule{FieldRule::Link, 0}, dtyp{FieldRule::Text, 40};
    std::map<std::string, FieldRule> f = {{"DESC", text40}, {"DTYP", dtyp},   {"SCAN", menuRule},
                                          {"PINI", menuRule}, {"PHAS", integer}, {"FLNK", text40},
                                          {"TSE", integer}};
    // emplace keeps an entry that is already there, so the first rule given for a field wins.
    auto add = [&](std::initializer_list<const char *> names, FieldRule rule) {
        for (const char *n : names)
            f.emplace(n, rule);
    };
    bool output = type == "longout" || type == "ao" || type == "bo" || type == "mbbo" || type == "stringout";
    // A waveform has only INP, even when its device support writes.
    if (type == "waveform" || !output)
        add({"INP"}, linkRule);
    else
        add({"OUT"}, linkRule);
    if (output && type != "stringout")
        add({"OMSL"}, menuRule);
    if (type == "longout" || type == "longin") {
        add({"LOPR", "HOPR", "VAL"}, integer);
        add({"EGU"}, egu);
        if (type == "longout")
            add({"DRVL", "DRVH"}, integer);
    } else if (type == "ao" || type == "ai") {
        add({"LOPR", "HOPR", "VAL"}, number);
        add({"PREC"}, integer);
        add({"EGU"}, egu);
        if (type == "ao")
            add({"DRVL", "DRVH"}, number);
    } else if (type == "bo" || type == "bi") {
        add({"ZNAM", "ONAM"}, state);
        add({"VAL"}, integer);
    } else if (type == "mbbo" || type == "mbbi") {
        static const char *const p[] = {"ZR", "ON", "TW", "TH", "FR", "FV", "SX", "SV",
                                        "EI", "NI", "TE", "EL", "TV", "TT", "FT", "FF"};
        for (const char *s : p) {
            f.emplace(std::string(s) + "ST", state);
            f.emplace(std::string(s) + "VL", integer);
        }
        add({"VAL", "NOBT", "SHFT"}, integer);
    } else if (type == "stringout" || type == "stringin") {
        f.emplace("VAL", FieldRule{FieldRule::Text, 39});
    } else if (type == "waveform") {
        add({"FTVL"}, menuRule);
        add({"NELM"}, integer);
    } else {
        // An empty map tells the caller that the type is not supported.
        return {};
    }
    return f;
}

/* The asyn device supports each type takes. */
std::set<std::string> dtypsOf(const std::string &type)
{
    if (type == "ao" || type == "ai")
        return {"asynFloat64"};
    if (type == "stringin")
        return {"asynOctetRead"};
    if (type == "stringout")
        return {"asynOctetWrite"};
    if (type == "waveform")
        return {"asynOctetRead", "asynOctetWrite"};
    // The types left are the integer and state records. An unknown type would land here too, but
    // featureRecordProblems has turned it away by then.
    return {"asynInt32"};
}

/* @asyn(PORT,ADDR,TIMEOUT)drvInfo, after the defaults of macros. */
std::string asynLinkProblem(const std::string &raw)
{
    // With the defaults filled in, "$(ADDR=0)" can be checked as a number. A macro without a
    // default passes as the port, but fails as address or timeout.
    std::string v = withDefaults(raw);
    if (v.rfind("@asyn(", 0) != 0)
        return "not an @asyn( link";
    int depth = 0;
    size_t close = std::string::npos;
    for (size_t i = 5; i < v.size(); i++) {
        if (v[i] == '(')
            depth++;
        else if (v[i] == ')' && --depth == 0) {
            close = i;
            break;
        }
    }
    if (close == std::string::npos)
        return "no ) after the address";
    std::vector<std::string> parts;
    std::string inside = v.substr(6, close - 6), part;
    depth = 0;
    for (char c : inside) {
        if (c == '(')
            depth++;
        else if (c == ')')
            depth--;
        // Only a comma outside parentheses separates parts, so one within a macro stays in its
        // part. "$(PORT),0,1" gives three.
        if (c == ',' && depth == 0) {
            parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    parts.push_back(part);
    if (parts.size() != 3)
        return "the address has " + std::to_string(parts.size()) + " parts, not PORT,ADDR,TIMEOUT";
    if (parts[0].empty())
        return "no port";
    if (!isInteger(parts[1]))
        return "address " + parts[1] + " is not an integer";
    if (!isNumber(parts[2]))
        return "timeout " + parts[2] + " is not a number";
    std::string drvInfo = v.substr(close + 1);
    if (drvInfo.empty())
        return "no drvInfo";
    // front and back need a string that is not empty, which the check above ensures.
    // DbRecord::drvInfo trims these blanks, so they are reported only here.
    if (isspace(static_cast<unsigned char>(drvInfo.front())) || isspace(static_cast<unsigned char>(drvInfo.back())))
        return "blank around the drvInfo";
    return "";
}

} // namespace

std::string featureRecordProblems(const DbRecord &r)
{
    std::map<std::string, FieldRule> rules = fieldsOf(r.type);
    // Without rules there is nothing to check the fields against, so this one problem is the whole
    // answer.
    if (rules.empty())
        return r.where() + ": record type " + r.type + " is not one feature records use\n";
    std::string out;
    // Goes through all the fields without stopping at a bad one, so a single run shows every field
    // at fault.
    for (const auto &field : r.fields) {
        auto rule = rules.find(field.first);
        if (rule == rules.end()) {
            out += r.where() + ": " + r.type + " has no field " + field.first + "\n";
            continue;
        }
        std::string v = withDefaults(field.second);
        std::string problem;
        switch (rule->second.kind) {
        case FieldRule::Text:
            // The length is that of the text with defaults filled in. DTYP and FLNK may keep a
            // macro; in the other texts one that is left would be replaced on loading and change
            // what is shown.
            if (v.size() > rule->second.maxLength)
                problem = "longer than " + std::to_string(rule->second.maxLength) + " characters";
            else if (field.first != "DTYP" && field.first != "FLNK" &&
                     (v.find("$(") != std::string::npos || v.find("${") != std::string::npos))
                problem = "a macro in a text, which dbLoadRecords would expand";
            break;
        case FieldRule::Integer:
            if (!isInteger(v))
                problem = "not an integer";
            break;
        case FieldRule::Number:
            if (!isNumber(v))
                problem = "not a number";
            break;
        case FieldRule::Menu:
            if (!menu(field.first).count(v))
                problem = "not a choice of the menu";
            break;
        case FieldRule::Link:
            // Gets the raw value, since asynLinkProblem fills in the defaults itself.
            problem = asynLinkProblem(field.second);
            break;
        }
        // Looks at the raw text, and its message replaces one found above. The cast keeps bytes
        // from 0x80 up from comparing as negative.
        for (char c : field.second)
            if (static_cast<unsigned char>(c) < 0x20)
                problem = "holds a control character";
        if (!problem.empty())
            out += r.where() + ": " + field.first + " \"" + field.second + "\": " + problem + "\n";
    }
    // The loop sees only fields that are present, so a missing DTYP or link has to be looked for
    // separately.
    auto dtyp = r.fields.find("DTYP");
    if (dtyp == r.fields.end() || !dtypsOf(r.type).count(dtyp->second))
        out += r.where() + ": DTYP " + (dtyp == r.fields.end() ? "missing" : dtyp->second) + " does not fit " +
               r.type + "\n";
    if (!r.fields.count("INP") && !r.fields.count("OUT"))
        out += r.where() + ": no link\n";
    return out;
}
