// The whole command-line program: lays out the arguments, dispatches to help,
// the information mode, compression or decompression, and returns the exit code.
#pragma once

int RunProgram(int argc, char** argv);
