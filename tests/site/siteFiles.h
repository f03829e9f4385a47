// Readers for the files the site check compares: EPICS databases and C++ sources.
#ifndef SITE_FILES_H
#define SITE_FILES_H

#include <map>
#include <string>
#include <vector>

struct DbRecord {
    std::string type, name, file;
    int line = 0;
    std::map<std::string, std::string> fields;
    std::map<std::string, std::string> infos; // info(name, "value") entries
    /* The drvInfo of an @asyn(...) INP or OUT link, empty when there is none. */
    std::string drvInfo() const;
    std::string where() const { return file + ":" + std::to_string(line) + " " + name; }
};

/* Every record of a .db or .template file, in order; *error set on a syntax error. */
std::vector<DbRecord> parseDatabase(const std::string &path, std::string *error);
/* The same for a database's text; origin names it in messages. */
std::vector<DbRecord> parseDatabaseText(const std::string &text, const std::string &origin, std::string *error);

/* What is wrong with a record of the types that records of camera features use (longout,
 * longin, ao, ai, bo, bi, mbbo, mbbi, stringout, stringin, waveform): an unknown type, a
 * field the type does not have, a menu or number field with a value it cannot take, a
 * string longer than its field, an INP or OUT that is not an @asyn(PORT,ADDR,TIMEOUT)drvInfo
 * link, or a link field the type does not read. $(NAME=default) counts as its default.
 * One problem a line; empty when there is none. */
std::string featureRecordProblems(const DbRecord &r);

std::string readFile(const std::string &path);

/* The names of the files in dir that end in suffix, sorted; empty when dir cannot be read. */
std::vector<std::string> filesIn(const std::string &dir, const std::string &suffix);

/* Every record of the databases in dir ending in one of the suffixes, file by file in order
 * of suffix and name; *errors gets each file's syntax error, one a line. */
std::vector<DbRecord> recordsIn(const std::string &dir, const std::vector<std::string> &suffixes,
                                std::string *errors);

/* The string literals of the brace initialiser of `name[...] = { ... }` in source; empty
 * when there is no such definition. */
std::vector<std::string> stringTable(const std::string &source, const std::string &name);

/* The enumerator names of `typedef enum { ... } typeName;`, in order. */
std::vector<std::string> enumNames(const std::string &source, const std::string &typeName);

/* Every match of a regular expression's first group, in order. */
std::vector<std::string> allMatches(const std::string &text, const std::string &regex);

#endif
