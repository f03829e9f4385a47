/*
 * Parses XML by recursive descent in a single pass and answers simple queries on the resulting
 * tree. parseXml first checks the bytes as UTF-8, then moves a Reader over the text; element fills
 * one XmlElement and calls itself for each child. The Reader's position, line count and first
 * error are shared by its methods, which return false on a fault so that the callers unwind at
 * once. The tree owns its elements, so pointers from findAll and child are valid only while the
 * root lives.
 */
#include "xmlCheck.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

// Bytes from 0x80 up, the parts of multi-byte UTF-8 characters, are accepted in names without
// looking at which character they form. The cast is needed because isalpha is undefined for
// negative values.
bool nameStart(char c) { return isalpha(static_cast<unsigned char>(c)) || c == '_' || c == ':' || (c & 0x80); }
bool nameChar(char c)
{
    return nameStart(c) || isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '.';
}

struct Reader {
    // A reference, not a copy: the text must outlive the Reader.
    const std::string &s;
    size_t i = 0;
    int line = 1;
    std::string error;
    explicit Reader(const std::string &text) : s(text) {}

    // Keeps the first message only, so a later failure cannot hide the original one. Returning
    // false lets callers write "return fail(...)".
    bool fail(const std::string &what)
    {
        if (error.empty())
            error = "line " + std::to_string(line) + ": " + what;
        return false;
    }
    // Near the end of the text compare takes what is left, so a mark that is cut short is simply
    // unequal. It throws if i is beyond the size, which advance prevents by stopping there.
    bool at(const char *t) const { return s.compare(i, strlen(t), t) == 0; }
    // Goes character by character to count newlines. Code that moves i directly would put the line
    // numbers in messages wrong if it passed a newline.
    void advance(size_t n)
    {
        for (size_t k = 0; k < n && i < s.size(); k++, i++)
            if (s[i] == '\n')
                line++;
    }
    void blanks()
    {
        while (i < s.size() && isspace(static_cast<unsigned char>(s[i])))
            advance(1);
    }
    bool name(std::string *out)
    {
        if (i >= s.size() || !nameStart(s[i]))
            return fail("a name expected");
        size_t start = i;
        // Moving i directly is fine here, since a newline is not a name character.
        while (i < s.size() && nameChar(s[i]))
            i++;
        *out = s.substr(start, i - start);
        return true;
    }
    // Skips to just after the end mark; false when it is missing.
    bool skipPast(const char *end)
    {
        size_t e = s.find(end, i);
        if (e == std::string::npos)
            return fail(std::string("no ") + end);
        advance(e + strlen(end) - i);
        return true;
    }
    bool comment()
    {
        // The caller has already matched the four characters of the opening mark.
        advance(4);
        size_t e = s.find("--", i);
        if (e == std::string::npos)
            return fail("unterminated comment");
        // The first "--" must be the start of the end mark, so "<!-- a -- b -->" is refused at the
        // middle dashes.
        if (s.compare(e, 3, "-->") != 0)
            return fail("-- inside a comment");
        advance(e + 3 - i);
        return true;
    }
    // Character data up to the next '<' (or the quote of an attribute), entities resolved.
    bool chars(char stop, std::string *out)
    {
        // Also stops at '<' and at the end of the text and still returns true, so the caller has
        // to look at what it stopped on.
        while (i < s.size() && s[i] != stop && s[i] != '<') {
            if (s[i] == '&') {
                // The limit on the distance keeps a bare '&' from taking text up to some far
                // semicolon as its name; "&quot;" has a distance of 5.
                size_t semi = s.find(';', i);
                if (semi == std::string::npos || semi - i > 10)
                    return fail("bad entity reference");
                std::string ent = s.substr(i + 1, semi - i - 1);
                if (ent == "amp")
                    *out += '&';
                else if (ent == "lt")
                    *out += '<';
                else if (ent == "gt")
                    *out += '>';
                else if (ent == "quot")
                    *out += '"';
                else if (ent == "apos")
                    *out += '\'';
                else if (ent.size() > 1 && ent[0] == '#') {
                    // "&#x41;" is read in base 16 after two characters and "&#65;" in base 10
                    // after one; both give 65, 'A'. Only values that fit one ASCII byte are
                    // accepted, because a single char is appended.
                    long v = ent[1] == 'x' ? strtol(ent.c_str() + 2, nullptr, 16) : strtol(ent.c_str() + 1, nullptr, 10);
                    if (v <= 0 || v > 0x7f)
                        return fail("character reference beyond ASCII not handled: &" + ent + ";");
                    *out += static_cast<char>(v);
                } else
                    return fail("unknown entity &" + ent + ";");
                advance(semi + 1 - i);
                continue;
            }
            unsigned char c = static_cast<unsigned char>(s[i]);
            if (c < 0x20 && c != '\n' && c != '\t' && c != '\r')
                return fail("control character in text");
            *out += s[i];
            advance(1);
        }
        return true;
    }
    // Expects i at the '<' of the opening tag. On failure the element stays partly filled, and
    // parseXml drops the whole tree.
    bool element(XmlElement *e)
    {
        e->line = line;
        advance(1); // <
        if (!name(&e->name))
            return false;
        for (;;) {
            // If no blank was passed and the tag does not end here, two parts run together, as in
            // a="1"b="2".
            size_t before = i;
            blanks();
            if (at("/>")) {
                advance(2);
                return true;
            }
            if (at(">")) {
                advance(1);
                break;
            }
            if (i == before)
                return fail("blank expected before an attribute of <" + e->name + ">");
            std::string key, value;
            if (!name(&key))
                return false;
            blanks();
            if (!at("="))
                return fail("= expected after " + key);
            advance(1);
            blanks();
            if (i >= s.size() || (s[i] != '"' && s[i] != '\''))
                return fail("quoted value expected for " + key);
            char quote = s[i];
            advance(1);
            if (!chars(quote, &value))
                return false;
            // chars may have stopped at '<' or at the end of the text, so the closing quote has to
            // be confirmed here.
            if (i >= s.size() || s[i] != quote)
                return fail("< inside the value of " + key);
            advance(1);
            // emplace inserts nothing when the key exists, which is how a repeated attribute
            // shows.
            if (!e->attributes.emplace(key, value).second)
                return fail("attribute " + key + " given twice");
        }
        // The text is appended to across children, so "<p>a<b/>c</p>" gives p the text "ac".
        // Comments and CDATA are tested before the general "<!", which would otherwise refuse
        // them.
        for (;;) {
            if (!chars('<', &e->text))
                return false;
            if (i >= s.size())
                return fail("<" + e->name + "> not closed");
            if (at("<!--")) {
                if (!comment())
                    return false;
            } else if (at("</")) {
                advance(2);
                std::string closing;
                if (!name(&closing))
                    return false;
                if (closing != e->name)
                    return fail("</" + closing + "> closes <" + e->name + ">");
                blanks();
                if (!at(">"))
                    return fail("> expected");
                advance(1);
                return true;
            } else if (at("<![CDATA[")) {
                advance(9);
                size_t end = s.find("]]>", i);
                if (end == std::string::npos)
                    return fail("unterminated CDATA");
                // Copied as it stands: '&' and '<' have no special meaning inside CDATA.
                e->text += s.substr(i, end - i);
                advance(end + 3 - i);
            } else if (at("<?") || at("<!")) {
                return fail("unexpected markup");
            } else {
                e->children.push_back(std::make_unique<XmlElement>());
                if (!element(e->children.back().get()))
                    return false;
            }
        }
    }
};

bool validUtf8(const std::string &s, size_t *bad)
{
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The lead byte's high bits give the length: 0xc3 >> 5 is 6, so two bytes. A continuation
        // byte such as 0x80 fits no pattern and gives 0.
        size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
        if (n == 0 || i + n > s.size()) {
            *bad = i;
            return false;
        }
        // The position reported is that of the lead byte, even when a later byte is the wrong one.
        for (size_t k = 1; k < n; k++)
            if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) {
                *bad = i;
                return false;
            }
        i += n;
    }
    return true;
}

} // namespace

std::vector<const XmlElement *> XmlElement::findAll(const std::string &elementName) const
{
    std::vector<const XmlElement *> out;
    for (const auto &c : children) {
        if (c->name == elementName)
            out.push_back(c.get());
        std::vector<const XmlElement *> below = c->findAll(elementName);
        out.insert(out.end(), below.begin(), below.end());
    }
    return out;
}

const XmlElement *XmlElement::child(const std::string &elementName) const
{
    for (const auto &c : children)
        if (c->name == elementName)
            return c.get();
    return nullptr;
}

std::unique_ptr<XmlElement> parseXml(const std::string &text, std::string *error)
{
    size_t bad;
    if (!validUtf8(text, &bad)) {
        *error = "byte " + std::to_string(bad) + " is not UTF-8";
        return nullptr;
    }
    Reader r(text);
    // The declaration is accepted only at the very start; after a blank or a comment, "<?" falls
    // to the error branch below.
    if (r.at("<?xml")) {
        if (!r.skipPast("?>")) {
            *error = r.error;
            return nullptr;
        }
    }
    std::unique_ptr<XmlElement> root;
    // Both the end of the text and a fault leave by break, so the outcome is decided after the
    // loop from r.error and root. Comments may stand before and after the root.
    for (;;) {
        r.blanks();
        if (r.i >= text.size())
            break;
        if (r.at("<!--")) {
            if (!r.comment())
                break;
        } else if (r.at("<") && !r.at("</") && !r.at("<!") && !r.at("<?")) {
            if (root) {
                r.fail("a second root element");
                break;
            }
            root = std::make_unique<XmlElement>();
            if (!r.element(root.get()))
                break;
        } else {
            r.fail("text outside the root element");
            break;
        }
    }
    // root can be set although an error was found, so both are tested; it is freed on return.
    if (!r.error.empty() || !root) {
        *error = r.error.empty() ? "no root element" : r.error;
        return nullptr;
    }
    return root;
}
