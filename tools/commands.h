// The subcommands of the quarvel program.  Each takes the arguments after
// the subcommand's name (argv[0] is the subcommand itself) and returns the
// exit status: 0 on success, 1 when the file could not be handled, 2 for a
// usage error.
//
// Adding a subcommand: declare it here, write it in tools/cmd_NAME.cpp, and
// add one line to the kCommands table in tools/quarvel.cpp:
//     {"NAME", cmdName, "NAME FILE   one-line description"},
#pragma once

// Prints the byte order, version and first directory offset of a file.
int cmdHeader(int argc, char** argv);
// Prints every directory of a file, with its SubIFDs and EXIF directory.
int cmdInfo(int argc, char** argv);
// Copies every directory of a file into a new one, re-encoding the data.
int cmdCopy(int argc, char** argv);
// Converts one directory through the RGBA reader into a PNG image.
int cmdTopng(int argc, char** argv);
