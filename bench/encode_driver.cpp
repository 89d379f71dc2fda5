// Bench driver: encodes one PCM file into a bare ALS stream with a few of the
// encoder's options, for timing the encoder before the front end drives it.
// Usage: encode_driver [-a] [-oN] [-gN] [-i] [-l] [-nN] [-rN] [-uN] [-e] [-7] in.wav out.als
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "audio/audio_format.h"
#include "codec/als_encoder.h"
#include "codec/profile.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: encode_driver [options] in out\n");
        return 3;
    }
    const char* inName = argv[argc - 2];
    const char* outName = argv[argc - 1];
    FileHandle* in = nullptr;
    if (FileOpenRead(inName, &in) != 0) return 3;
    AudioFileInfo info;
    if (AnalyseInput(in, nullptr, 0, info, ProfileFormatAllowed) != 0) return 2;
    CAlsEncoder enc;
    enc.SetInputFile(in);
    enc.SetAudioFileInfo(info);
    bool optimum = false;
    for (int i = 1; i < argc - 2; ++i) {
        const char* a = argv[i];
        if (!std::strcmp(a, "-a")) enc.SetAdaptiveOrder(1);
        else if (!std::strcmp(a, "-i")) enc.SetJointStereo(-1);
        else if (!std::strcmp(a, "-l")) enc.SetEmptyLsbCheck(1);
        else if (!std::strcmp(a, "-e")) enc.SetCrc(0);
        else if (!std::strcmp(a, "-7")) optimum = true;
        else if (!std::strncmp(a, "-o", 2)) enc.SetPredictionOrder(std::atoi(a + 2));
        else if (!std::strncmp(a, "-g", 2)) enc.SetBlockSwitchLevel(std::atoi(a + 2));
        else if (!std::strncmp(a, "-n", 2)) enc.SetFrameLength(std::atoi(a + 2));
        else if (!std::strncmp(a, "-r", 2)) enc.SetRandomAccess(std::atoi(a + 2));
        else if (!std::strncmp(a, "-u", 2)) enc.SetRaLocation(std::atoi(a + 2));
    }
    // Joint stereo is on unless -i was given.
    bool independent = false;
    for (int i = 1; i < argc - 2; ++i) independent |= !std::strcmp(argv[i], "-i");
    if (!independent) enc.SetJointStereo(0);
    if (optimum) {
        // The optimum set as the front end forms it (without -n / -o / -g given).
        enc.SetAdaptiveOrder(1);
        enc.SetBgmc(1);
        enc.SetEmptyLsbCheck(1);
        enc.SetBlockSwitchLevel(5);
        const int32_t R = info.sampleRate;
        enc.SetPredictionOrder(R <= 48000 ? 1023 : R <= 96000 ? 511 : 127);
        enc.SetFrameLength(R <= 96000 ? 20480 : 30720);
    }
    if (enc.OpenOutputFile(outName) != 0) return 1;
    const int rc = enc.EncodeAll();
    int64_t pcm = 0, als = 0;
    enc.GetFileSizes(&pcm, &als);
    enc.CloseFiles();
    std::printf("status %d pcm %lld als %lld ratio %.2f%%\n", rc, (long long)pcm, (long long)als,
                pcm > 0 ? 100.0 * double(als) / double(pcm) : 0.0);
    return rc == 0 ? 0 : 2;
}
