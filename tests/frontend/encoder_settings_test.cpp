// Encoder settings of a compression run as the command line gives them: the
// options read from their arguments (frontend/options, frontend/option_texts)
// and applied by the settings (runs/encoder_settings): option ranges, the
// order in which options override each other, -7, the RLS-LMS conflicts,
// -f# and -m#.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "frontend/option_texts.h"
#include "frontend/options.h"
#include "runs/encoder_settings.h"

namespace {

// Runs the same two steps for each test: the scanner reads a made-up command line, then
// BuildEncoderSettings applies the options to the given channel count and rate. The program name
// goes in front and in.wav behind, so the options sit where a real run has them. `args` is a copy,
// which leaves the callers' tables unchanged, and both insertions must come before data() is taken
// because they may move the array.
runs::SettingsResult Build(std::vector<const char*> args, uint32_t channels, int32_t rate) {
    args.insert(args.begin(), "tessaro25");
    args.push_back("in.wav");
    frontend::OptionScanner scanner(static_cast<int>(args.size()), args.data());
    frontend::CommandOptions options = frontend::ReadCommandOptions(scanner);
    return runs::BuildEncoderSettings(options, channels, rate);
}

TEST(EncoderSettings, DefaultsAndRanges) {
    auto r = Build({}, 2, 44100);
    ASSERT_TRUE(r.error.empty());
    // 0 stands for an automatic frame length, so a missing -n and a refused one look the same
    // here.
    EXPECT_EQ(r.settings.frameLength, 0);
    EXPECT_EQ(r.settings.predictionOrder, 10);
    EXPECT_TRUE(r.settings.crcEnabled);
    EXPECT_EQ(r.settings.acfMode, 1);   // as -f3
    EXPECT_TRUE(r.settings.mlz);
    EXPECT_TRUE(r.settings.jointStereo);

    // Values just outside the ranges: -n31 is below 32, -o1024 above 1023, -g6 above 5 and -r-2
    // below -1. Each falls back to its default without an error.
    r = Build({"-n31", "-o1024", "-g6", "-r-2", "-e", "-a"}, 2, 44100);
    EXPECT_EQ(r.settings.frameLength, 0);
    EXPECT_EQ(r.settings.predictionOrder, 10);
    EXPECT_EQ(r.settings.blockSwitchLevel, 0);
    EXPECT_EQ(r.settings.randomAccess, 0);
    EXPECT_FALSE(r.settings.crcEnabled);
    EXPECT_TRUE(r.settings.adaptiveOrder);

    // Unlike -o and -g, -n is not cut to 16 bits: 65536 would become 0 that way, but has to arrive
    // unchanged.
    r = Build({"-n65536", "-o65539", "-g65541", "-r-1", "-a", "-o0"}, 2, 44100);
    EXPECT_EQ(r.settings.frameLength, 65536);
    EXPECT_EQ(r.settings.predictionOrder, 3);       // 16-bit: 65539 -> 3
    EXPECT_EQ(r.settings.blockSwitchLevel, 5);      // 16-bit: 65541 -> 5
    EXPECT_EQ(r.settings.randomAccess, -1);
    EXPECT_TRUE(r.settings.adaptiveOrder);          // -o65539 came first; -o0 is never read

    r = Build({"-a", "-o0"}, 2, 44100);
    EXPECT_EQ(r.settings.predictionOrder, 0);
    EXPECT_FALSE(r.settings.adaptiveOrder);         // order 0 switches adaptive order off
}

// What -7 chooses by itself and what an explicit option may still change. The order falls with the
// sample rate (1023, 511, 127), and an out-of-range -o or -g leaves the value of -7 in place.
TEST(EncoderSettings, OptimumSetFrameLengthsAndOrders) {
    struct Case {
        std::vector<const char*> args;
        int32_t rate;
        int32_t frameLength;
        int32_t order;
        int32_t level;
    };
    // With -r# the frame length follows the random access distance in tenths of a second, rounded
    // down to a multiple of 256: -r4 at 48000 Hz gives 192000 / 2560 = 75, x 256 = 19200. For -r5
    // the same sum would be 93 x 256 = 23808, more than 20480, so the usual length stays. The
    // limit 204799 / 48000 = 4 separates the two.
    const std::vector<Case> cases = {
        {{"-7"}, 44100, 20480, 1023, 5},
        {{"-7", "-r2"}, 44100, 8704, 1023, 5},        // 88200 / 2560 = 34, x 256
        {{"-7", "-r4"}, 48000, 19200, 1023, 5},
        {{"-7", "-r5"}, 48000, 20480, 1023, 5},       // 5 > 204799 / 48000
        {{"-7", "-g9"}, 44100, 20480, 1023, 5},
        {{"-7", "-g3"}, 44100, 20480, 1023, 3},
        {{"-7", "-o20"}, 44100, 20480, 20, 5},
        {{"-7", "-o-5"}, 44100, 20480, 1023, 5},
        {{"-7"}, 96000, 20480, 511, 5},
        {{"-7", "-o300"}, 96000, 20480, 300, 5},
        {{"-7"}, 192000, 30720, 127, 5},
        {{"-7", "-n4096"}, 44100, 4096, 1023, 5},
    };
    for (const Case& c : cases) {
        // back() needs at least one argument, so a row with an empty list must not be added here.
        SCOPED_TRACE(std::string(c.args.back()) + " @" + std::to_string(c.rate));
        auto r = Build(c.args, 2, c.rate);
        ASSERT_TRUE(r.error.empty());
        EXPECT_EQ(r.settings.frameLength, c.frameLength);
        EXPECT_EQ(r.settings.predictionOrder, c.order);
        EXPECT_EQ(r.settings.blockSwitchLevel, c.level);
        // No row passes an option for these three flags, so they can only come from -7.
        EXPECT_TRUE(r.settings.adaptiveOrder);
        EXPECT_TRUE(r.settings.bgmc);
        EXPECT_TRUE(r.settings.emptyLsbCheck);
    }
    // 0.1 s at 8000 Hz: (8000 * 1) / 2560 = 3 -> 768 samples.
    EXPECT_EQ(Build({"-7", "-r1"}, 2, 8000).settings.frameLength, 768);
    // 0.1 s at 2000 Hz: 0 x 256 is below 32 and becomes automatic.
    EXPECT_EQ(Build({"-7", "-r1"}, 2, 2000).settings.frameLength, 0);
}

TEST(EncoderSettings, StereoAndMccOverrides) {
    auto r = Build({"-s4"}, 6, 44100);             // 4 does not divide 6: MCC off
    EXPECT_EQ(r.settings.mccGrouping, 0);
    EXPECT_FALSE(r.settings.mccAlone);
    EXPECT_FALSE(r.settings.jointStereo);    // ... but joint stereo is off
    // 3 does not divide 2 either, but on a stereo file -s3 still yields grouping 1 and keeps MCC
    // on.
    r = Build({"-s3"}, 2, 44100);
    EXPECT_EQ(r.settings.mccGrouping, 1);
    EXPECT_TRUE(r.settings.mccAlone);
    // The grouping is the channel count divided by the number given: 6 / 2 = 3.
    r = Build({"-s2"}, 6, 44100);
    EXPECT_EQ(r.settings.mccGrouping, 3);
    r = Build({"-i", "-t2"}, 2, 44100);
    EXPECT_EQ(r.settings.mccGrouping, 1);
    EXPECT_TRUE(r.settings.jointStereo);     // -t overrides -i
    EXPECT_FALSE(r.settings.mccAlone);
    // -t2 alone would give 6 / 2 = 3 here; the -s4 applied after it takes that back to 0 and also
    // turns joint stereo off.
    r = Build({"-t2", "-s4"}, 6, 44100);           // -s is applied after -t
    EXPECT_EQ(r.settings.mccGrouping, 0);
    EXPECT_FALSE(r.settings.jointStereo);
    // The counterpart of -s4 above: a -t number that does not divide the channels turns MCC off
    // too, but leaves joint stereo on.
    r = Build({"-t4"}, 6, 44100);
    EXPECT_EQ(r.settings.mccGrouping, 0);
    EXPECT_TRUE(r.settings.jointStereo);
}

TEST(EncoderSettings, RlsLmsConflicts) {
    // An out-of-range level still counts as block switching in this test, although -g6 alone ends
    // up as level 0 in DefaultsAndRanges.
    EXPECT_EQ(Build({"-g9", "-z1"}, 2, 44100).error,
              "\nBlock switching (-g#) cannot be used together with RLS-LMS (-z#).\n");
    EXPECT_EQ(Build({"-s2", "-z1"}, 2, 44100).error,
              "\nMCC (-s#) cannot be used together with RLS-LMS (-z#).\n");
    EXPECT_EQ(Build({"-t2", "-z3"}, 2, 44100).error,
              "\nMCC (-t#) cannot be used together with RLS-LMS (-z#).\n");
    EXPECT_EQ(Build({"-t2", "-z3", "-g1"}, 2, 44100).error,   // MCC is tested first
              "\nMCC (-t#) cannot be used together with RLS-LMS (-z#).\n");
    // -7 brings block switching level 5 when used alone, yet it must not raise the conflict
    // either.
    auto r = Build({"-g0", "-z2", "-7"}, 2, 44100);           // -g0 is no conflict
    EXPECT_TRUE(r.error.empty());
    EXPECT_EQ(r.settings.rlsLmsMode, 2);
    EXPECT_TRUE(Build({"-g3", "-z65536"}, 2, 44100).error.empty());   // 16-bit: z off
}

TEST(EncoderSettings, FloatCodingOption) {
    struct Case {
        std::vector<const char*> args;
        bool valid;
        int32_t mode;
        bool mlz;
        float gain;
    };
    // The number of -f# splits in two: half of it, rounded down, is the mode, and an odd number
    // turns MLZ on, so -f5 gives mode 2 with MLZ and -f6 mode 3 without. -f6 and -f7 take the next
    // argument as gain. A hexadecimal gain is divided by 0x800000, so 0XC00000 is 12582912 /
    // 8388608 = 1.5; 0x7FFFFF and 0x1000000 lie just outside the accepted range. Decimal gains may
    // be larger, but not 0, nan or inf.
    const std::vector<Case> cases = {
        {{"-f0"}, true, 0, false, 0.0f},
        {{"-f5"}, true, 2, true, 0.0f},
        {{"-f8"}, false, 0, false, 0.0f},
        {{"-f-1"}, false, 0, false, 0.0f},
        {{"-fx"}, false, 0, false, 0.0f},
        {{"-f"}, false, 0, false, 0.0f},
        {{"-f6", "0"}, false, 0, false, 0.0f},
        {{"-f6", "0x7FFFFF"}, false, 0, false, 0.0f},
        {{"-f6", "0x1000000"}, false, 0, false, 0.0f},
        {{"-f6", "0xzz"}, false, 0, false, 0.0f},
        {{"-f6", "abc"}, false, 0, false, 0.0f},
        {{"-f6", "nan"}, false, 0, false, 0.0f},
        {{"-f7", "inf"}, false, 0, false, 0.0f},
        {{"-f7", "0x800000"}, true, 3, true, 1.0f},
        {{"-f6", "0XC00000"}, true, 3, false, 1.5f},
        {{"-f6", "2.5"}, true, 3, false, 2.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.args.front()) + " " + c.args.back());
        auto r = Build(c.args, 2, 44100);
        if (!c.valid) {
            EXPECT_EQ(r.error, "\nInvalid -f option.\n");
            // In rows marked invalid the mode, MLZ and gain columns are fillers that are never
            // compared.
            continue;
        }
        ASSERT_TRUE(r.error.empty());
        EXPECT_EQ(r.settings.acfMode, c.mode);
        EXPECT_EQ(r.settings.mlz, c.mlz);
        // Exact comparison works because 1.0, 1.5 and 2.5 have exact float representations.
        EXPECT_EQ(r.settings.acfGain, c.gain);
    }
    // -f6 as the very last argument has no gain behind it.
    const char* argv[] = {"tessaro25", "in.wav", "-f6"};
    // Build cannot produce this case, since it always puts in.wav last. The reader is therefore
    // called directly with 2, the index of -f6 in argv.
    frontend::OptionScanner scanner(3, argv);
    EXPECT_EQ(frontend::ReadFloatCoding(scanner, 2).state, runs::FloatCodingOption::State::kInvalid);
}

TEST(EncoderSettings, ChannelOrderOption) {
    auto r = Build({"-m2,1"}, 6, 44100);           // fewer than 3 numbers: none
    EXPECT_TRUE(r.error.empty());
    EXPECT_TRUE(r.settings.channelOrder.empty());
    r = Build({"-m2,1,3"}, 2, 44100);              // stereo: -m is not read
    EXPECT_TRUE(r.error.empty());
    EXPECT_TRUE(r.settings.channelOrder.empty());
    r = Build({"-m1,2,4,5,3"}, 5, 44100);
    EXPECT_EQ(r.settings.channelOrder, (std::vector<uint32_t>{1, 2, 4, 5, 3}));
    // Blanks before a number are skipped. The 9 would be out of range for 3 channels, but reading
    // stops after the third number.
    r = Build({"-m 3, 1,2,9"}, 3, 44100);          // at most C numbers are read
    EXPECT_EQ(r.settings.channelOrder, (std::vector<uint32_t>{3, 1, 2}));
    // In turn: a repeated channel, a 0 although channels count from 1, a channel above 3, too few
    // numbers for the file, and an empty entry, which is an error instead of being ignored like
    // -m2,1.
    for (const char* bad : {"-m1,2,2", "-m0,1,2", "-m1,2,4", "-m1,2,3", "-m1,,2"}) {
        SCOPED_TRACE(bad);
        // -m1,2,3 is a valid order for 3 channels, so it runs with 4 to leave one channel unnamed.
        r = Build({bad}, bad == std::string("-m1,2,3") ? 4 : 3, 44100);
        EXPECT_NE(r.error.find("-m option"), std::string::npos);
    }
}

// The encoder's configuration of the settings: the placement of the unit
// sizes (-u#), the multi-channel mode, the RLS-LMS mode, the channel order
// 0-based and the worker threads (-j#).
TEST(EncoderSettings, EncoderConfigOfTheSettings) {
    // `expected` edits a default configuration, so a row names just what its options change. The
    // other compared fields must keep their defaults, which also catches side effects of an
    // option.
    struct Case {
        std::vector<const char*> args;
        uint32_t channels;
        std::optional<int32_t> threads;
        std::function<void(EncoderConfig&)> expected;   // changes from the default run's config
    };
    // Thread counts of 0 and 65 are not taken over and leave the default of one thread, while 8
    // is. -u3 without -r changes nothing.
    const std::vector<Case> cases = {
        {{"-r1", "-u1"}, 2, {}, [](EncoderConfig& c) {
             c.randomAccess = 1;
             c.raPlacement = RandomAccessPlacement::kInHeader;
         }},
        {{"-r1", "-u2"}, 2, {}, [](EncoderConfig& c) {
             c.randomAccess = 1;
             c.raPlacement = RandomAccessPlacement::kNowhere;
         }},
        {{"-r1", "-u65537"}, 2, {}, [](EncoderConfig& c) {   // 16-bit: 1, the header
             c.randomAccess = 1;
             c.raPlacement = RandomAccessPlacement::kInHeader;
         }},
        {{"-u3"}, 2, {}, [](EncoderConfig&) {}},
        {{"-s3"}, 6, {}, [](EncoderConfig& c) { c.jointStereo = false; c.mcc = MccMode::kAlone; c.mccGrouping = 2; }},
        {{"-t3"}, 6, {}, [](EncoderConfig& c) { c.mcc = MccMode::kBesideJointStereo; c.mccGrouping = 2; }},
        {{"-s4"}, 6, {}, [](EncoderConfig& c) { c.jointStereo = false; }},
        {{"-z2"}, 2, {}, [](EncoderConfig& c) { c.rlsLms = RlsLmsMode::kMedium; }},
        {{"-m3,1,2"}, 3, {}, [](EncoderConfig& c) { c.channelOrder = {2, 0, 1}; }},
        {{}, 2, 8, [](EncoderConfig& c) { c.threads = 8; }},
        {{}, 2, 0, [](EncoderConfig&) {}},
        {{}, 2, 65, [](EncoderConfig&) {}},
    };
    for (const Case& c : cases) {
        std::string name;
        for (const char* a : c.args) name += std::string(a) + " ";
        SCOPED_TRACE(name + std::to_string(c.channels) + " channels");
        const runs::SettingsResult r = Build(c.args, c.channels, 44100);
        ASSERT_TRUE(r.error.empty()) << r.error;
        const EncoderConfig got = runs::MakeEncoderConfig(r.settings, c.threads, LevelBit(2));
        // Built for the same channel count as `got`, so that the options and the thread count are
        // the only differences.
        EncoderConfig want = runs::MakeEncoderConfig(Build({}, c.channels, 44100).settings, {}, LevelBit(2));
        c.expected(want);
        EXPECT_EQ(got.randomAccess, want.randomAccess);
        EXPECT_EQ(got.raPlacement, want.raPlacement);
        EXPECT_EQ(got.jointStereo, want.jointStereo);
        EXPECT_EQ(got.mcc, want.mcc);
        EXPECT_EQ(got.mccGrouping, want.mccGrouping);
        EXPECT_EQ(got.rlsLms, want.rlsLms);
        EXPECT_EQ(got.channelOrder, want.channelOrder);
        EXPECT_EQ(got.threads, want.threads);
        // Compared with the constant, because `want` was given the same bit and would agree even
        // if both lost it.
        EXPECT_EQ(got.enforcedProfiles, LevelBit(2));
    }
    // The default run: joint stereo, CRC, the float defaults of -f3.
    const EncoderConfig plain = runs::MakeEncoderConfig(Build({}, 2, 44100).settings, {}, 0);
    EXPECT_TRUE(plain.jointStereo);
    EXPECT_TRUE(plain.crc);
    EXPECT_EQ(plain.raPlacement, RandomAccessPlacement::kInFrames);
    EXPECT_EQ(plain.mcc, MccMode::kOff);
    EXPECT_EQ(plain.threads, 1);
#if !TESSARO_SIMPLE_PROFILE
    // Mode 1 of the settings, the result of -f3, arrives in the encoder as kSearch.
    EXPECT_EQ(plain.acfMode, AcfMode::kSearch);
    EXPECT_TRUE(plain.mlz);
#endif
}

}  // namespace
