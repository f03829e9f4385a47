/*
 * Runs shell lines from a script, a pipe, the terminal or a single string. runSource reads a line,
 * echoes it unless interactive, and hands it to runLine, which expands macros, splits the words
 * and calls runScript for an include or runCommand for a command. runScript leads back to
 * runSource, so includes recurse, and shellDepth counts that nesting per thread. exitRequested is
 * checked before each read, so setting it in an inner script ends the outer loops too.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio> // before readline, which uses FILE

#include <readline/history.h>
#include <readline/readline.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "iocsh.h"
#include "iocshLine.h"
#include "iocshRegistry.h"

namespace iocshImpl {

// Cleared when an outermost shell starts, not when it ends, so iocshExitRequested can still report
// it after iocsh returns.
std::atomic<bool> exitRequested{false};

namespace {

// An include that includes itself would otherwise recurse until the stack runs out.
constexpr int maxIncludeDepth = 32;

thread_local int shellDepth = 0;

// Strings handed out as iocshArgPersistentString live as long as the process.
struct PersistentStrings {
    std::mutex lock;
    std::list<std::string> strings;
};

char *persist(const std::string &text)
{
    static PersistentStrings *store = new PersistentStrings; // never destroyed, by contract
    std::lock_guard<std::mutex> guard(store->lock);
    // A list does not move its elements as it grows, so pointers handed out earlier stay valid.
    store->strings.push_back(text);
    return &store->strings.back()[0];
}

bool parseInt(const std::string &word, int *value)
{
    if (word.empty())
        return false;
    errno = 0;
    char *end = nullptr;
    // Base 0 reads 0x10 as 16 and 010 as 8. Trailing characters, as in 12a, are refused, and so
    // are values outside int, since long may be wider.
    long v = std::strtol(word.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || v < INT_MIN || v > INT_MAX)
        return false;
    *value = static_cast<int>(v);
    return true;
}

bool parseDouble(const std::string &word, double *value)
{
    if (word.empty())
        return false;
    errno = 0;
    char *end = nullptr;
    double v = std::strtod(word.c_str(), &end);
    if (errno == ERANGE || *end != '\0')
        return false;
    *value = v;
    return true;
}

const char *argName(const iocshFuncDef *def, int i)
{
    return def->arg[i] && def->arg[i]->name ? def->arg[i]->name : "?";
}

// words must not be empty. The command gets pointers straight into words, so the vector has to
// stay unchanged until the call returns.
int runCommand(std::vector<std::string> &words)
{
    Command command;
    if (!findCommand(words[0], &command)) {
        std::fprintf(stderr, "Command %s not found.\n", words[0].c_str());
        return 1;
    }
    const iocshFuncDef *def = command.def;
    const int given = static_cast<int>(words.size()) - 1;
    std::vector<char *> argv;
    for (auto &w : words)
        argv.push_back(&w[0]);
    argv.push_back(nullptr);

    // The extra element keeps args.data() pointing at a real buffer when nargs is 0.
    std::vector<iocshArgBuf> args(static_cast<size_t>(def->nargs) + 1);
    bool takesRest = false;
    for (int i = 0; i < def->nargs; i++) {
        iocshArgBuf &buf = args[static_cast<size_t>(i)];
        // A missing argument is no error: an int then reads 0, a double 0.0 and a string null.
        std::memset(&buf, 0, sizeof buf);
        const iocshArgType type = def->arg[i] ? def->arg[i]->type : iocshArgString;
        const bool present = i < given;
        const std::string &word = present ? words[static_cast<size_t>(i) + 1] : words[0];
        switch (type) {
        case iocshArgInt:
            if (present && !parseInt(word, &buf.ival)) {
                std::fprintf(stderr, "%s: argument %d (%s): '%s' is not an integer; command not run.\n",
                             def->name, i + 1, argName(def, i), word.c_str());
                return 1;
            }
            break;
        case iocshArgDouble:
            if (present && !parseDouble(word, &buf.dval)) {
                std::fprintf(stderr, "%s: argument %d (%s): '%s' is not a number; command not run.\n",
                             def->name, i + 1, argName(def, i), word.c_str());
                return 1;
            }
            break;
        case iocshArgString:
        case iocshArgStringPath:
            buf.sval = present ? &words[static_cast<size_t>(i) + 1][0] : nullptr;
            break;
        case iocshArgPersistentString:
            buf.sval = present ? persist(word) : nullptr;
            break;
        case iocshArgPdbbase:
            buf.vval = nullptr; // there is no record database
            break;
        case iocshArgArgv:
            // As in a C main(): av[0] is the command name when this is the first argument.
            // With fewer words than that, an empty list (av[0] is then null).
            buf.aval.ac = std::max(0, static_cast<int>(words.size()) - i);
            // For the words f a b, i = 0 gives ac 3 and av[0] f, while i = 1 gives ac 2 and av[0]
            // a. With f alone and i = 3, min stops at index 1, the null terminator.
            buf.aval.av = argv.data() + std::min(static_cast<size_t>(i), words.size());
            takesRest = true;
            break;
        }
        if (takesRest)
            break;
    }
    if (!takesRest && given > def->nargs) {
        std::fprintf(stderr, "%s: %d arguments given, %d expected; command not run. Try 'help %s'.\n",
                     def->name, given, def->nargs, def->name);
        return 1;
    }
    // An exception ends only this command; it must not travel on into the C callers of iocsh or
    // iocshCmd.
    try {
        command.func(args.data());
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s: failed: %s\n", def->name, e.what());
        return 1;
    } catch (...) {
        std::fprintf(stderr, "%s: failed\n", def->name);
        return 1;
    }
    std::fflush(stdout);
    return 0;
}

int runScript(const char *pathname);

int runLine(const std::string &raw)
{
    std::string macroError;
    std::string line = expandMacros(raw, &macroError);
    // Any macro error stops the line before it is split, so no command runs with a half-expanded
    // argument.
    if (!macroError.empty()) {
        std::fprintf(stderr, "Error: %s in: %s\n", macroError.c_str(), raw.c_str());
        return 1;
    }
    // Splitting comes after expansion, so a macro value containing a blank becomes two words
    // unless the reference stands in double quotes.
    ParsedLine parsed = splitLine(line);
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "Error: %s in: %s\n", parsed.error.c_str(), raw.c_str());
        return 1;
    }
    if (parsed.words.empty())
        return 0;
    if (parsed.include) {
        if (parsed.words.size() > 1) {
            std::fprintf(stderr, "Error: unexpected text after the file name in: %s\n", raw.c_str());
            return 1;
        }
        return runScript(parsed.words[0].c_str()) == 0 ? 0 : 1;
    }
    return runCommand(parsed.words);
}

// Lines of a script, of a pipe, or of the terminal through readline.
class LineSource {
public:
    explicit LineSource(FILE *file, bool interactive) : file_(file), interactive_(interactive) {}
    // getline allocates buffer_ and next() reuses it from line to line; the file is only borrowed
    // and is not closed here.
    ~LineSource() { std::free(buffer_); }
    LineSource(const LineSource &) = delete;
    LineSource &operator=(const LineSource &) = delete;

    bool interactive() const { return interactive_; }

    bool next(std::string *line)
    {
        if (interactive_) {
            const char *ps1 = std::getenv("IOCSH_PS1");
            std::unique_ptr<char, decltype(&std::free)> text(readline(ps1 ? ps1 : "korvane> "), &std::free);
            if (!text)
                return false;
            if (text.get()[0])
                add_history(text.get());
            *line = text.get();
            return true;
        }
        ssize_t n = getline(&buffer_, &capacity_, file_);
        if (n < 0) {
            if (std::ferror(file_))
                std::fprintf(stderr, "Error reading commands: %s\n", std::strerror(errno));
            return false;
        }
        // Strips a carriage return as well, so a script with CR LF line ends works: ls\r\n has n =
        // 4 and is cut to 2.
        while (n > 0 && (buffer_[n - 1] == '\n' || buffer_[n - 1] == '\r'))
            buffer_[--n] = '\0';
        line->assign(buffer_, static_cast<size_t>(n));
        return true;
    }

private:
    FILE *file_;
    bool interactive_;
    char *buffer_ = nullptr;
    size_t capacity_ = 0;
};

int runSource(LineSource &source)
{
    int status = 0;
    std::string line;
    while (!exitRequested && source.next(&line)) {
        // Scripts are echoed so that the console shows what ran; "#-" lines stay quiet.
        if (!source.interactive() && line.compare(0, 2, "#-") != 0) {
            std::printf("%s\n", line.c_str());
            std::fflush(stdout);
        }
        if (runLine(line) != 0)
            status = 1;
    }
    return status;
}

// Keeps shellDepth right on every way out.
struct DepthGuard {
    DepthGuard()
    {
        // Only a thread's outermost shell clears an old exit request; a nested script leaves the
        // flag alone.
        if (shellDepth++ == 0)
            exitRequested = false;
    }
    ~DepthGuard() { shellDepth--; }
};

int runScript(const char *pathname)
{
    // A script that includes itself, started from depth 0, passes here at depths 0 to 31 and is
    // refused at 32.
    if (shellDepth >= maxIncludeDepth) {
        std::fprintf(stderr, "Error: scripts nested more than %d deep; not reading %s\n", maxIncludeDepth,
                     pathname);
        return -1;
    }
    std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(pathname, "r"), &std::fclose);
    if (!file) {
        std::fprintf(stderr, "Can't open %s: %s\n", pathname, std::strerror(errno));
        return -1;
    }
    struct stat info;
    // fopen can succeed on a directory opened for reading, and the failure would then show only at
    // the first read.
    if (fstat(fileno(file.get()), &info) == 0 && S_ISDIR(info.st_mode)) {
        std::fprintf(stderr, "Can't open %s: %s\n", pathname, std::strerror(EISDIR));
        return -1;
    }
    // Created after the checks, so a script that cannot be opened changes neither the depth nor
    // the exit flag.
    DepthGuard depth;
    LineSource source(file.get(), false);
    return runSource(source);
}

} // namespace
} // namespace iocshImpl

extern "C" {

// Returns 0 when no line failed, 1 when at least one did (the lines after it still run) and -1
// when the script could not be started. A null pathname means stdin, with readline if that is a
// terminal.
int iocsh(const char *pathname)
{
    using namespace iocshImpl;
    if (pathname)
        return runScript(pathname);
    DepthGuard depth;
    LineSource source(stdin, isatty(STDIN_FILENO) != 0);
    return runSource(source);
}

// Runs one line without changing the depth or clearing the exit flag. A newline in cmd is just a
// separator, so two lines do not become two commands.
int iocshCmd(const char *cmd)
{
    if (!cmd)
        return 0;
    return iocshImpl::runLine(cmd);
}

int iocshExitRequested(void)
{
    return iocshImpl::exitRequested ? 1 : 0;
}

} // extern "C"
