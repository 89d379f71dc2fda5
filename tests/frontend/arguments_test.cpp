// Argument layout and option scanning.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/arguments.h"

namespace {

using frontend::ArgumentLayout;
using Action = ArgumentLayout::Action;

// Puts a program name in front of the arguments, as in main's argv, so the table rows hold only
// what a user would type. The vector is taken by value, so the insertion leaves the caller's row
// unchanged.
ArgumentLayout Layout(std::vector<const char*> args) {
    args.insert(args.begin(), "tessaro25");
    return frontend::LayOutArguments(static_cast<int>(args.size()), args.data());
}

TEST(ArgumentLayout, FileArgumentsTable) {
    struct Case {
        std::vector<const char*> args;
        Action action;
        // This field and the two names below are compared only in rows that expect Run; elsewhere
        // they are fillers.
        bool single;
        const char* input;
        const char* output;
    };
    // A "-" accepted as a file name is laid out as a single space, so {"-v", "a.wav", "-"} gives
    // the output name " ".
    const std::vector<Case> cases = {
        {{}, Action::ShortUsage, false, "", ""},
        {{"sound.wav"}, Action::Run, true, "sound.wav", ""},
        {{"-"}, Action::ShortUsage, false, "", ""},
        {{"-v"}, Action::ShortUsage, false, "", ""},
        {{"-v", "sound.wav"}, Action::Run, true, "sound.wav", ""},
        {{"sound.wav", "-v"}, Action::ShortUsage, false, "", ""},
        {{"-v", "-"}, Action::ShortUsage, false, "", ""},
        {{"-", "-"}, Action::ShortUsage, false, "", ""},
        {{"a.wav", "b.als"}, Action::Run, false, "a.wav", "b.als"},
        {{"-v", "a.wav", "-"}, Action::Run, false, "a.wav", " "},
        {{"-", "b.als"}, Action::Run, false, " ", "b.als"},
        {{"-", "-x"}, Action::ShortUsage, false, "", ""},
        {{"-x", "-", "-"}, Action::ShortUsage, false, "", ""},
        {{"sound.wav", "-h"}, Action::FullHelp, false, "", ""},
        {{"-h", "-"}, Action::FullHelp, false, "", ""},
        {{"-hx"}, Action::ShortUsage, false, "", ""},
    };
    for (const Case& c : cases) {
        // The emptiness test must come first, since back() on an empty vector is undefined.
        SCOPED_TRACE(c.args.empty() ? std::string("(none)") : std::string(c.args.back()));
        ArgumentLayout l = Layout(c.args);
        EXPECT_EQ(l.action, c.action);
        if (c.action == Action::Run) {
            EXPECT_EQ(l.singleFile, c.single);
            EXPECT_EQ(l.inputName, c.input);
            EXPECT_EQ(l.outputName, c.output);
        }
    }
}

TEST(OptionScanner, FirstParsingMatchWinsAndPrefixesDoNotCollide) {
    // Order and position matter here: -s4 stands before -s5 so that the first readable number
    // wins, and the FindPrefix results are indices into this array.
    const char* argv[] = {"tessaro25", "-sp3", "-npi", "-MP4", "-s", "-sx", "-s4", "-s5",
                          "-n 12", "-o-3x", "-T99999999999", "-mabc", "-f7", "in.wav"};
    frontend::OptionScanner s(static_cast<int>(std::size(argv)), argv);
    EXPECT_EQ(s.GetNumber("-s", 0), 4);          // -sp3, -s and -sx do not read
    EXPECT_EQ(s.GetNumber("-sp", 0), 3);
    EXPECT_EQ(s.GetNumber("-n", 0), 12);         // -npi does not read; blanks allowed
    EXPECT_EQ(s.GetNumber("-o", 10), -3);        // trailing text ignored
    EXPECT_EQ(s.GetNumber("-T", 0), 2147483647); // saturates to 32 bits
    EXPECT_EQ(s.GetNumber("-r", -7), -7);        // default when missing
    EXPECT_TRUE(s.HasFlag("-MP4"));
    EXPECT_FALSE(s.HasFlag("-M"));               // -MP4 is not -M
    // Neither "-npi" nor "-n 12" counts, as a flag has to match the whole argument.
    EXPECT_FALSE(s.HasFlag("-n"));
    // Case counts, or -MP4 at index 3 would be found first; the text after the prefix need not be
    // a number.
    EXPECT_EQ(s.FindPrefix("-m"), 11);
    EXPECT_EQ(s.FindPrefix("-f"), 12);
    // Index 0 holds the program name, which leaves 0 free to mean that nothing matched.
    EXPECT_EQ(s.FindPrefix("-z"), 0);
}

}  // namespace
