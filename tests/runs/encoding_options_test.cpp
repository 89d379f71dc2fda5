// The typed encoding options as the library hands them to the settings:
// the float coding of a mode and gain, and the refusals of the settings in
// the order of the options.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "runs/encoder_settings.h"
#include "runs/encoding_options.h"

namespace {

using State = runs::FloatCodingOption::State;

TEST(EncodingOptions, FloatCodingOfModeAndGain) {
    struct Case {
        int32_t mode;
        float gain;
        State state;
        int32_t acfMode = 0;
        bool mlz = false;
        float acfGain = 0.0f;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<Case> cases = {
        {0, 0.0f, State::kGiven, 0, false, 0.0f},
        {3, 0.0f, State::kGiven, 1, true, 0.0f},
        {5, 2.5f, State::kGiven, 2, true, 0.0f},    // the gain belongs to -f6/-f7 only
        {6, -0.3f, State::kGiven, 3, false, -0.3f},
        {7, 1.5f, State::kGiven, 3, true, 1.5f},
        {6, 0.0f, State::kInvalid},
        {7, inf, State::kInvalid},
        {7, std::nanf(""), State::kInvalid},
        {8, 1.0f, State::kInvalid},
        {-1, 1.0f, State::kInvalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("-f" + std::to_string(c.mode) + " " + std::to_string(c.gain));
        const runs::FloatCodingOption f = runs::FloatCodingOf(c.mode, c.gain);
        ASSERT_EQ(f.state, c.state);
        if (c.state == State::kGiven) {
            EXPECT_EQ(f.coding.acfMode, c.acfMode);
            EXPECT_EQ(f.coding.mlz, c.mlz);
            EXPECT_EQ(f.coding.acfGain, c.acfGain);
        }
    }
}

// Every refusal of one set of options, one after the other as each is
// mended: the RLS-LMS conflicts, then -f#, then -m#.
TEST(EncodingOptions, RefusalsInTheOrderOfTheOptions) {
    runs::EncodingOptions o;
    o.rlsLms = 1;
    o.blockSwitchLevel = 2;
    o.floatCoding = runs::FloatCodingOf(8, 0.0f);
    o.channelOrder = std::vector<int64_t>{1, 1, 2};
    EXPECT_EQ(runs::BuildEncoderSettings(o, 3, 44100).error,
              "\nBlock switching (-g#) cannot be used together with RLS-LMS (-z#).\n");
    o.rlsLms = 0;
    EXPECT_EQ(runs::BuildEncoderSettings(o, 3, 44100).error, "\nInvalid -f option.\n");
    o.floatCoding = runs::FloatCodingOf(7, 1.25f);
    EXPECT_EQ(runs::BuildEncoderSettings(o, 3, 44100).error,
              "\nInvalid -m option: the list must name each of the 3 channels (1..3) exactly once.\n");
    // A list longer than the channels is read up to their count.
    o.channelOrder = std::vector<int64_t>{3, 1, 2, 2};
    const runs::SettingsResult r = runs::BuildEncoderSettings(o, 3, 44100);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.settings.channelOrder, (std::vector<uint32_t>{3, 1, 2}));
    EXPECT_EQ(r.settings.acfMode, 3);
    EXPECT_EQ(r.settings.acfGain, 1.25f);
    EXPECT_EQ(r.settings.blockSwitchLevel, 2);
}

}  // namespace
