/* tessaro_dump: prints the properties of a compressed file (a bare ALS
 * stream or an MP4 file) and, given an output name, decodes its samples into
 * a plain WAVE file, frame by frame. An example of libtessaro's C interface:
 *
 *   cc tessaro_dump.c $(pkg-config --cflags --libs tessaro) -o tessaro_dump
 *   ./tessaro_dump music.als [music.wav]
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <tessaro/tessaro.h>

/* Writes the low `bytes` bytes of the value, lowest first, by shifting, so the result does not
   depend on the host's byte order: 44100 (0xAC44) in 2 bytes gives 44 AC. Higher bytes are
   dropped, which lets decode() pass a negative sample as a 32-bit word: -2 in 2 bytes gives FE FF. */
static void put_le(FILE* out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        fputc((int)((value >> (8 * i)) & 0xFF), out);
    }
}

/* A 44-byte WAVE header: integer PCM, or IEEE float. */
static void write_wave_header(FILE* out, const tessaro_info* info) {
    const uint32_t bytes = info->bits / 8;
    /* The header goes out before the first frame is decoded, so its sizes come from the stream's
       info, not from a count of what was written. 44100 samples of 16-bit stereo give 44100 * 2 *
       2 = 176400 bytes. */
    const uint32_t data = (uint32_t)(info->samples * info->channels * bytes);
    fwrite("RIFF", 1, 4, out);
    /* The RIFF size leaves out its own tag and size field: 44 - 8 = 36 header bytes, plus the
       data. */
    put_le(out, 36 + data, 4);
    fwrite("WAVEfmt ", 1, 8, out);
    put_le(out, 16, 4);
    put_le(out, info->is_float ? 3 : 1, 2);
    put_le(out, info->channels, 2);
    put_le(out, info->sample_rate, 4);
    put_le(out, info->sample_rate * info->channels * bytes, 4);
    put_le(out, info->channels * bytes, 2);
    put_le(out, info->bits, 2);
    fwrite("data", 1, 4, out);
    put_le(out, data, 4);
}

static int decode(tessaro_decoder* decoder, const tessaro_info* info, FILE* out) {
    const size_t values = (size_t)info->frame_length * info->channels;
    int32_t* ints = malloc(values * sizeof *ints);
    float* floats = malloc(values * sizeof *floats);
    /* A failed allocation skips the loop and still reaches the free calls, where a null pointer is
       harmless. */
    int ok = ints != NULL && floats != NULL;
    size_t got = 0;
    write_wave_header(out, info);
    while (ok) {
        tessaro_status status = info->is_float
                                    ? tessaro_decoder_read_frame_float(decoder, floats, info->frame_length, &got)
                                    : tessaro_decoder_read_frame_int32(decoder, ints, info->frame_length, &got);
        if (status != TESSARO_OK) {
            fprintf(stderr, "decoding failed: %s (%s)\n", tessaro_status_text(status), tessaro_decoder_message(decoder));
            ok = 0;
            break;
        }
        /* An OK status with no samples marks the end of the stream. `got` counts samples per
           channel, hence the multiplication by channels below. */
        if (got == 0) {
            break;
        }
        for (size_t i = 0; i < got * info->channels; ++i) {
            uint32_t word;
            if (info->is_float) {
                memcpy(&word, &floats[i], sizeof word);
            } else {
                /* Unsigned wrap-around makes the shift exact: -128 becomes 0, 0 becomes 128, 127
                   becomes 255. */
                word = (uint32_t)ints[i] + (info->bits == 8 ? 128u : 0u);  /* 8-bit WAVE is unsigned */
            }
            put_le(out, word, (int)(info->bits / 8));
        }
    }
    free(ints);
    free(floats);
    return ok;
}

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: %s file.als|file.mp4 [out.wav]\n", argv[0]);
        return 2;
    }
    char message[256];
    tessaro_decoder* decoder = NULL;
    tessaro_status status = tessaro_decoder_open(argv[1], &decoder, message, sizeof message);
    if (status != TESSARO_OK) {
        fprintf(stderr, "%s: %s (%s)\n", argv[1], tessaro_status_text(status), message);
        return 1;
    }
    tessaro_info info;
    tessaro_decoder_info(decoder, &info);
    printf("libtessaro %s\n", tessaro_version_string());
    printf("container: %s\nchannels: %u\nsample rate: %u\nbits: %u%s\nsamples: %llu\n", info.mp4 ? "MP4" : "ALS",
           info.channels, info.sample_rate, info.bits, info.is_float ? " float" : "",
           (unsigned long long)info.samples);
    printf("frame length: %u\nrandom access: %u\nfile type: %d\n", info.frame_length, info.random_access,
           info.file_type);
    int ok = 1;
    if (argc == 3) {
        FILE* out = fopen(argv[2], "wb");
        ok = out != NULL && decode(decoder, &info, out);
        /* fclose writes out whatever is still buffered, so its failure means an incomplete file
           even after decode() succeeded. */
        if (out != NULL && fclose(out) != 0) {
            ok = 0;
        }
        if (!ok) {
            fprintf(stderr, "%s: cannot be written\n", argv[2]);
        }
    }
    tessaro_decoder_close(decoder);
    return ok ? 0 : 1;
}
