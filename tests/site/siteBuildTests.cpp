// The files an EPICS site builds and runs: settings records process at init and commands do
// not, the simulated cameras are built and installed with our PvAPI, the example IOC loads
// only what the module, the IOC and a default ADCore ship, and the operator screen names
// only records that exist.
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "siteFiles.h"

namespace {

// These constants build on one another, so they must stay in this order: within one source file,
// namespace variables are initialised from top to bottom.
const std::string top = KORVANE_SOURCE_DIR;
const std::string iocTop = top + "/iocs/korvaneIOC";
const std::string iocBoot = iocTop + "/iocBoot/iocKorvane";

// True for directories as well as files, since stat succeeds on both.
bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Reading errors and an empty result are reported here, so that a caller's loop over no records
// cannot pass for a successful check. Records are returned by value; a caller that keeps pointers
// to them must keep the vector too.
std::vector<DbRecord> moduleRecords()
{
    std::string errors;
    std::vector<DbRecord> all = recordsIn(top + "/korvaneApp/Db", {".template"}, &errors);
    EXPECT_EQ(errors, "");
    EXPECT_FALSE(all.empty());
    return all;
}

bool isOutputType(const std::string &type)
{
    static const std::set<std::string> outputs = {"ao",       "bo",         "longout", "int64out", "mbbo",
                                                  "mbboDirect", "stringout", "lso",     "aao"};
    return outputs.count(type) != 0;
}

// A field that is absent and one set to an empty string both give \"\", so callers cannot tell
// them apart.
std::string field(const DbRecord &r, const std::string &name)
{
    auto it = r.fields.find(name);
    return it == r.fields.end() ? "" : it->second;
}

// Writes that act rather than set: they must not fire when the IOC boots.
const std::set<std::string> commandDrvInfos = {"KV_READ_STATISTICS", "KV_RESET_TIMER", "KV_TRIGGER_SOFTWARE",
                                               "KV_BAD_FRAME_COUNTER"};

// A command record writes a command parameter, or (a soft record) processes a command record.
bool isCommand(const DbRecord &r, const std::set<std::string> &commandRecords)
{
    // A record with a drvInfo is judged by that alone; its OUT field is looked at just when there
    // is none.
    std::string drv = r.drvInfo();
    if (!drv.empty())
        return commandDrvInfos.count(drv) != 0;
    // OUT may carry link options after the record name, so $(P)$(R)X PP is cut at the first blank
    // to $(P)$(R)X. An empty OUT gives an empty target, which matches no command record.
    std::string out = field(r, "OUT");
    std::string target = out.substr(0, out.find_first_of(" \t"));
    return commandRecords.count(target) != 0;
}

TEST(SiteSettings, EverySettingRecordProcessesAtInitAndNoCommandDoes)
{
    std::vector<DbRecord> records = moduleRecords();
    // Collected in a pass of its own because a soft record may stand before the command record it
    // processes, and isCommand needs the complete set. Just records with a command drvInfo enter
    // it, so a soft record that points at another soft record counts as a setting.
    std::set<std::string> commandRecords;
    for (const DbRecord &r : records)
        if (isOutputType(r.type) && commandDrvInfos.count(r.drvInfo()))
            commandRecords.insert(r.name);
    // Each command named above has its record, so the list cannot drift from the database.
    std::set<std::string> seen;
    for (const DbRecord &r : records)
        if (commandDrvInfos.count(r.drvInfo()))
            seen.insert(r.drvInfo());
    EXPECT_EQ(seen, commandDrvInfos);

    int settings = 0, commands = 0;
    for (const DbRecord &r : records) {
        if (!isOutputType(r.type))
            continue;
        std::string pini = field(r, "PINI");
        if (isCommand(r, commandRecords)) {
            commands++;
            // A command may leave PINI out or switch it off by name or number. With YES, it would
            // act each time the IOC starts.
            EXPECT_TRUE(pini.empty() || pini == "NO" || pini == "0") << r.where() << ": a command with PINI " << pini;
        } else {
            settings++;
            EXPECT_EQ(pini, "YES") << r.where() << ": a setting without PINI, autosave's value would not reach the camera"
                << " (a command instead? add its drvInfo to commandDrvInfos here)";
        }
    }
    EXPECT_GT(settings, 0);
    // ReadStatistics, its poll, ResetTimer, TriggerSoftware, BadFrameCounter.
    EXPECT_GE(commands, 5);
}

TEST(SiteSettings, EveryAutosavedRecordIsASettingThatProcessesAtInit)
{
    std::map<std::string, const DbRecord *> byName;
    // byName points into this vector, so it is filled first and not changed while the map is in
    // use.
    std::vector<DbRecord> records = moduleRecords();
    for (const DbRecord &r : records)
        byName[r.name] = &r;
    std::istringstream req(readFile(top + "/korvaneApp/Db/korvane_settings.req"));
    std::string line;
    int entries = 0;
    while (std::getline(req, line)) {
        // Cuts a comment off the line. Without a # the find result is npos, and substr then keeps
        // the whole line.
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string pv;
        // Just the first word of a line counts. A line that is blank, or that held nothing but a
        // comment, has none and is skipped.
        if (!(words >> pv))
            continue;
        entries++;
        // A field other than VAL is restored as it is (ReadStatisticsPoll.SCAN).
        if (pv.find('.') != std::string::npos) {
            // The field name is dropped for the lookup, so $(P)$(R)ReadStatisticsPoll.SCAN is
            // searched as $(P)$(R)ReadStatisticsPoll. PINI is not demanded here, as the restored
            // field is not the value that processing sends on.
            EXPECT_TRUE(byName.count(pv.substr(0, pv.find('.')))) << pv;
            continue;
        }
        auto it = byName.find(pv);
        // Has to be fatal, since the iterator is dereferenced below.
        ASSERT_NE(it, byName.end()) << pv << " is not a record of the module";
        EXPECT_TRUE(isOutputType(it->second->type)) << pv;
        EXPECT_EQ(field(*it->second, "PINI"), "YES") << pv;
    }
    EXPECT_GT(entries, 0);
}

// ---- Makefiles --------------------------------------------------------------------------

std::vector<std::string> linesOf(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // Trailing blanks and carriage returns are removed so that lines can be compared whole.
        // Leading blanks stay, because they set a Makefile's recipe lines apart. Empty lines are
        // kept as \"\".
        size_t end = line.find_last_not_of(" \t\r");
        lines.push_back(end == std::string::npos ? "" : line.substr(0, end + 1));
    }
    return lines;
}

// The two branches of the first `ifeq ($(PVAPI_EXTERNAL), YES)` block, nested blocks included.
struct Branches {
    // external holds the lines used when PVAPI_EXTERNAL is YES, ours those after the else. found
    // tells an absent block from one with empty branches.
    std::vector<std::string> external, ours;
    bool found = false;
};

Branches pvapiBranches(const std::string &makefile)
{
    Branches b;
    // Doubles as the state of the scan: null until the block is reached, then the branch that
    // receives lines. It points into b, which therefore must not be replaced while scanning.
    std::vector<std::string> *into = nullptr;
    int depth = 0;
    for (const std::string &line : linesOf(makefile)) {
        bool opens = line.rfind("ifeq", 0) == 0 || line.rfind("ifneq", 0) == 0 || line.rfind("ifdef", 0) == 0 ||
                     line.rfind("ifndef", 0) == 0;
        if (!into) {
            // The line must match exactly, spacing included. A block written with other blanks is
            // not found, and the callers' check of found then fails.
            if (line == "ifeq ($(PVAPI_EXTERNAL), YES)") {
                b.found = true;
                into = &b.external;
                depth = 1;
            }
            continue;
        }
        // depth is 1 directly inside the block. A nested ifeq raises it to 2, and its endif lowers
        // it to 1 and is stored as an ordinary line. The next endif lowers it to 0 and ends the
        // scan. The decrement sits inside the condition, so it happens for endif lines alone.
        if (opens)
            depth++;
        else if (line.rfind("endif", 0) == 0 && --depth == 0)
            break;
        else if (depth == 1 && line == "else") {
            // Just an else at depth 1 switches branches. One that belongs to a nested conditional
            // is stored with that conditional's lines in the current branch.
            into = &b.ours;
            continue;
        }
        into->push_back(line);
    }
    return b;
}

// Compares whole lines, so INC += PvSim.h is not found in a line that names a second header too.
bool has(const std::vector<std::string> &lines, const std::string &line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::vector<std::string> exportedRegistrars(const std::string &dir)
{
    std::vector<std::string> names;
    for (const std::string &f : filesIn(dir, ".cpp")) {
        std::vector<std::string> r = allMatches(readFile(dir + "/" + f), R"(epicsExportRegistrar\(\s*(\w+)\s*\))");
        names.insert(names.end(), r.begin(), r.end());
    }
    // Sorted so that the result can be compared with another sorted list regardless of file order.
    // Duplicates stay, so a registrar exported twice does not match one named once.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(SiteBuild, SimulatedCamerasAreBuiltAndInstalledWithOurPvApiOnly)
{
    Branches b = pvapiBranches(readFile(top + "/korvaneApp/src/Makefile"));
    ASSERT_TRUE(b.found) << "no PVAPI_EXTERNAL block in korvaneApp/src/Makefile";
    for (const char *line : {"LIBRARY_IOC_Linux += pvsim", "DBD += pvsimSupport.dbd", "INC += PvSim.h",
                             "SRC_DIRS += $(TOP)/pvapi/iocsh"}) {
        // Each line is required in one branch and forbidden in the other, so moving it out of the
        // conditional fails the test as surely as deleting it.
        EXPECT_TRUE(has(b.ours, line)) << line << " missing where our PvAPI is built";
        EXPECT_FALSE(has(b.external, line)) << line << " where the maker's PvAPI is used";
    }
    EXPECT_TRUE(exists(top + "/pvapi/include/PvSim.h"));
    EXPECT_TRUE(exists(top + "/pvapi/iocsh/pvsimSupport.dbd"));

    std::string ours;
    for (const std::string &line : b.ours)
        ours += line + "\n";
    // The source names are gathered from the else branch alone and must equal the directory's .cpp
    // files, so a source added to the directory but not to the Makefile shows up here, and so does
    // the reverse.
    std::vector<std::string> listed = allMatches(ours, R"(pvsim_SRCS\s*\+=\s*(\S+))");
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, filesIn(top + "/pvapi/iocsh", ".cpp")) << "pvsim_SRCS";

    std::vector<std::string> named =
        allMatches(readFile(top + "/pvapi/iocsh/pvsimSupport.dbd"), R"(registrar\(\s*(\w+)\s*\))");
    std::sort(named.begin(), named.end());
    // Holds in both directions: a registrar named in the dbd needs an export in the sources, and
    // an exported one needs its dbd entry.
    EXPECT_EQ(named, exportedRegistrars(top + "/pvapi/iocsh"));
    EXPECT_FALSE(named.empty());
}

TEST(SiteBuild, ExampleIocNamesTheSimRegistrarAndLinksTheSimLibraryBeforePvApi)
{
    std::string makefile = readFile(iocTop + "/korvaneIOCApp/src/Makefile");
    ASSERT_FALSE(makefile.empty());
    Branches b = pvapiBranches(makefile);
    ASSERT_TRUE(b.found);
    EXPECT_TRUE(has(b.ours, "$(PROD_NAME)_DBD += pvsimSupport.dbd"));
    EXPECT_TRUE(has(b.ours, "PROD_LIBS += pvsim"));
    EXPECT_FALSE(has(b.external, "PROD_LIBS += pvsim"));
    std::vector<std::string> lines = linesOf(makefile);
    // Gives the index of the first equal line, or the number of lines when there is none. An
    // absent line on the left of a comparison therefore fails it.
    auto at = [&](const std::string &line) { return std::find(lines.begin(), lines.end(), line) - lines.begin(); };
    // Library order matters to a static link, where a library is listed before those that supply
    // its symbols: korvane, then pvsim, then PvAPI. They must also be set before the included
    // makefile that comes after them.
    EXPECT_LT(at("PROD_LIBS += korvane"), at("PROD_LIBS += pvsim"));
    EXPECT_LT(at("PROD_LIBS += pvsim"), at("PROD_LIBS += PvAPI"));
    EXPECT_LT(at("PROD_LIBS += PvAPI"), at("include $(ADCORE)/ADApp/commonDriverMakefile"));
    EXPECT_TRUE(has(lines, "$(PROD_NAME)_DBD += korvaneSupport.dbd"));

    // The file plug-ins are linked only when the IOC sees the areaDetector site settings.
    std::string site = readFile(iocTop + "/configure/CONFIG_SITE");
    // The leading dash is part of the expected text: it lets make carry on when the file does not
    // exist.
    EXPECT_NE(site.find("-include $(AREA_DETECTOR)/configure/CONFIG_SITE.local"), std::string::npos);
    EXPECT_NE(site.find("include $(KORVANE)/configure/CONFIG_SITE.pvapi"), std::string::npos);
}

// ---- the example IOC's start-up ---------------------------------------------------------

// A start-up line without its comment; empty for comment lines.
std::string command(std::string line)
{
    // Just whole-line comments are recognised; a # later in the line stays in the command.
    // startupScripts also uses this function to drop the blanks between < and a file name.
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#')
        return "";
    return line.substr(start);
}

// The arguments of `name(...)`, quotes removed.
std::vector<std::string> arguments(const std::string &cmd)
{
    std::vector<std::string> args;
    // The last closing parenthesis is taken, so macros such as $(P) inside the arguments do not
    // end the list. A line without parentheses gives no arguments at all.
    size_t open = cmd.find('('), close = cmd.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return args;
    std::string inner = cmd.substr(open + 1, close - open - 1), word;
    bool quoted = false;
    for (char c : inner) {
        // Quotes are dropped but protect commas and blanks: f(\"a, b\", c) gives a, b as the first
        // argument and c as the second. Unquoted blanks are removed.
        if (c == '"')
            quoted = !quoted;
        else if (c == ',' && !quoted) {
            args.push_back(word);
            word.clear();
        } else if (quoted || (c != ' ' && c != '\t'))
            word += c;
    }
    // The last word has no comma after it, so it is added here. As a result f() gives one empty
    // argument, not none.
    args.push_back(word);
    return args;
}

// What the iocBoot Makefile writes: its TARGETS, and the `< file` lines it puts into the
// generated scripts for each file plug-in it may choose.
struct IocBootMake {
    std::set<std::string> targets;
    std::set<std::string> generatedLoads;
    std::set<std::string> generatedRequests;
    // The `< file` lines of each generated script (every choice make may take).
    std::map<std::string, std::set<std::string>> loadsOf;
};

// A Makefile pattern with make's $(p) replaced by the plug-in's name.
std::string withPlugin(std::string pattern, const std::string &plugin)
{
    // The 4 is the length of $(p). Searching resumes after the inserted name, so the replacement
    // is not scanned again; file$(p).cmd with TIFF becomes fileTIFF.cmd.
    for (size_t at = pattern.find("$(p)"); at != std::string::npos; at = pattern.find("$(p)", at + plugin.size()))
        pattern.replace(at, 4, plugin);
    return pattern;
}

IocBootMake iocBootMake()
{
    IocBootMake m;
    std::string makefile = readFile(iocBoot + "/Makefile");
    // Takes the rest of each assignment line, written with = or +=, and splits it at blanks, so
    // targets may be spread over several lines.
    for (const std::string &list : allMatches(makefile, R"(TARGETS\s*\+?=\s*([^\n]+))")) {
        std::istringstream words(list);
        std::string w;
        while (words >> w)
            m.targets.insert(w);
    }
    // Picks the name that follows a WITH_ option's test: from $(filter YES,$(WITH_TIFF)),TIFF) it
    // takes TIFF. Each such name counts whatever the options are set to, so the checks cover the
    // choices of all builds.
    std::vector<std::string> plugins = allMatches(makefile, R"(\$\(filter YES,\$\(WITH_\w+\)\),(\w+)\))");
    for (const std::string &p : plugins) {
        // A line without $(p) comes back from withPlugin unchanged for each plug-in, and the set
        // keeps it once.
        for (std::string load : allMatches(makefile, R"re(echo "< (\S+)")re"))
            m.generatedLoads.insert(withPlugin(load, p));
        for (std::string req : allMatches(makefile, R"re(echo 'file "(\S+)")re"))
            m.generatedRequests.insert(withPlugin(req, p));
    }
    // Each rule's recipe, from "name.cmd:" to the next blank line.
    for (const std::string &target : m.targets) {
        // The newline in front and the colon behind make sure that a rule is found, not a mention
        // of the target elsewhere. A target without a rule in this form is left without loads.
        size_t at = makefile.find("\n" + target + ":");
        if (at == std::string::npos)
            continue;
        // Searching starts one character later, so the newline that was matched in front of the
        // target cannot count as part of the blank line. A rule at the end of the file runs to its
        // end.
        size_t end = makefile.find("\n\n", at + 1);
        std::string recipe = makefile.substr(at, end == std::string::npos ? std::string::npos : end - at);
        for (const std::string &load : allMatches(recipe, R"re(echo "< (\S+)")re")) {
            if (load.find("$(p)") == std::string::npos)
                m.loadsOf[target].insert(load);
            for (const std::string &p : plugins)
                if (load.find("$(p)") != std::string::npos)
                    m.loadsOf[target].insert(withPlugin(load, p));
        }
    }
    return m;
}

// The environment variable that chooses start-up scripts when the IOC runs (the camera's
// features), as st.cmd names it in a script's name.
const std::string runtimeChoice = "$(KV_FEATURES=NO)";

// Start-up scripts in the order they run, each with its command lines.
struct Script {
    std::string name;
    std::vector<std::string> commands;
};

// Works through a queue that starts with st.cmd: the scripts it names are added at the back, and
// those they name after them. make is passed by value because looking up loadsOf with brackets may
// insert an entry. Trouble is appended to problems and the walk goes on, so one call finds as much
// as possible.
std::vector<Script> startupScripts(IocBootMake make, std::vector<std::string> *problems)
{
    std::vector<Script> scripts;
    std::vector<std::string> pending = {"st.cmd"};
    std::set<std::string> visited;
    while (!pending.empty()) {
        std::string name = pending.front();
        pending.erase(pending.begin());
        // A script named twice is read once, which also ends the walk when scripts include each
        // other.
        if (!visited.insert(name).second)
            continue;
        Script s{name, {}};
        // A generated name wins over a file of the same name in the directory, since make writes
        // it.
        bool generated = make.targets.count(name) != 0;
        std::vector<std::string> lines;
        if (generated) {
            // envPaths holds only epicsEnvSet lines, written by EPICS base's rules.
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".cmd") == 0)
                for (const std::string &load : make.loadsOf[name])
                    lines.push_back("< " + load);
        } else if (exists(iocBoot + "/" + name)) {
            lines = linesOf(readFile(iocBoot + "/" + name));
        } else {
            problems->push_back(name + " is neither shipped in the IOC nor written by its Makefile");
            continue;
        }
        for (const std::string &line : lines) {
            std::string cmd = command(line);
            if (cmd.empty())
                continue;
            // The < lines are kept among the commands too, not just followed.
            s.commands.push_back(cmd);
            if (cmd[0] == '<') {
                std::string file = command(cmd.substr(1));
                // A choice made at run time from the environment: every choice is followed.
                size_t choice = file.find(runtimeChoice);
                // A line such as < features$(KV_FEATURES=NO).cmd queues featuresYES.cmd and
                // featuresNO.cmd, so both must exist, whichever one a given start would use.
                if (choice != std::string::npos) {
                    for (const char *value : {"YES", "NO"})
                        pending.push_back(std::string(file).replace(choice, runtimeChoice.size(), value));
                    continue;
                }
                // Scripts are looked up by plain name in the IOC's boot directory, so a name with
                // another macro or a path cannot be followed and is reported.
                if (file.find('$') != std::string::npos || file.find('/') != std::string::npos)
                    problems->push_back(name + " runs " + file + ", which the IOC does not ship");
                else
                    pending.push_back(file);
            }
        }
        scripts.push_back(s);
    }
    return scripts;
}

// ADCore's templates and plug-in commands that every ADCore build has (no WITH_* option),
// and those of the optional file savers, each allowed only in the script that loads it.
const std::set<std::string> adcoreDefaultTemplates = {
    "ADBase.template",        "NDStdArrays.template",   "NDROI.template",      "NDROIStat.template",
    "NDStats.template",       "NDProcess.template",     "NDTransform.template", "NDOverlay.template",
    "NDColorConvert.template", "NDCircularBuff.template", "NDAttribute.template", "NDTimeSeries.template",
    "NDFFT.template",         "NDFileNull.template",    "NDCodec.template"};
const std::set<std::string> adcoreDefaultCommands = {
    "NDStdArraysConfigure",  "NDROIConfigure",          "NDROIStatConfigure",   "NDStatsConfigure",
    "NDProcessConfigure",    "NDTransformConfigure",    "NDOverlayConfigure",   "NDColorConvertConfigure",
    "NDCircularBuffConfigure", "NDAttrConfigure",       "NDTimeSeriesConfigure", "NDFFTConfigure",
    "NDFileNullConfigure",   "NDCodecConfigure"};
// Maps a script to the template and the configure command that it alone may use. The same names in
// another script are reported, because that script would also run in builds without the plug-in.
const std::map<std::string, std::pair<std::string, std::string>> optionalSavers = {
    {"fileTIFF.cmd", {"NDFileTIFF.template", "NDFileTIFFConfigure"}},
    {"fileJPEG.cmd", {"NDFileJPEG.template", "NDFileJPEGConfigure"}},
};

std::set<std::string> moduleInstalls()
{
    std::set<std::string> installed;
    // Takes the first word after each DB += in the Makefile; these names stand for the files found
    // in $(KORVANE)/db.
    for (const std::string &f : allMatches(readFile(top + "/korvaneApp/Db/Makefile"), R"(DB\s*\+=\s*(\S+))"))
        installed.insert(f);
    return installed;
}

TEST(SiteIoc, StartupLoadsOnlyFilesTheModuleTheIocOrADefaultADCoreShip)
{
    IocBootMake make = iocBootMake();
    EXPECT_TRUE(make.targets.count("envPaths"));
    // An exact comparison, so a plug-in added to the Makefile must be added here as well.
    EXPECT_EQ(make.generatedLoads, (std::set<std::string>{"fileTIFF.cmd", "fileJPEG.cmd", "statsTimeSeries.cmd"}));
    std::vector<std::string> problems;
    std::vector<Script> scripts = startupScripts(make, &problems);
    std::set<std::string> ran;
    for (const Script &s : scripts)
        ran.insert(s.name);
    // Guards against a walk that stops early: if these scripts were not reached, the checks below
    // would pass without having looked at them.
    EXPECT_TRUE(ran.count("korvanePlugins.cmd") && ran.count("fileTIFF.cmd") && ran.count("fileJPEG.cmd"));
    EXPECT_TRUE(ran.count("featuresYES.cmd") && ran.count("featuresNO.cmd") && ran.count("featureSaveYES.cmd") &&
                ran.count("featureSaveNO.cmd"));

    std::set<std::string> installed = moduleInstalls();
    for (const Script &s : scripts) {
        auto saver = optionalSavers.find(s.name);
        std::set<std::string> written; // by featureDb in this script
        for (const std::string &cmd : s.commands) {
            // featureDb writes a template named after its second argument. The name is noted as
            // the commands are read in order, so a load is accepted just when it follows featureDb
            // in the same script.
            if (cmd.rfind("featureDb", 0) == 0 && arguments(cmd).size() == 2)
                written.insert(arguments(cmd)[1] + ".template");
            std::string name = cmd.substr(0, cmd.find_first_of("( \t"));
            // ND and Configure make up 11 characters, so a longer name has a plug-in name between
            // them. Other commands are not judged here.
            if (name.rfind("ND", 0) == 0 && name.size() > 11 &&
                name.compare(name.size() - 9, 9, "Configure") == 0) {
                bool allowed = adcoreDefaultCommands.count(name) ||
                               (saver != optionalSavers.end() && saver->second.second == name);
                if (!allowed)
                    problems.push_back(s.name + ": " + name + " is not a plug-in that every ADCore build has");
            }
            if (cmd.rfind("dbLoadRecords", 0) == 0 || cmd.rfind("dbLoadTemplate", 0) == 0) {
                std::string path = arguments(cmd).at(0);
                // Keeps what follows the last slash. Without a slash rfind gives npos, and adding
                // 1 wraps to 0, so the whole path is kept.
                std::string file = path.substr(path.rfind('/') + 1);
                if (path.rfind("$(KORVANE)/db/", 0) == 0) {
                    if (!installed.count(file))
                        problems.push_back(s.name + ": " + path + " is not installed by the module");
                } else if (path.rfind("$(ADCORE)/db/", 0) == 0) {
                    bool allowed = adcoreDefaultTemplates.count(file) ||
                                   (saver != optionalSavers.end() && saver->second.first == file);
                    if (!allowed)
                        problems.push_back(s.name + ": " + path + " is not in every ADCore build");
                } else if (path != "$(AUTOSAVE)/db/save_restoreStatus.db" && !written.count(path)) {
                    problems.push_back(s.name + ": loads " + path);
                }
            }
        }
    }
    // Reported at the end, so that one run lists all the problems instead of the first.
    for (const std::string &p : problems)
        ADD_FAILURE() << p;
}

TEST(SiteIoc, WithoutCameraIdASimulatedColourCameraIsAddedAfterTheRegistrarAndUsed)
{
    std::vector<std::string> commands;
    for (const std::string &line : linesOf(readFile(iocBoot + "/st.cmd")))
        if (!command(line).empty())
            commands.push_back(command(line));
    // Finds the first command that begins with the prefix. The result is signed so that -1 can
    // mean absent and still be ordered against other positions.
    auto index = [&](const std::string &prefix) {
        for (size_t i = 0; i < commands.size(); i++)
            if (commands[i].rfind(prefix, 0) == 0)
                return static_cast<long>(i);
        return -1L;
    };
    long registrar = index("korvaneIOC_registerRecordDeviceDriver(pdbbase)");
    long sim = index("simCameraDefault");
    long config = index("korvaneConfig");
    long init = index("iocInit");
    // The three fatal checks form a chain: registrar is at least 0, and sim and config lie beyond
    // it. None of them is then -1 when sim and config are used as indexes below.
    ASSERT_GE(registrar, 0);
    ASSERT_GT(sim, registrar) << "the simCamera* commands exist only after the registrar";
    ASSERT_GT(config, sim);
    EXPECT_GT(init, config);
    // dbLoadDatabase names the dbd the IOC builds.
    EXPECT_EQ(arguments(commands.at(index("dbLoadDatabase"))).at(0), "$(TOP)/dbd/korvaneIOC.dbd");

    std::vector<std::string> simArgs = arguments(commands[sim]);
    ASSERT_EQ(simArgs.size(), 4u);
    // The first argument is the name of an environment variable, not its value. korvaneConfig
    // reads the same variable as its second argument, which is how the simulated camera reaches
    // the driver.
    EXPECT_EQ(simArgs[0], "CAMERA_ID");
    EXPECT_NE(simArgs[3].find("sensor=Bayer"), std::string::npos) << "a colour camera";
    std::vector<std::string> configArgs = arguments(commands[config]);
    ASSERT_GE(configArgs.size(), 2u);
    EXPECT_EQ(configArgs[1], "$(CAMERA_ID)");
    // No other line sets CAMERA_ID, so a value from the environment is used as given.
    for (const std::string &c : commands)
        EXPECT_EQ(c.find("epicsEnvSet(\"CAMERA_ID\""), std::string::npos) << c;
}

// st.cmd's commands with each `< script` of the run-time choice replaced by the commands of
// that choice's script.
std::vector<std::string> startupWithChoice(const std::string &value)
{
    std::vector<std::string> out;
    for (const std::string &line : linesOf(readFile(iocBoot + "/st.cmd"))) {
        std::string cmd = command(line);
        if (cmd.empty())
            continue;
        size_t at = cmd.find(runtimeChoice);
        if (cmd[0] == '<' && at != std::string::npos) {
            // Dropping the < moves the macro one place to the left, hence at - 1. In <
            // features$(KV_FEATURES=NO).cmd it starts at 10, and at 9 once the < is gone.
            std::string file = command(cmd.substr(1).replace(at - 1, runtimeChoice.size(), value));
            // The chosen script's commands are inserted in place, so positions in the result
            // reflect the order of execution. Other < lines, in st.cmd or in the chosen script,
            // are not followed.
            for (const std::string &inner : linesOf(readFile(iocBoot + "/" + file)))
                if (!command(inner).empty())
                    out.push_back(command(inner));
            continue;
        }
        out.push_back(cmd);
    }
    return out;
}

TEST(SiteIoc, WithKvFeaturesTheCamerasFilesAreWrittenAfterTheDriverLoadedBeforeInitAndSaved)
{
    auto index = [](const std::vector<std::string> &commands, const std::string &prefix) {
        for (size_t i = 0; i < commands.size(); i++)
            if (commands[i].rfind(prefix, 0) == 0)
                return static_cast<long>(i);
        return -1L;
    };
    std::vector<std::string> yes = startupWithChoice("YES"), no = startupWithChoice("NO");
    long config = index(yes, "korvaneConfig"), init = index(yes, "iocInit");
    long featureDb = index(yes, "featureDb(");
    ASSERT_GE(featureDb, 0) << "featuresYES.cmd runs no featureDb";
    EXPECT_GT(featureDb, config);
    EXPECT_LT(featureDb, init);
    std::vector<std::string> args = arguments(yes[featureDb]);
    ASSERT_EQ(args.size(), 2u);
    EXPECT_EQ(args[0], "$(PORT)");
    // The second argument is split at its last slash: the part before it is a directory that make
    // must create, the part after it the base name shared by the .template, .sav and .req files
    // checked below.
    const std::string prefix = args[1];
    const std::string dir = prefix.substr(0, prefix.rfind('/')), base = prefix.substr(prefix.rfind('/') + 1);
    EXPECT_TRUE(iocBootMake().targets.count(dir)) << "make creates " << dir << "/";

    // Built from featureDb's own argument, so renaming the output in one place without the other
    // leaves load at -1 and fails the next check.
    long load = index(yes, "dbLoadRecords(\"" + prefix + ".template\"");
    ASSERT_GT(load, featureDb) << "the template featureDb wrote is loaded after it";
    EXPECT_LT(load, init);
    std::vector<std::string> loadArgs = arguments(yes[load]);
    ASSERT_EQ(loadArgs.size(), 2u);
    // Commas are put around both the argument and the macro so that just a whole entry matches.
    // ADDR=0 would not be found in ADDR=01, nor R=cam1: inside XR=cam1:.
    for (const char *m : {"P=$(PREFIX)", "R=cam1:", "PORT=$(PORT)", "ADDR=0", "TIMEOUT=1"})
        EXPECT_NE(("," + loadArgs[1] + ",").find(std::string(",") + m + ","), std::string::npos) << m;

    long path = index(yes, "set_requestfile_path(\"./" + dir + "\")");
    long restore = index(yes, "set_pass1_restoreFile(\"" + base + ".sav\")");
    long save = index(yes, "create_monitor_set(\"" + base + ".req\"");
    EXPECT_GE(path, 0) << "the request file's directory is on the request path";
    EXPECT_GE(restore, 0);
    // The restore file must be named before iocInit, which does the restoring. The monitor set
    // below needs running records, so it comes after.
    EXPECT_LT(restore, init);
    EXPECT_GT(save, init);

    // Without it the start-up is the default one.
    for (const std::string &c : no) {
        EXPECT_EQ(c.find("featureDb"), std::string::npos) << c;
        EXPECT_EQ(c.find(prefix), std::string::npos) << c;
    }
    // The five are the commands found above: featureDb, dbLoadRecords, set_requestfile_path,
    // set_pass1_restoreFile and create_monitor_set. A further command in a YES script changes the
    // difference and needs a change here.
    EXPECT_EQ(yes.size() - no.size(), 5u) << "featuresYES.cmd and featureSaveYES.cmd add their commands only";
}

TEST(SiteIoc, AutosaveRequestsAndDirectoryAreTheIocsOwnOrShipped)
{
    IocBootMake make = iocBootMake();
    EXPECT_TRUE(make.targets.count("autosave")) << "the iocBoot Makefile creates autosave/";
    std::string plugins = readFile(iocBoot + "/korvanePlugins.cmd");
    EXPECT_NE(plugins.find("set_savefile_path(\"./autosave\")"), std::string::npos);
    EXPECT_NE(readFile(iocBoot + "/st.cmd").find("create_monitor_set(\"auto_settings.req\""), std::string::npos);

    // ADCore's request files of the plug-ins loaded, and ADBase's.
    const std::set<std::string> adcoreRequests = {
        "ADBase_settings.req",   "NDStdArrays_settings.req", "NDROI_settings.req",     "NDStats_settings.req",
        "NDProcess_settings.req", "NDFileTIFF_settings.req",  "NDFileJPEG_settings.req", "NDTimeSeries_settings.req"};
    std::set<std::string> installed = moduleInstalls();
    std::vector<std::string> pending = {"auto_settings.req"};
    std::set<std::string> visited;
    while (!pending.empty()) {
        std::string name = pending.back();
        pending.pop_back();
        // Request files may name one another, so a name already handled is skipped and the loop
        // ends.
        if (!visited.insert(name).second)
            continue;
        std::string text;
        if (make.targets.count(name)) {
            // A generated request file does not exist in the sources, so its text is put together
            // from the file lines that the Makefile may echo.
            for (const std::string &r : make.generatedRequests)
                text += "file \"" + r + "\", P=$(P)\n";
        } else if (exists(iocBoot + "/" + name)) {
            text = readFile(iocBoot + "/" + name);
        } else {
            ADD_FAILURE() << name << " is neither shipped in the IOC nor written by its Makefile";
            continue;
        }
        for (const std::string &file : allMatches(text, R"re(file\s+"([^"]+)")re")) {
            // Files that ADCore or the module ships are accepted by name and not opened. Other
            // names are queued and must turn out to be the IOC's own.
            if (adcoreRequests.count(file) || installed.count(file))
                continue;
            pending.push_back(file);
        }
    }
    // These names are reached by following the chain from auto_settings.req, so a dropped file
    // line fails here.
    EXPECT_TRUE(visited.count("korvanePlugins_settings.req"));
    EXPECT_TRUE(visited.count("filePlugins_settings.req"));
    EXPECT_TRUE(visited.count("timeSeries_settings.req"));
}

// The start-up's macros as its epicsEnvSet lines set them (PREFIX, PORT, ...).
std::string expandEnv(std::string text, const std::map<std::string, std::string> &env)
{
    // Each round replaces the first macro left in the text, five at most, which also stops a value
    // that refers to itself. A replaced value is searched again, so a macro inside it is expanded
    // too.
    for (int round = 0; round < 5; round++) {
        size_t at = text.find("$(");
        if (at == std::string::npos)
            break;
        size_t end = text.find(')', at);
        if (end == std::string::npos)
            break;
        std::string name = text.substr(at + 2, end - at - 2);
        auto found = env.find(name);
        // An unset name becomes empty, and so does the $(NAME=default) form, because the text up
        // to the parenthesis is looked up as it stands.
        text.replace(at, end - at + 1, found == env.end() ? "" : found->second);
    }
    return text;
}

// A template's macro value (NAME=value in the second argument), or "".
std::string macro(const std::string &macros, const std::string &name)
{
    std::string key = name + "=";
    for (size_t at = macros.find(key); at != std::string::npos; at = macros.find(key, at + 1)) {
        // Accepts the name at the start or right after a comma. In NDARRAY_PORT=CAM,PORT=ST the
        // search for PORT first hits position 8, where an underscore precedes it, and goes on to
        // the one that gives ST.
        if (at != 0 && macros[at - 1] != ',')
            continue;
        size_t end = macros.find(',', at);
        return macros.substr(at + key.size(), end == std::string::npos ? std::string::npos : end - at - key.size());
    }
    return "";
}

// Every port a loaded template's records name (PORT, NDARRAY_PORT, and the time-series
// port that ADCore's NDStats.template names) is created by the start-up files.
TEST(SiteIoc, EveryPortTheLoadedTemplatesNameIsCreated)
{
    IocBootMake make = iocBootMake();
    std::vector<std::string> problems;
    std::vector<Script> scripts = startupScripts(make, &problems);
    std::map<std::string, std::string> env;
    std::set<std::string> created;
    std::vector<std::pair<std::string, std::string>> named; // port, where
    for (const Script &s : scripts) {
        for (const std::string &cmd : s.commands) {
            std::string name = cmd.substr(0, cmd.find_first_of("( \t"));
            std::vector<std::string> args = arguments(cmd);
            // Variables are recorded as the commands are read, so a macro is expanded with the
            // values set so far and a later setting replaces an earlier one.
            if (name == "epicsEnvSet" && args.size() == 2)
                env[args[0]] = args[1];
            bool creates = name == "korvaneConfig" ||
                           (name.rfind("ND", 0) == 0 && name.size() > 9 &&
                            name.compare(name.size() - 9, 9, "Configure") == 0);
            // The first argument of these commands is the name of the port they create, often
            // given through a macro, so it is expanded before it is compared.
            if (creates && !args.empty())
                created.insert(expandEnv(args[0], env));
            if (name == "dbLoadRecords" && args.size() >= 2) {
                std::string file = args[0].substr(args[0].rfind('/') + 1);
                std::string macros = expandEnv(args[1], env);
                for (const char *m : {"PORT", "NDARRAY_PORT"}) {
                    std::string port = macro(macros, m);
                    if (!port.empty())
                        named.emplace_back(port, s.name + ": " + file + " " + m);
                }
                // With PORT=STATS1 the template also needs STATS1_TS, a name that is not among its
                // macros and therefore has to be derived here.
                if (file == "NDStats.template")
                    named.emplace_back(macro(macros, "PORT") + "_TS", s.name + ": NDStats.template's time series");
            }
        }
    }
    for (const std::string &p : problems)
        ADD_FAILURE() << p;
    EXPECT_FALSE(named.empty());
    // Compared after all the scripts are read, so a port may be created in a script that comes
    // later in the list than the one naming it.
    for (const auto &n : named)
        EXPECT_TRUE(created.count(n.first)) << n.second << " names port " << n.first << ", which nothing creates";
}

// Every request file named by a loaded request file is found on the request path: the
// IOC's own and the generated ones in ./, the module's in $(KORVANE)/db, ADCore's in
// $(ADCORE)/db, and calc's sseq_settings.req (which ADCore's request files name) in calc's
// calcApp/Db.
TEST(SiteIoc, EveryRequestFileIsOnTheRequestPath)
{
    IocBootMake make = iocBootMake();
    std::vector<std::string> path;
    for (const std::string &line : linesOf(readFile(iocBoot + "/korvanePlugins.cmd"))) {
        std::string cmd = command(line);
        if (cmd.rfind("set_requestfile_path", 0) == 0)
            path.push_back(arguments(cmd).at(0));
    }
    // Directories are compared as written in the script, macros unexpanded, so ./ and . count as
    // different.
    auto onPath = [&](const std::string &dir) { return std::find(path.begin(), path.end(), dir) != path.end(); };
    std::set<std::string> installed = moduleInstalls();
    std::vector<std::string> pending = {"auto_settings.req"};
    std::set<std::string> visited;
    bool adcoreNamed = false;
    while (!pending.empty()) {
        std::string name = pending.back();
        pending.pop_back();
        if (!visited.insert(name).second)
            continue;
        std::string text;
        // The order decides who owns a name: a generated file first, then one in the boot
        // directory, then the module's, and the AD or ND prefix last. Just the first two kinds are
        // opened and searched for further names.
        if (make.targets.count(name)) {
            EXPECT_TRUE(onPath("./")) << name << " is written into the IOC's directory";
            for (const std::string &r : make.generatedRequests)
                text += "file \"" + r + "\", P=$(P)\n";
        } else if (exists(iocBoot + "/" + name)) {
            EXPECT_TRUE(onPath("./")) << name << " is shipped in the IOC's directory";
            text = readFile(iocBoot + "/" + name);
        } else if (installed.count(name)) {
            EXPECT_TRUE(onPath("$(KORVANE)/db")) << name << " is installed by the module";
            continue;
        } else if (name.rfind("AD", 0) == 0 || name.rfind("ND", 0) == 0) {
            EXPECT_TRUE(onPath("$(ADCORE)/db")) << name << " is ADCore's";
            adcoreNamed = true;
            continue;
        } else {
            ADD_FAILURE() << name << " is on no request path";
            continue;
        }
        for (const std::string &file : allMatches(text, R"re(file\s+"([^"]+)")re"))
            pending.push_back(file);
    }
    // Shows that the ADCore branch was reached; otherwise its path check would not have run at
    // all.
    EXPECT_TRUE(adcoreNamed);
    EXPECT_TRUE(onPath("$(CALC=)/calcApp/Db")) << "calc keeps sseq_settings.req in calcApp/Db";
}

// ---- the operator screen ----------------------------------------------------------------

// ADBase records the screen may use (ADCore R3-14 ADBase.template and NDArrayBase.template).
const std::set<std::string> adBaseRecords = {
    "Manufacturer_RBV", "Model_RBV", "SerialNumber_RBV", "FirmwareVersion_RBV", "SDKVersion_RBV",
    "DriverVersion_RBV", "ADCoreVersion_RBV", "AsynIO", "MaxSizeX_RBV", "MaxSizeY_RBV", "BinX", "BinX_RBV",
    "BinY", "BinY_RBV", "MinX", "MinX_RBV", "MinY", "MinY_RBV", "SizeX", "SizeX_RBV", "SizeY", "SizeY_RBV",
    "ArraySizeX_RBV", "ArraySizeY_RBV", "ArraySize_RBV", "DataType", "DataType_RBV", "ColorMode",
    "ColorMode_RBV", "AcquireTime", "AcquireTime_RBV", "AcquirePeriod", "AcquirePeriod_RBV", "Gain", "Gain_RBV",
    "ImageMode", "ImageMode_RBV", "NumImages", "NumImages_RBV", "NumImagesCounter_RBV", "Acquire",
    "Acquire_RBV", "DetectorState_RBV", "StatusMessage_RBV", "TimeRemaining_RBV", "ArrayCounter",
    "ArrayCounter_RBV", "ArrayRate_RBV", "ArrayCallbacks", "ArrayCallbacks_RBV"};

// Open and close tags pair up (enough to catch a hand edit that breaks the file).
std::string xmlProblem(const std::string &text)
{
    // A stack of the tags still open. For <a><b></a> the closing tag meets b on top, so the answer
    // is that </a> does not close <b>.
    std::vector<std::string> open;
    for (size_t at = text.find('<'); at != std::string::npos; at = text.find('<', at + 1)) {
        size_t end = text.find('>', at);
        if (end == std::string::npos)
            return "a tag is not ended";
        std::string tag = text.substr(at + 1, end - at - 1);
        // Declarations, comments and tags that end in a slash open nothing, so they are left off
        // the stack.
        if (tag.empty() || tag[0] == '?' || tag[0] == '!' || tag.back() == '/')
            continue;
        bool closing = tag[0] == '/';
        std::string name = tag.substr(closing ? 1 : 0);
        // Attributes are cut off at the first blank or line break, since the closing tag repeats
        // just the name.
        name = name.substr(0, name.find_first_of(" \t\n"));
        if (!closing) {
            open.push_back(name);
        } else if (open.empty() || open.back() != name) {
            return "</" + name + "> does not close " + (open.empty() ? "anything" : "<" + open.back() + ">");
        } else {
            open.pop_back();
        }
    }
    // Reports the innermost tag left open; an empty result means that the tags pair up.
    return open.empty() ? "" : "<" + open.back() + "> is not closed";
}

TEST(SiteScreen, EveryPvOfTheScreenIsARecordOfTheModuleOrOfADBase)
{
    std::string bob = readFile(top + "/korvaneApp/op/bob/korvane.bob");
    ASSERT_FALSE(bob.empty());
    EXPECT_EQ(bob.rfind("<?xml", 0), 0u);
    EXPECT_EQ(xmlProblem(bob), "");

    std::set<std::string> module;
    // Record names carry the $(P)$(R) prefix, which is removed so that they can be compared with
    // the ADBase names, listed without it.
    for (const DbRecord &r : moduleRecords())
        module.insert(r.name.substr(std::string("$(P)$(R)").size()));
    std::vector<std::string> pvs = allMatches(bob, R"(<pv_name>([^<]*)</pv_name>)");
    ASSERT_FALSE(pvs.empty());
    std::set<std::string> shown;
    for (const std::string &pv : pvs) {
        ASSERT_EQ(pv.rfind("$(P)$(R)", 0), 0u) << pv << ": not under $(P)$(R)";
        // The 8 is the length of $(P)$(R), checked in the line above. The field goes next, so
        // $(P)$(R)Gain.PREC is looked up as Gain.
        std::string name = pv.substr(8);
        name = name.substr(0, name.find('.'));
        EXPECT_TRUE(module.count(name) || adBaseRecords.count(name)) << pv << " names no record";
        shown.insert(name);
    }
    // The driver's own groups are there, each with its records.
    for (const char *group : {"Setup", "Readout", "Acquisition", "Trigger", "Sync inputs and outputs", "Strobe 1",
                              "Stream and statistics"})
        EXPECT_NE(bob.find(std::string("<widget type=\"group\" version=\"2.0.0\"><name>") + group + "</name>"),
                  std::string::npos)
            << group;
    // A sample of names from the driver and from ADBase. It catches a widget dropped from the
    // screen, which the loop over the existing names cannot notice.
    for (const char *name : {"BayerConvert", "TimestampType", "TriggerEvent", "SyncOut3Invert", "Strobe1Duration",
                             "ByteRate_RBV", "ReadStatistics", "SerialNumber_RBV", "DriverVersion_RBV"})
        EXPECT_TRUE(shown.count(name)) << name << " is not on the screen";
}

} // namespace
