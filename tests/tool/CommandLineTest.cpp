// The command line: help for each command, usage errors, and the real
// program's exit status and output streams.

#include <string>

#include <gtest/gtest.h>

#include "ToolTestSupport.h"

namespace {

using namespace tt;

// Checks the command line itself: the help of the commands in AllCommands, the refusal of
// malformed arguments, the built binary, and the manual page. Most checks go through RunArgs,
// while ProgramTest starts the binary through a shell, so that the real exit status and the
// separation of its two streams are covered. Help and manual tests loop over the command table, so
// a command added there is checked without a change here.
TEST(CommandLine, EveryCommandHasHelp) {
    for (const Command* c : AllCommands()) {
        SCOPED_TRACE(c->name);
        ToolRun r = RunArgs({c->name, "--help"});
        EXPECT_EQ(r.status, 0);
        // 21 is the 20 characters of "Usage: cofrin-vault " plus the newline after the usage text.
        EXPECT_EQ(r.out.compare(0, 21 + strlen(c->usage),
                                std::string("Usage: cofrin-vault ") + c->usage + "\n"),
                  0)
            << r.out;
        // The usage line alone would pass the check above; the size makes sure that explanatory
        // text follows it.
        EXPECT_GT(r.out.size(), 200u);
    }
    ToolRun all = RunArgs({"--help"});
    EXPECT_EQ(all.status, 0);
    for (const Command* c : AllCommands()) {
        EXPECT_NE(all.out.find(std::string("  ") + c->usage + "\n"), std::string::npos) << c->name;
    }
    EXPECT_NE(all.out.find("{\"hex\": \"61ff62\"}"), std::string::npos);
    EXPECT_NE(RunArgs({"dump", "--help"}).out.find("{\"hex\": \"...\"}"), std::string::npos);
}

TEST(CommandLine, BadCommandLinesAreUsageErrors) {
    // In order: no command, an unknown one, too few and too many operands, a key without its
    // value, an option without its argument, and two options the command does not take. Files such
    // as "f" need not exist, since the expected status is 64 and not that of a failed open.
    const std::vector<std::string> cases[] = {
        {},
        {"frobnicate"},
        {"dump"},
        {"dump", "a", "b"},
        {"set", "f", "k"},
        {"dump", "f", "--format"},
        {"check", "f", "--force"},
        {"set", "f", "k", "v", "--merge"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        ToolRun r = RunArgs(args);
        EXPECT_EQ(r.status, 64);
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(r.err.empty());
    }
}

class ProgramTest : public ToolTest {
protected:
    // Runs the built program through the shell; returns its exit status and
    // standard output, standard error going to `errPath`.
    int Program(const std::string& args, std::string* out) {
        // The shell splits args at spaces, so callers pass plain words. The redirection truncates
        // the err file on each run, so a test has to read it before it calls Program again.
        std::string command = std::string(COFRIN_VAULT_BINARY) + " " + args + " 2>" + Path("err");
        Shell r = RunShell(command);
        *out = r.out;
        return r.status;
    }
};

TEST_F(ProgramTest, ExitStatusAndStreamsOfTheRealProgram) {
    std::string out;
    WriteFile(vault_, file::Vault({{"a", {"b", 0}}}));
    EXPECT_EQ(Program("dump " + vault_ + " --format csv", &out), 0);
    // Rows end in CR LF, and stamp 0 appears as "permanent" in the utc column.
    EXPECT_EQ(out, "key,value,stamp,utc\r\na,b,0,permanent\r\n");
    EXPECT_EQ(ReadFile(Path("err")), "");

    WriteFile(vault_, file::Header(0).substr(0, 4) + Bytes({0, 1}) + Le32(0));
    EXPECT_EQ(Program("check " + vault_, &out), 3);
    EXPECT_EQ(out, "");
    std::string err = ReadFile(Path("err"));
    EXPECT_NE(err.find("format version 0x0100"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);

    EXPECT_EQ(Program("stats", &out), 64);
    EXPECT_EQ(Program("--help", &out), 0);
    EXPECT_NE(out.find("Exit status:"), std::string::npos);
}

// The manual page says what --help says: every command with its usage and
// help, in lines that the man macros read as text (no stray request).
TEST(ManPageTest, HoldsEveryCommandsHelpAsText) {
    ToolRun r = RunArgs({"--man"});
    ASSERT_EQ(r.status, 0);
    // Applies the same escapes the page is expected to use, so help text can be searched for in
    // it: "--end" becomes "\-\-end", and a backslash becomes "\e".
    auto roff = [](const std::string& text) {
        std::string s;
        for (char c : text) {
            s += c == '-' ? std::string("\\-") : c == '\\' ? std::string("\\e") : std::string(1, c);
        }
        return s;
    };
    for (const Command* c : AllCommands()) {
        EXPECT_NE(
            r.out.find(".SS " + roff(c->name) + "\n.B cofrin\\-vault " + roff(c->usage) + "\n"),
            std::string::npos)
            << c->name;
        EXPECT_NE(r.out.find(roff(c->summary)), std::string::npos) << c->name;
        // Without a newline, find gives npos and substr takes the whole text, so one-line details
        // work too.
        std::string firstLine =
            std::string(c->details).substr(0, std::string(c->details).find('\n'));
        EXPECT_NE(r.out.find(roff(firstLine)), std::string::npos) << c->name;
    }
    const std::set<std::string> requests = {".TH", ".SH", ".SS", ".B",  ".I",
                                            ".br", ".PP", ".nf", ".fi", ".\\\""};
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        // roff reads a line that starts with a dot or an apostrophe as a request, so help text
        // starting that way would vanish from the page. No allowed request starts with an
        // apostrophe, so such a line fails here.
        if (!line.empty() && (line[0] == '.' || line[0] == '\'')) {
            // A request without arguments has no space; find then gives npos and the whole line,
            // such as ".br", is looked up.
            EXPECT_EQ(requests.count(line.substr(0, line.find(' '))), 1u) << line;
        }
    }
}

}  // namespace
