// rls_stages: tessaro25 with the RLS-LMS cascade measured stage by stage.
//
// Usage: rls_stages [--csv FILE] [--no-float] TESSARO25-OPTIONS INFILE OUTFILE
// Runs the program exactly as tessaro25 with the given arguments (use an
// -z# option), then prints the per-stage summary of stage_report.h on the
// standard error stream; --csv writes one line per block: block, channel,
// length, input bits, integer and floating-point bits of every stage and of
// the combiner, then the counts of the rare RLS steps (rlstrace::Event).
// --no-float leaves out the floating-point model.
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/rls_stages/stage_report.h"
#include "frontend/program.h"

int main(int argc, char** argv) {
    std::vector<char*> args = {argv[0]};
    std::FILE* csv = nullptr;
    bool floatModel = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--csv") == 0 && i + 1 < argc) {
            csv = std::fopen(argv[++i], "w");
            if (!csv) {
                std::perror(argv[i]);
                return 1;
            }
        } else if (std::strcmp(argv[i], "--no-float") == 0) {
            floatModel = false;
        } else {
            args.push_back(argv[i]);
        }
    }
    int rc;
    {
        CStageReport report(floatModel, csv);
        rlstrace::Install(&report.Sink());
        rc = RunProgram(int(args.size()), args.data());
        rlstrace::Install(nullptr);
        report.Print(stderr);
    }
    if (csv) std::fclose(csv);
    return rc;
}
