// run.sh, the script a user starts the program with, run with its setup,
// build and program replaced by stubs: the program must start in the folder
// the user ran the script from, with the arguments untouched.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "support/scratch_dir.h"

namespace {

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_script(const scratch_dir& dir, const std::string& name, const std::string& body) {
    std::string path = dir.write(name, "#!/bin/sh\n" + body);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

} // namespace

TEST(RunScript, ProgramStartsInTheCallersFolderWithItsArguments) {
    scratch_dir dir;
    namespace fs = std::filesystem;
    fs::create_directories(dir.file("project/scripts"));
    fs::create_directories(dir.file("project/build"));
    fs::create_directories(dir.file("stubs"));
    fs::create_directories(dir.file("user/discs"));
    fs::copy_file(std::string(QEL_TEST_SOURCE_DIR) + "/../run.sh", dir.file("project/run.sh"));
    write_script(dir, "project/scripts/setup.sh", "exit 0\n");
    write_script(dir, "stubs/cmake", "exit 0\n");
    const std::string record = dir.file("record.txt");
    write_script(dir, "project/build/qel",
                 "pwd > '" + record + "'\nfor a in \"$@\"; do echo \"$a\" >> '" + record + "'; done\n");

    std::string command = "cd '" + dir.file("user") + "' && PATH='" + dir.file("stubs") +
                          "':\"$PATH\" bash ../project/run.sh -a 1,card.mcd 'discs/my game.cue' x.ppf"
                          " > /dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);

    std::string expected = fs::canonical(dir.file("user")).string() +
                           "\n-a\n1,card.mcd\ndiscs/my game.cue\nx.ppf\n";
    EXPECT_EQ(slurp(record), expected);
}
