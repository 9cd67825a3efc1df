// quarvel: inspect and copy image files from the command line.
#include <cstdio>
#include <cstring>

#include "commands.h"
#include "quarvel.h"

namespace {

// Picks a subcommand by name and hands it the rest of the command line. main() searches kCommands,
// whose rows also supply the usage text, so a new row is both dispatched and listed. The handler
// sees its own name as argv[0], and its return value becomes the exit status; a missing or unknown
// name prints the synopsis and gives 2.
struct Command {
    const char* name;
    int (*run)(int argc, char** argv);
    const char* usage;
};

// One line per subcommand.
constexpr Command kCommands[] = {
    {"header", cmdHeader, "header FILE     print the byte order, version and first directory"},
    // 'quarvel copy' with no arguments lists the schemes.
    {"copy", cmdCopy,
     "copy [-c SCHEME] [-r ROWS | -t WxH] [-B|-L] IN OUT   re-encode every directory"},
    {"info", cmdInfo, "info [-s] [-c] [-m] FILE   print every directory"},
    {"topng", cmdTopng, "topng [-d N] IN OUT.png   convert directory N (default 0) to RGBA PNG"},
};

int usage()
{
    fprintf(stderr, "usage: quarvel --version | quarvel {");
    const char* sep = "";
    for (const Command& c : kCommands) {
        fprintf(stderr, "%s%s", sep, c.name);
        sep = "|";
    }
    fprintf(stderr, "} ...\n");
    for (const Command& c : kCommands)
        fprintf(stderr, "  quarvel %s\n", c.usage);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    // Counts only when it stands alone: with further arguments it falls through, matches no row
    // and ends in usage().
    if (strcmp(argv[1], "--version") == 0 && argc == 2) {
        printf("%s\n", TIFFGetVersion());
        return 0;
    }
    for (const Command& c : kCommands) {
        if (strcmp(argv[1], c.name) == 0)
            return c.run(argc - 1, argv + 1);
    }
    return usage();
}
