// featureDb's files on disk and the command's paths: camera present, camera absent with and
// without earlier files, bad arguments; the snapshot is a stand-in so that each path is
// reached without a driver.

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "featureFilesCheck.h"
#include "korvaneFeatureFiles.h"

using pvapi::FeatureInfo;

namespace {

// Gives each test an empty directory of its own and a feature source whose answer the test
// chooses. The source is a static function with no fixture object to look at, so its call counter
// and its camera switch are static too, and SetUp puts both back because they outlive a single
// test.
class FeatureDb : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An unset TMPDIR and an empty one both lead to /tmp.
        const char *tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/featureDbXXXXXX";
        // mkdtemp writes the name it chose over the six X characters, so it needs a writable
        // buffer with a terminating null, which the string's own const text is not.
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        ASSERT_NE(mkdtemp(name.data()), nullptr);
        dir = name.data();
        snapshotCalls = 0;
        cameraPresent = true;
    }
    void TearDown() override
    {
        // The quotes keep a path with blanks in it a single argument of rm.
        std::string cmd = "rm -rf '" + dir + "'";
        (void)system(cmd.c_str());
    }

    static int snapshot(const char *port, std::vector<FeatureInfo> *features, std::string *error)
    {
        // Counted before the camera check, so a call that ends in failure counts as well.
        snapshotCalls++;
        if (!cameraPresent) {
            *error = std::string("port ") + port + " has no camera connected";
            return 1;
        }
        *features = awkwardFeatures();
        return 0;
    }

    std::vector<std::string> entries() const
    {
        std::vector<std::string> out;
        if (DIR *d = opendir(dir.c_str())) {
            // Leaves out the directory's own . and .. entries but lets a hidden name such as .cam
            // through, so a leftover of that kind would upset the comparisons.
            while (struct dirent *e = readdir(d))
                if (e->d_name[0] != '.' || (e->d_name[1] && e->d_name[1] != '.' && e->d_name[1] != '\0'))
                    out.push_back(e->d_name);
            closedir(d);
        }
        // readdir promises no order; sorting lets the tests compare with a fixed list.
        std::sort(out.begin(), out.end());
        return out;
    }

    static std::string read(const std::string &path)
    {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::string dir;
    static int snapshotCalls;
    static bool cameraPresent;
};
int FeatureDb::snapshotCalls = 0;
bool FeatureDb::cameraPresent = true;

TEST_F(FeatureDb, WithTheCameraItWritesThreeValidFilesAndSaysWhat)
{
    const std::string prefix = dir + "/cam";
    std::string message;
    ASSERT_EQ(kvFeatureDb("KV1", prefix.c_str(), snapshot, &message), 0) << message;
    // The counts follow from awkwardFeatures: nine writable features that are not commands give a
    // setting and a readback each (18), two read-only ones give a readback each and the command
    // gives one record, 21 in all. The nine settings are the request file's lines. Six different
    // first categories and one feature without a category fit the seven tabs.
    EXPECT_EQ(message, "featureDb: wrote " + prefix + ".template (21 records), " + prefix + ".req (9 settings) and " +
                           prefix + ".bob (7 tabs) for port KV1: 12 features: 4 integer, 2 float, 1 boolean, "
                           "3 enumeration (2 by entry name), 1 string, 1 command; 2 read-only");
    EXPECT_EQ(entries(), (std::vector<std::string>{"cam.bob", "cam.req", "cam.template"})) << "no temporary file left";
    std::string t = read(prefix + ".template"), r = read(prefix + ".req"), b = read(prefix + ".bob");
    EXPECT_EQ(featureFilesProblems(t, r, b), "");
    // Building the texts again from the same features and label must give the same characters, so
    // the files may hold nothing that changes from run to run.
    KVFeatureFiles expected = kvFeatureFilesMake(awkwardFeatures(), "port KV1");
    EXPECT_EQ(t, expected.templateText);
    EXPECT_EQ(r, expected.requestText);
    EXPECT_EQ(b, expected.displayText);
    struct stat st;
    ASSERT_EQ(stat((prefix + ".template").c_str(), &st), 0);
    // The mask removes the file type bits and leaves the permissions: the owner writes, all others
    // may read.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(FeatureDb, WritingAgainReplacesTheFilesAndNotWhatALinkPointsAt)
{
    const std::string prefix = dir + "/cam";
    const std::string other = dir + "/other.txt";
    // The unnamed stream is closed at the end of the statement, so the text is on disk before the
    // command runs.
    std::ofstream(other) << "keep me\n";
    ASSERT_EQ(symlink(other.c_str(), (prefix + ".template").c_str()), 0);
    std::ofstream(prefix + ".req") << "old\n";
    std::string message;
    ASSERT_EQ(kvFeatureDb("KV1", prefix.c_str(), snapshot, &message), 0) << message;
    EXPECT_EQ(read(other), "keep me\n");
    struct stat st;
    // lstat looks at the name itself. stat would follow a link and report the regular file behind
    // it, so the check below would pass even with the link still in place.
    ASSERT_EQ(lstat((prefix + ".template").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_NE(read(prefix + ".req"), "old\n");
    EXPECT_EQ(entries(), (std::vector<std::string>{"cam.bob", "cam.req", "cam.template", "other.txt"}));
}

TEST_F(FeatureDb, WithoutTheCameraEarlierFilesStayAndWithoutThemNothingIsWritten)
{
    const std::string prefix = dir + "/cam";
    std::string message;
    ASSERT_EQ(kvFeatureDb("KV1", prefix.c_str(), snapshot, &message), 0) << message;
    const std::string before = read(prefix + ".template");

    cameraPresent = false;
    // Zero although the camera is absent: earlier files are there to go on with. The fresh prefix
    // further down has none, and there the same absence is a failure.
    EXPECT_EQ(kvFeatureDb("KV1", prefix.c_str(), snapshot, &message), 0);
    EXPECT_EQ(message, "featureDb: port KV1 has no camera connected; " + prefix +
                           ".template, .req and .bob stay as they are (written earlier)");
    EXPECT_EQ(read(prefix + ".template"), before);
    EXPECT_EQ(entries(), (std::vector<std::string>{"cam.bob", "cam.req", "cam.template"}));

    const std::string fresh = dir + "/fresh";
    EXPECT_NE(kvFeatureDb("KV1", fresh.c_str(), snapshot, &message), 0);
    EXPECT_EQ(message, "featureDb: port KV1 has no camera connected, and there is no earlier " + fresh +
                           ".template: nothing written");
    EXPECT_EQ(entries(), (std::vector<std::string>{"cam.bob", "cam.req", "cam.template"}));

    // A directory of that name is no earlier file.
    ASSERT_EQ(mkdir((dir + "/d.template").c_str(), 0755), 0);
    EXPECT_NE(kvFeatureDb("KV1", (dir + "/d").c_str(), snapshot, &message), 0);
    EXPECT_NE(message.find("nothing written"), std::string::npos) << message;
}

TEST_F(FeatureDb, BadArgumentsAndUnwritablePlacesChangeNothing)
{
    // says is a piece of the expected message, and asksCamera tells whether the features are
    // fetched before the refusal. The first four cases fail on the arguments alone; the last three
    // show their problem only when the files are to be written, after one snapshot call.
    struct Case {
        const char *what;
        const char *port;
        std::string prefix;
        const char *says;
        bool asksCamera;
    } cases[] = {
        {"no port", nullptr, dir + "/cam", "featureDb: usage: featureDb PORT PREFIX", false},
        {"empty port", "", dir + "/cam", "featureDb: usage: featureDb PORT PREFIX", false},
        {"empty prefix", "KV1", "", "featureDb: usage: featureDb PORT PREFIX", false},
        {"a directory", "KV1", dir + "/", "ends in /", false},
        {"no such directory", "KV1", dir + "/none/cam", "No such file or directory", true},
        {"a file where the directory should be", "KV1", dir + "/file/cam", "Not a directory", true},
        {"a directory where a file should be", "KV1", dir + "/file", "file.bob is a directory; nothing written",
         true},
    };
    // This one file serves two cases: as a parent directory in the prefix file/cam, and as a plain
    // neighbour of the prefix file, whose .bob name is taken by the directory made next.
    std::ofstream(dir + "/file") << "x\n";
    ASSERT_EQ(mkdir((dir + "/file.bob").c_str(), 0755), 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        snapshotCalls = 0;
        std::string message;
        const char *prefix = c.prefix.empty() && std::string(c.what) == "empty prefix" ? "" : c.prefix.c_str();
        EXPECT_NE(kvFeatureDb(c.port, prefix, snapshot, &message), 0);
        EXPECT_NE(message.find(c.says), std::string::npos) << message;
        EXPECT_EQ(message.find('\n'), std::string::npos) << "one line";
        EXPECT_EQ(snapshotCalls, c.asksCamera ? 1 : 0);
        // In the last case file.template and file.req are free names, yet neither may appear: one
        // blocked target stops all three.
        EXPECT_EQ(entries(), (std::vector<std::string>{"file", "file.bob"}));
    }
    std::string message;
    // A null prefix is tried apart from the table because Case keeps its prefix in a std::string,
    // which cannot be null.
    EXPECT_NE(kvFeatureDb("KV1", nullptr, snapshot, &message), 0);
    // rfind with position 0 can match only at the very start, so this tests how the message
    // begins.
    EXPECT_EQ(message.rfind("featureDb: usage:", 0), 0u);
}

TEST_F(FeatureDb, ThePrefixIsAPathAsGivenAndNothingElse)
{
    // Blanks, macros, quotes and shell characters are part of the name, not expanded.
    const std::string name = "my cam $(P) 'x' ; `id` & \"q\"";
    std::string message;
    ASSERT_EQ(kvFeatureDb("KV1", (dir + "/" + name).c_str(), snapshot, &message), 0) << message;
    EXPECT_EQ(entries(), (std::vector<std::string>{name + ".bob", name + ".req", name + ".template"}));
    // A relative prefix is relative to the current directory.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    // The status is kept and checked only after the old directory is restored. An assertion that
    // ended the test before that would leave the process in a directory that TearDown removes.
    int status = kvFeatureDb("KV1", "rel", snapshot, &message);
    EXPECT_EQ(chdir(cwd), 0);
    EXPECT_EQ(status, 0) << message;
    struct stat st;
    EXPECT_EQ(stat((dir + "/rel.template").c_str(), &st), 0);
}

} // namespace
