// The manual pages: one for every program the build makes, each rendered
// by man(1) from the roff the build made, and true to the programs' help.
// Large inode numbers of the build tree (32-bit targets).
#define _FILE_OFFSET_BITS 64

#include <dirent.h>
#include <sys/stat.h>

#include <sstream>

#include <gtest/gtest.h>

#include "sandbox.hpp"

using namespace tarmel_test;

namespace {

const std::string TOOLS = std::string(TARMEL_BINARY_DIR) + "/tools";
const std::string PAGES = std::string(TARMEL_BINARY_DIR) + "/doc/man";

// The programs the build makes under tools/ (they are installed to sbin).
std::vector<std::string> programs()
{
    // If the directory cannot be opened the list stays empty, which the caller catches by its
    // minimum count.
    std::vector<std::string> out;
    if (DIR *d = opendir(TOOLS.c_str())) {
        while (struct dirent *e = readdir(d)) {
            struct stat st {};
            const std::string path = TOOLS + "/" + e->d_name;
            // Skips dot entries, then keeps regular files that their owner may execute. stat
            // follows symbolic links, so a link to a program counts as well.
            if (e->d_name[0] != '.' && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                (st.st_mode & S_IXUSR) != 0) {
                out.push_back(e->d_name);
            }
        }
        closedir(d);
    }
    return out;
}

// Formats one page from the build tree; -l makes man read a file instead of searching for an
// installed page. The fixed width keeps line breaks and indents stable for the searches below, and
// 2>&1 adds formatter messages to the text so that a warning can be found there.
std::string rendered(const std::string &page, int *rc)
{
    std::string out;
    *rc = run("MANWIDTH=80 man -l '" + PAGES + "/" + page + "' 2>&1", &out);
    return out;
}

} // namespace

TEST(ManPages, EveryProgramHasAPageThatManRenders)
{
    ASSERT_TRUE(file_exists(PAGES + "/tarmelctl.8")) << "the build made no manual pages (scripts/deps.sh installs scdoc)";
    std::vector<std::string> progs = programs();
    // Keeps the loop from passing without having checked a program.
    ASSERT_GE(progs.size(), 3u) << TOOLS;
    for (const std::string &p : progs) {
        SCOPED_TRACE(p);
        ASSERT_TRUE(file_exists(PAGES + "/" + p + ".8")) << "no manual page for " << p;
        int rc = -1;
        std::string text = rendered(p + ".8", &rc);
        EXPECT_EQ(rc, 0) << text;
        // The newline on both sides demands a heading that starts at the left margin and fills its
        // line; the same words inside a paragraph do not count.
        for (const char *part : {"NAME", "SYNOPSIS", "DESCRIPTION", "EXIT STATUS", "SEE ALSO"}) {
            EXPECT_NE(text.find("\n" + std::string(part) + "\n"), std::string::npos) << part << "\n" << text;
        }
        EXPECT_NE(text.find(p + " - "), std::string::npos) << text;
        EXPECT_NE(text.find("--version"), std::string::npos) << text;
        EXPECT_EQ(text.find("warning"), std::string::npos) << text;
    }
}

TEST(ManPages, TarmelctlPageNamesEveryCommandOfTheHelp)
{
    ASSERT_TRUE(file_exists(PAGES + "/tarmelctl.8")) << "the build made no manual pages (scripts/deps.sh installs scdoc)";
    std::string help;
    ASSERT_EQ(run("'" + TOOLS + "/tarmelctl' --help", &help), 0);
    int rc = -1;
    std::string page = rendered("tarmelctl.8", &rc);
    ASSERT_EQ(rc, 0) << page;
    // A command line of the help: two blanks, then a lower-case word.
    size_t commands = 0;
    for (size_t at = 0; (at = help.find("\n  ", at)) != std::string::npos; ++at) {
        size_t b = at + 3;
        size_t e = help.find_first_of(" \n", b);
        std::string word = help.substr(b, e - b);
        if (word.empty() || word[0] < 'a' || word[0] > 'z') {
            continue;
        }
        ++commands;
        const bool named = page.find("\n       " + word + " ") != std::string::npos ||
                           page.find("\n       " + word + "\n") != std::string::npos;
        EXPECT_TRUE(named) << "the page lacks '" << word << "'";
    }
    EXPECT_GE(commands, 8u) << help;
    // Every exit status the help lists, and the sections a newcomer looks for.
    size_t statuses = 0;
    for (size_t at = help.find("exit status:"); at != std::string::npos && (at = help.find("\n  ", at)) != std::string::npos;
         ++at) {
        const char digit = help[at + 3];
        if (digit >= '0' && digit <= '9') {
            ++statuses;
            EXPECT_NE(page.find("\n       " + std::string(1, digit) + "\n"), std::string::npos) << digit << page;
        }
    }
    EXPECT_GE(statuses, 6u) << help;
    for (const char *part : {"\nFILES\n", "\nEXAMPLES\n", "tarmel-redfish(8)"}) {
        EXPECT_NE(page.find(part), std::string::npos) << part << page;
    }
}

// The README and the pages name the same things: every page in the install
// table, ipmi_sim's keyword as the demo writes it.
TEST(ManPages, ReadmeAndPagesAgree)
{
    const std::string readme = read_file(std::string(TARMEL_SOURCE_DIR) + "/README.md");
    const std::string list = read_file(std::string(TARMEL_SOURCE_DIR) + "/doc/man/CMakeLists.txt");
    const size_t row = readme.find("| manual pages ");
    ASSERT_NE(row, std::string::npos) << "the install table lists the manual pages";
    const std::string line = readme.substr(row, readme.find('\n', row) - row);
    const size_t at = list.find("set(TARMEL_MAN_PAGES ");
    ASSERT_NE(at, std::string::npos);
    std::istringstream pages(list.substr(at + 21, list.find(')', at) - at - 21));
    for (std::string page; pages >> page;) {
        EXPECT_NE(line.find("`" + page + "`"), std::string::npos) << page << "\n" << line;
    }
    int rc = -1;
    const std::string lan = rendered("tarmel-lancontrol.8", &rc);
    ASSERT_EQ(rc, 0) << lan;
    EXPECT_NE(readme.find("lan_config_program"), std::string::npos);
    EXPECT_NE(lan.find("lan_config_program"), std::string::npos) << lan;
    EXPECT_NE(lan.find("NO TRIALS OVER IPMI"), std::string::npos) << lan;
}
