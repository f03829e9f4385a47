// A small XML reader for tests: checks that a document is well formed (one root, tags that
// match, quoted attributes given once, known entity references, valid UTF-8, no "--" in
// comments) and gives its elements as a tree.
#ifndef XML_CHECK_H
#define XML_CHECK_H

#include <map>
#include <memory>
#include <string>
#include <vector>

struct XmlElement {
    std::string name;
    std::map<std::string, std::string> attributes;
    std::string text; // the character data directly inside, entities resolved
    std::vector<std::unique_ptr<XmlElement>> children;
    int line = 0;

    /* Every element of that name below this one, depth first. */
    std::vector<const XmlElement *> findAll(const std::string &elementName) const;
    /* The first child of that name, or null. */
    const XmlElement *child(const std::string &elementName) const;
};

/* The root element, or null with *error naming the line and the fault. */
std::unique_ptr<XmlElement> parseXml(const std::string &text, std::string *error);

#endif
