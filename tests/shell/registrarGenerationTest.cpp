/*
 * Runs a CMake script that turns dbd files into a C++ source calling their registrars, then checks
 * the generated text. The fixture writes the dbd files to a scratch directory, generate starts
 * CMake as a separate process, and generated reads the result back. One test covers which
 * registrars are picked and in what order, the other that a second run on the same input does not
 * rewrite the output.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "scratchDirTest.h"

namespace {

class RegistrarGeneration : public ScratchDirTest {
protected:
    // Runs the generator on the files; returns its exit status.
    int generate(const std::vector<std::string> &dbdFiles)
    {
        // The paths are joined with a bar, as in a.dbd|b.dbd, and no files give an empty string.
        std::string joined;
        for (const auto &f : dbdFiles)
            joined += (joined.empty() ? "" : "|") + f;
        // Single quotes keep the shell from taking the bar as a pipe. The output goes to a log in
        // the scratch directory, so it is removed with the test's other files.
        std::string command = std::string("'") + CMAKE_COMMAND_PATH + "' -DOUT='" + out() + "' '-DDBD_FILES=" +
                              joined + "' -P '" + GENERATE_SCRIPT + "' > '" + dir + "/log' 2>&1";
        return std::system(command.c_str());
    }
    std::string out() const { return dir + "/registrars.cpp"; }
    std::string generated() const { return read("registrars.cpp"); }
};

} // namespace

TEST_F(RegistrarGeneration, DeclaresAndCallsEachRegistrarOnceInOrder)
{
    std::string a = write("a.dbd", "# registrar(commentedOut)\n"
                                   "registrar(firstRegistrar)\n"
                                   "  registrar ( \"secondRegistrar\" )  # trailing comment\n"
                                   "variable(someVariable, int)\n"
                                   "device(ai, INST_IO, devX, \"x\")\n");
    // firstRegistrar is repeated in the second file and must neither be declared or called again
    // nor move behind thirdRegistrar.
    std::string b = write("b.dbd", "registrar(thirdRegistrar)\nregistrar(firstRegistrar)\n");
    ASSERT_EQ(generate({a, dir + "/missing.dbd", b}), 0);
    std::string text = generated();
    for (const char *name : {"firstRegistrar", "secondRegistrar", "thirdRegistrar"}) {
        // The semicolon directly after the name keeps this text from matching the call, which has
        // parentheses there, so each count covers one form.
        std::string decl = std::string("extern \"C\" REGISTRAR pvar_func_") + name + ";";
        std::string call = std::string("pvar_func_") + name + "();";
        EXPECT_EQ(count(text, decl), 1u) << name << "\n" << text;
        EXPECT_EQ(count(text, call), 1u) << name << "\n" << text;
    }
    EXPECT_EQ(count(text, "commentedOut"), 0u) << text;
    EXPECT_EQ(count(text, "someVariable"), 0u) << text;
    EXPECT_LT(text.find("pvar_func_firstRegistrar();"), text.find("pvar_func_secondRegistrar();"));
    EXPECT_LT(text.find("pvar_func_secondRegistrar();"), text.find("pvar_func_thirdRegistrar();"));
    EXPECT_EQ(count(text, "missing.dbd"), 0u) << "a missing file was listed as a source";
}

TEST_F(RegistrarGeneration, UnchangedInputLeavesTheFileUntouched)
{
    std::string a = write("a.dbd", "registrar(onlyRegistrar)\n");
    ASSERT_EQ(generate({a}), 0);
    struct stat first;
    ASSERT_EQ(stat(out().c_str(), &first), 0);
    sleep(1); // file times have a resolution of a second on some file systems
    // Both runs get the same file, so an equal modification time shows that the second run left
    // the output alone. Without the pause, a rewrite within the same second could go unnoticed.
    ASSERT_EQ(generate({a}), 0);
    struct stat second;
    ASSERT_EQ(stat(out().c_str(), &second), 0);
    EXPECT_EQ(first.st_mtime, second.st_mtime) << "an unchanged build would relink korvane-ioc";

    ASSERT_EQ(generate({}), 0); // no dbd files at all still gives a file that compiles
    EXPECT_NE(generated().find("void runRegistrars()"), std::string::npos);
    EXPECT_EQ(count(generated(), "pvar_func_"), 0u);
}
