// Program entry of tessaro25 and tessaro25sp: everything happens in RunProgram.
#include "frontend/program.h"

int main(int argc, char** argv) { return RunProgram(argc, argv); }
