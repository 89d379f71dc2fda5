/*
 * Collects the options from the scanner into CommandOptions and derives the effective values from
 * them. ReadCommandOptions does all the lookups in one pass, and the scanner's record of used
 * arguments depends on them, so a new option has to be looked up here or it will be warned about
 * as unknown. Range checks come later, in the accessors and in RawFormatFromOptions, which keeps
 * the default where a checked value fails.
 */
#include "frontend/options.h"

#include <vector>

#include "codec/core/limits.h"

namespace frontend {

int CommandOptions::EnforcedLevel() const {
    if (simpleProfile && *simpleProfile >= 1 && *simpleProfile <= 7) {
        return *simpleProfile;
    }
    return 0;
}

int CommandOptions::ThreadCount() const {
    return threads && *threads >= 1 && *threads <= kMaxThreads ? *threads : 1;
}

CommandOptions ReadCommandOptions(const OptionScanner& s) {
    CommandOptions o;
    o.extract = s.HasFlag("-x");
    o.infoOnly = s.HasFlag("-I");
    o.verboseFlag = s.HasFlag("-v");
    o.mp4 = s.HasFlag("-MP4");
    o.forceOafi = s.HasFlag("-OAFI");
    o.check = s.HasFlag("-c");
    o.deleteInput = s.HasFlag("-d");
    o.optimum = s.HasFlag("-7");
    o.adaptiveOrder = s.HasFlag("-a");
    o.noCrc = s.HasFlag("-e");
    o.independentStereo = s.HasFlag("-i");
    o.emptyLsbCheck = s.HasFlag("-l");
    o.ltp = s.HasFlag("-p");
    o.rawInput = s.HasFlag("-R");
    o.msbFirst = s.HasFlag("-M");
    o.noProfileIndication = s.HasFlag("-npi");

    o.frameLength = s.FindNumber("-n");
    o.predictionOrder = s.FindNumber("-o");
    o.randomAccess = s.FindNumber("-r");
    o.raLocation = s.FindNumber("-u");
    o.twoMethods = s.FindNumber("-t");
    o.blockSwitchLevel = s.FindNumber("-g");
    o.mcc = s.FindNumber("-s");
    o.simpleProfile = s.FindNumber("-sp");
    o.threads = s.FindNumber("-j");
    o.channels = s.FindNumber("-C");
    o.wordLength = s.FindNumber("-W");
    o.sampleRate = s.FindNumber("-F");
    o.headerSize = s.FindNumber("-H");
    o.trailerSize = s.FindNumber("-T");
    o.channelOrderArg = s.FindPrefix("-m");
#if !TESSARO_SIMPLE_PROFILE
    o.bgmc = s.HasFlag("-b");
    o.rlsLms = s.FindNumber("-z");
    o.sampleType = s.FindNumber("-S");
    o.floatCodingArg = s.FindPrefix("-f");
    // The gain behind -f6/-f7 is that option's value.
    std::vector<const char*> argv;
    for (int i = 0; i < s.Count(); ++i) {
        argv.push_back(s.Arg(i).c_str());
    }
    // Claiming the index marks the gain as used. Without it a gain typed with a minus sign, such
    // as "-1.5", would look like an unknown option to UnusedArgumentWarnings.
    s.Claim(FloatGainIndex(s.Count(), argv.data()));
#endif
    return o;
}

RawFormat RawFormatFromOptions(const CommandOptions& o) {
    RawFormat raw;
    if (!o.rawInput) {
        return raw;
    }
    // Applied in the order -C, -S, -W, -F, -M, -H, -T.
    if (o.channels && *o.channels >= 1 && *o.channels <= kBuildMaxChannels) {
        raw.channels = static_cast<uint32_t>(*o.channels);
    }
#if !TESSARO_SIMPLE_PROFILE
    if (o.sampleType) {
        // Only the low byte counts: 257 becomes 1 and selects float, while -1 becomes 255 and
        // leaves the default.
        const uint8_t type = static_cast<uint8_t>(*o.sampleType & 0xFF);
        if (type <= 1) {
            raw.isFloat = (type == 1);
        }
    }
#endif
    if (o.wordLength && *o.wordLength >= 1 && *o.wordLength <= kMaxRawWordLength) {
        raw.resolution = static_cast<int16_t>(*o.wordLength);
        // Depends on isFloat, so -S# has to be applied first. With -S1 -W32 the resolution is 32
        // but intResolution is 24; for integer samples both are equal.
        raw.intResolution = raw.isFloat ? int16_t{24} : raw.resolution;
    } else if (raw.isFloat) {
        raw.intResolution = 24;
    }
    if (o.sampleRate && *o.sampleRate >= 1 && *o.sampleRate <= kMaxRawSampleRate) {
        raw.sampleRate = *o.sampleRate;
    }
    raw.msbFirst = o.msbFirst;
    if (o.headerSize) {
        raw.headerSize = *o.headerSize;
    }
    if (o.trailerSize) {
        raw.trailerSize = *o.trailerSize;
    }
    return raw;
}

}  // namespace frontend
