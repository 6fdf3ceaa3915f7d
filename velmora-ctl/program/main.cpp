// velmora-ctl: plays and scripts a running engine from the command line. Each command is one
// request line on the engine's control endpoint and prints one JSON reply line.
#include <cstdio>
#include <string>
#include <vector>

#include "velmora/ctl/entry.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
    return velmora::ctl::main_entry(words, stdout, stderr);
}
