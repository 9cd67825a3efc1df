// quarvel: inspect and copy image files from the command line.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "quarvel.h"
#include "tool.h"

namespace {

void copyHelp();

struct Command {
    const char* name;
    int (*run)(int argc, char** argv);
    const char* synopsis; // after "quarvel "
    const char* summary;  // one line
    const char* options;  // the options, one per line, or ""
    void (*moreHelp)();   // prints what the table cannot hold, or nullptr
};

// One entry per subcommand.
constexpr Command kCommands[] = {
    {"header", cmdHeader, "header FILE", "print the byte order, version and first directory offset",
     "", nullptr},
    {"info", cmdInfo, "info [-s] [-c] [-m] [-d N] FILE...",
     "print every directory of each FILE, with its SubIFDs and EXIF directory",
     "  -s    list the strip or tile offsets and byte counts\n"
     "  -c    print the transfer function and other curves\n"
     "  -m    print the colour map\n"
     "  -d N  print directory N of the main chain only (0 is the first)\n",
     nullptr},
    {"copy", cmdCopy, "copy [-c SCHEME] [-r ROWS | -t WxH] [-B | -L] [-q] [-v] IN OUT",
     "copy every directory of IN, with its tags, into OUT, re-encoding the image data",
     "  -c SCHEME  compress with SCHEME (default: each page's own); see below\n"
     "  -r ROWS    write strips of ROWS rows (default: IN's strips or tiles)\n"
     "  -t WxH     write tiles of W x H pixels, both multiples of 16\n"
     "  -B, -L     write big-endian or little-endian (default: IN's byte order)\n"
     "  -q         do not print the library's warnings\n"
     "  -v         print one line per page: size, compression and bytes in and out\n"
     "  OUT        '-' writes the copy to standard output; an existing OUT keeps its\n"
     "             permissions, a symbolic link has its target replaced, a device or\n"
     "             fifo is written to, and OUT is replaced only once the copy is whole\n",
     copyHelp},
    {"codecs", cmdCodecs, "codecs",
     "list the compression schemes with their read and write support", "", nullptr},
    {"topng", cmdTopng, "topng [-d N] IN OUT.png",
     "convert one directory of IN through the RGBA reader into a PNG image",
     "  -d N  the directory of the main chain to convert (default 0, the first)\n", nullptr},
};

const Command* findCommand(const char* name)
{
    for (const Command& c : kCommands)
        if (strcmp(c.name, name) == 0)
            return &c;
    return nullptr;
}

void copyHelp()
{
    printf("\nSCHEME is one of:\n");
    for (const CompressionOption& c : compressionOptions())
        printf("  %-10s %s\n", c.name, c.help);
    printf("A page whose samples cannot take SCHEME is written with it dropped, and a\n"
           "warning names the page.  Exit status: 0 when every page was copied, 1 when\n"
           "a page was left out or the copy failed, 2 for a usage error.\n");
}

void listCommands(FILE* to)
{
    fprintf(to, "usage: quarvel --version | --help | COMMAND [--help] ...\n");
    for (const Command& c : kCommands)
        fprintf(to, "  quarvel %s\n      %s\n", c.synopsis, c.summary);
}

int help(const Command& c)
{
    printf("usage: quarvel %s\n%s\n", c.synopsis, c.summary);
    if (*c.options)
        printf("\n%s", c.options);
    if (c.moreHelp)
        c.moreHelp();
    return 0;
}

} // namespace

int usageError(const char* cmd, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    fprintf(stderr, "quarvel %s: ", cmd);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
    const Command* c = findCommand(cmd);
    fprintf(stderr, "\nusage: quarvel %s\n", c ? c->synopsis : cmd);
    return 2;
}

int main(int argc, char** argv)
{
    if (argc < 2) {
        listCommands(stderr);
        return 2;
    }
    if (strcmp(argv[1], "--help") == 0 && argc == 2) {
        listCommands(stdout);
        return 0;
    }
    if (strcmp(argv[1], "--version") == 0 && argc == 2) {
        printf("%s\n", TIFFGetVersion());
        return 0;
    }
    const Command* c = findCommand(argv[1]);
    if (c == nullptr) {
        if (argv[1][0] == '-')
            fprintf(stderr, "quarvel: unknown option %s\n", argv[1]);
        else
            fprintf(stderr, "quarvel: unknown command %s\n", argv[1]);
        listCommands(stderr);
        return 2;
    }
    for (int i = 2; i < argc && strcmp(argv[i], "--") != 0; i++)
        if (strcmp(argv[i], "--help") == 0)
            return help(*c);
    return c->run(argc - 1, argv + 1);
}
