// Program entry. Start-up proper arrives with the machine core; until then
// the program only answers for itself.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "-h") || !std::strcmp(argv[i], "-?")) {
            std::printf("usage: qel [options] <path to cd> [<ppf file>] [<save state>]\n");
            return 0;
        }
    }
    std::printf("qel: the emulation core is not built yet; nothing to run.\n");
    return 0;
}
