// cofrin-vault: the server operator's tool for vault files. See Tool.cpp and
// the --help of each command.

#include <iostream>
#include <string>
#include <vector>

#include "Command.h"

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    std::vector<std::string> args(argv + 1, argv + argc);
    int status = RunTool(args, std::cout, std::cerr);
    std::cout.flush();
    if (!std::cout) {
        std::cerr << "cofrin-vault: cannot write the output\n";
        return status == 0 ? 7 : status;
    }
    return status;
}
