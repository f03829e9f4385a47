#include "siteFiles.h"

#include <ctype.h>
#include <dirent.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "textPattern.h"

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
            if (n.size() > suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
                out.push_back(n);
        }
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<DbRecord> recordsIn(const std::string &dir, const std::vector<std::string> &suffixes,
                                std::string *errors)
{
    std::vector<DbRecord> all;
    errors->clear();
    for (const std::string &suffix : suffixes) {
        for (const std::string &name : filesIn(dir, suffix)) {
            std::string error;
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
    for (const char *link : {"INP", "OUT"}) {
        auto it = fields.find(link);
        if (it == fields.end() || it->second.rfind("@asyn(", 0) != 0)
            continue;
        // The address part holds macros with parentheses of their own: match them.
        const std::string &v = it->second;
        int depth = 0;
        size_t i = 5;
        for (; i < v.size(); i++) {
            if (v[i] == '(')
                depth++;
            else if (v[i] == ')' && --depth == 0)
                break;
        }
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
    const std::string &s;
    size_t i = 0;
    int line = 1;
    explicit Lexer(const std::string &text) : s(text) {}

    bool next(std::string *tok, bool *quoted)
    {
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
        if (strchr("(){},", c)) {
            *tok = std::string(1, c);
            i++;
            return true;
        }
        if (c == '"') {
            std::string out;
            for (i++; i < s.size() && s[i] != '"'; i++) {
                if (s[i] == '\\' && i + 1 < s.size())
                    i++;
                out += s[i];
            }
            i++;
            *tok = out;
            *quoted = true;
            return true;
        }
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
    std::vector<DbRecord> records;
    std::string text = readFile(path);
    if (text.empty()) {
        *error = "cannot read " + path;
        return records;
    }
    Lexer lx(text);
    std::string tok;
    bool quoted;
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
        if (tok != "record" && tok != "grecord") {
            *error = path + ":" + std::to_string(lx.line) + ": unexpected " + tok;
            return records;
        }
        DbRecord r;
        r.file = path;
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
            std::string kind = tok, key, value;
            if (!expect("(") || !word(&key))
                return records;
            if (kind != "alias") {
                if (!expect(",") || !word(&value))
                    return records;
            }
            if (!expect(")"))
                return records;
            if (kind == "field") {
                if (r.fields.count(key)) {
                    *error = r.where() + ": field " + key + " given twice";
                    return records;
                }
                r.fields[key] = value;
            }
        }
        records.push_back(r);
    }
    return records;
}

std::vector<std::string> stringTable(const std::string &source, const std::string &name)
{
    std::vector<std::string> m;
    if (!textpattern::search(source, "\\b" + name + R"(\s*\[[^\]]*\]\s*=\s*\{([^}]*)\})", &m))
        return {};
    return allMatches(m[1], R"re("((?:[^"\\]|\\.)*)")re");
}

std::vector<std::string> enumNames(const std::string &source, const std::string &typeName)
{
    std::vector<std::string> m;
    if (!textpattern::search(source, R"(typedef\s+enum\s*\{([^}]*)\}\s*)" + typeName + R"(\s*;)", &m))
        return {};
    return allMatches(m[1], R"(([A-Za-z_]\w*)\s*(?:=[^,]*)?(?:,|$))");
}

std::vector<std::string> allMatches(const std::string &text, const std::string &regex)
{
    return textpattern::allMatches(text, regex);
}
