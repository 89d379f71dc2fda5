// CAlsDecoder: turns an ALS stream back into the audio file it came from,
// byte for byte: the stored header of the audio file, the decoded samples in
// the file's width, byte order and channel order, and the stored trailer; a
// CRC-32 over the written sample bytes is compared with the stream's.
//
// Life cycle (one stream per decoder):
//   construct; SetInput / SetOutput (and SetExternalInfo for a stream taken
//   out of an MP4 file); ReadHeader; Open; DecodeFrame once per frame, in
//   order; Finish; CrcMismatch; CloseFiles; destroy. DecodeAll runs Open, the
//   frames and Finish in one call.
//
// Results (DecoderStatus, codec/decoder/decoder_status.h)
//   ReadHeader  kOk, or kNotAlsStream when the input is not a usable ALS
//               stream.
//   Open        kOk (FrameCount() then holds the number of frames),
//               kWriteFailed when the output cannot be written or memory
//               cannot be had, or kDamaged when the stream is damaged (it
//               ends inside its header part, a table is inconsistent) or its
//               frame cannot be decoded within the memory bound (below).
//   DecodeFrame kOk, or kFrameFailed; ErrorKind() then tells a write failure
//               (kErrorWrite) from a damaged stream (kErrorDamaged),
//               DamagedFrame() the number of the failing frame (1 = first)
//               and FatalError() a fatal stream error of a coding tool.
//   Finish      kOk, or kFrameFailed (write failure, or a trailer that can
//               be neither read from the stream nor from the external source).
//               It hands the output's last buffered bytes to the system, so
//               kOk means the whole file was accepted; a frame that fails as
//               damaged does the same and fails as a write failure when the
//               system refuses what the frames before it wrote.
//   CrcMismatch 0 when the CRC matched or the stream carries none.
//   DecodeAll   kOk, kCrcMismatch, kWriteFailed (write or memory failure),
//               kDamaged (damaged stream).
//
// A damaged stream never makes the decoder read or write outside its
// buffers or hang: the frame that cannot be decoded fails, and what was
// written before stays on disk. A stream without samples still gets its
// stored header and trailer written by DecodeAll.
//
// Memory: Open plans the buffers from the header (codec/decoder/memory_plan.h)
// and refuses a stream whose plan exceeds 2 x the PCM bytes of one frame
// plus a fixed margin, or SetMemoryLimit's limit, before anything large is
// allocated; the channel buffers are also capped at 2^29 samples. The
// decoded frame is held once, as 32-bit samples with their prediction
// history (float samples are formed in place), and written out in chunks
// of about 1 MiB.
//
// Starting at a random-access unit (after Open; the library's seek and the
// parallel decoding build on it). A random-access frame restarts the
// prediction, the RLS-LMS cascade and the float coder's carried values, so
// a stream with random access can be decoded from the start of any unit:
//   UnitCount    units of the stream: ceil(frames / distance), 1 without
//                random access, 0 for a stream without frames.
//   UnitOffset   where unit u begins in the input (at its size field when
//                the sizes are in the frames): from the header's size table,
//                or by following the size fields from the first frame (the
//                decoder's place in the input is kept). Unit 0 begins at the
//                first frame of every stream. -1 for a unit out of range, a
//                stream that stores no sizes, or sizes that lead past the
//                end of the input.
//   StartAtUnit  the next DecodeFrame decodes the first frame of unit u,
//                read at `offset` (UnitOffset's, or one the caller knows,
//                such as an MP4 sample's): the input moves there, the
//                prediction history is cleared and the RLS-LMS and float
//                states are as Open leaves them. The errors of earlier
//                frames are cleared. kOk, or kDamaged (not opened, u out of
//                range, the input cannot move there).
// Guarantee: the frames decoded from unit u on are the frames decoding from
// the start gives, unless the unit reaches back before its first sample: a
// block other than a channel's first of the random-access frame predicting
// from more past samples than the unit holds before it, or an RLS-LMS block
// decoded before the unit has sent a complete parameter set. This encoder
// never writes such units; ReachedBeforeUnit() tells that the first unit
// decoded after StartAtUnit did (its frames, and the history they leave,
// may then differ from a decoding from the start). From the next unit on,
// every state is the stream's own.
// The stream's CRC covers all frames: after a start at a unit other than 0
// it cannot be checked (CrcChecked() false, CrcMismatch() 0).
//
// Parallel decoding (SetThreads above 1): a stream with random access whose
// unit sizes are stored (in the frames or in the header's table; an MP4
// file's samples arrive as units with their sizes) and that has two units
// or more is decoded unit by unit on a pool of worker threads, each worker
// with decoder state of its own, and written in order; DecodeFrame still
// hands out one frame per call. The output, the CRC result, and the status,
// DamagedFrame and FatalError of a damaged stream are those of one thread:
// a unit whose result could differ from a decoding in sequence (it fails,
// its frames do not end where the next unit begins, it uses state from
// before it) is decoded again in sequence, and from there the stream goes
// on on the calling thread. Streams without stored sizes decode on the
// calling thread. Memory: at most four units per worker are in flight, and
// the workers' state and units stay within a fixed budget beside the
// decoder's own bound (codec/decoder/parallel_units.h).
//
// The coding tools (long-term prediction, BGMC, multi-channel correlation,
// RLS-LMS, floating point) are read and undone in codec/decoder/block_reader.cpp
// (a block's fields and reconstruction) and here (the frame-level steps).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/audio_format.h"
#include "audio/file_handle.h"
#include "codec/core/crc32.h"
#include "codec/core/decoder_input.h"
#include "codec/core/fatal_stream_error.h"
#include "codec/core/profile.h"
#include "codec/core/stream_header.h"
#include "codec/decoder/block_reader.h"
#include "codec/decoder/decoder_status.h"
#include "codec/decoder/memory_plan.h"

enum DecodeErrorKind { kErrorNone = 0, kErrorWrite = 1, kErrorDamaged = 2 };

// Where the parts of the audio file that a stream unwrapped from an MP4 file
// leaves out can be found (filled by the front end from the conversion record).
struct DecoderExternalInfo {
    int64_t totalSamples = 0;   // used when the header's samples field is 0xFFFFFFFF
    std::string sourceFile;     // file holding the audio file's header and trailer bytes
    int64_t headerOffset = 0;
    int64_t headerSize = 0;
    int64_t trailerOffset = 0;
    int64_t trailerSize = 0;
};

// Block lengths of one channel's frame from its bs_info word (bit 30 the
// root, bits 29-28 depth 1, 27-24 depth 2, 23-16 depth 3, 15-0 depth 4; a set
// bit splits its node into two halves of N >> (depth + 1), left first; no
// node below depth 5). Without block switching bs_info is 0: one block.
// `lengths` needs 32 entries. The blocks are taken in order until they reach
// the end of the frame (actualLength samples, N or a short last frame) and
// the last one taken is shortened to end with it. Returns the block count,
// or -1 when the blocks end before the frame does or one of length 0 comes
// before its end (samples without a block: a damaged stream).
int BsInfoBlockLengths(uint32_t bsInfo, uint32_t frameLength, uint32_t actualLength, uint32_t* lengths);

class CFloat;
class CRlsLmsCoder;

class CAlsDecoder {
public:
    CAlsDecoder();
    ~CAlsDecoder();
    CAlsDecoder(const CAlsDecoder&) = delete;
    CAlsDecoder& operator=(const CAlsDecoder&) = delete;

    // The files; with `owned` the decoder closes the handle in CloseFiles.
    void SetInput(FileHandle* input, bool owned);
    void SetOutput(FileHandle* output, bool owned);
    // Marks the stream as taken out of an MP4 file (before ReadHeader).
    void SetExternalInfo(const DecoderExternalInfo& info);
    // A limit on the planned memory in bytes (the fixed part included), below
    // the bound (before Open; the fuzz targets use it to stay within their
    // memory limit).
    void SetMemoryLimit(uint64_t bytes) { memoryLimit_ = bytes; }
    // Worker threads (before Open; 1, the default, decodes on the calling
    // thread alone). See "Parallel decoding" above.
    void SetThreads(int threads) { threads_ = threads; }
    // Threads that decode the frames still to come: above 1 while the
    // frames are decoded in parallel, else 1.
    int DecodingThreads() const;

    DecoderStatus ReadHeader(AudioFileInfo& info, CodecSummary& summary);
    DecoderStatus Open();
    DecoderStatus DecodeFrame();
    DecoderStatus Finish();
    int CrcMismatch() const;
    DecoderStatus DecodeAll();
    int CloseFiles();

    int64_t UnitCount() const;
    int64_t UnitOffset(int64_t unit);
    DecoderStatus StartAtUnit(int64_t unit, int64_t offset);
    DecoderStatus StartAtUnit(int64_t unit) { return StartAtUnit(unit, UnitOffset(unit)); }
    bool ReachedBeforeUnit() const { return reachedBefore_; }
    bool CrcChecked() const { return crcChecked_; }

    const AlsStreamConfig& Config() const { return config_; }
    // Conformant Simple Profile levels: all at construction, narrowed by
    // ReadHeader and while decoding.
    ProfileSet& ConformantProfiles() { return conformant_; }
    int64_t FrameCount() const { return frames_; }
    int64_t FrameIndex() const { return frameIndex_; }

    DecodeErrorKind ErrorKind() const { return errorKind_; }
    // Number (1 = first) of the frame that failed as damaged; 0 when the
    // damage was found outside the frames (header part or trailer).
    int64_t DamagedFrame() const { return damagedFrame_; }
    // The fatal stream error a coding tool met (DecodeFrame failed with it);
    // Raised() is false otherwise. The front end ends the program with it.
    const FatalStreamError& FatalError() const { return fatal_; }

private:
    struct ParallelUnits;
    // Frames written into memory instead of the output: `used` of the
    // `capacity` bytes at `data` are written.
    struct PcmSink {
        std::unique_ptr<uint8_t[]> data;
        size_t capacity = 0;
        size_t used = 0;
    };
    DecoderStatus AllocateStreamState();
    void BeginUnit(int64_t unit, bool watch);
    uint64_t RlsStateLimit() const;
    DecoderStatus DecodeOneFrame();
    DecoderStatus FailFrame(DecodeErrorKind kind);
    bool CopyOutOfStream(int64_t count);
    bool CopyFromSource(int64_t offset, int64_t count);
    int DecodeChannelPath(uint32_t frameLen, bool raFrame, uint64_t unitPosition);
    int DecodeMultiChannelPath(uint32_t frameLen, bool raFrame, uint64_t unitPosition);
    int DecodeRlsLmsPath(uint32_t frameLen, bool raFrame);
    bool ReadBsInfo(uint32_t& bsInfo);
    bool InitToolStates();
    void NoteHistoryUse(unsigned slot, uint64_t position, bool raFirst);
    int DecodeAt(int32_t* x, uint32_t length, bool raFirst, uint64_t position);
    int ReconstructPairAt(int32_t* left, int32_t* right, uint32_t length, bool raFirst, uint64_t position);
    int DecodePair(int32_t* left, int32_t* right, const uint32_t* lengths, int count, bool raFrame,
                   uint64_t position);
    int WriteFrame(uint32_t frameLen);
    int32_t* Channel(size_t c) { return samples_.get() + c * stride_ + history_; }

    AlsStreamConfig config_;
    bool haveExternal_ = false;
    DecoderExternalInfo external_;
    ProfileSet conformant_ = kAllLevels;

    FileHandle* input_ = nullptr;
    FileHandle* output_ = nullptr;
    bool ownsInput_ = false;
    bool ownsOutput_ = false;
    CDecoderInput in_;

    bool headerRead_ = false;
    bool opened_ = false;
    int64_t frames_ = 0;
    int64_t frameIndex_ = 0;     // frames decoded so far
    uint32_t lastFrameLength_ = 0;
    int64_t trailerPosition_ = -1;
    std::vector<uint8_t> trailerCopy_;  // the trailer when the input cannot seek back
    uint32_t crc_ = kCrc32Preset;
    int crcResult_ = 0;
    int64_t raUnits_ = 0;
    int64_t firstFramePosition_ = 0;    // input offset of the first frame
    std::vector<int64_t> unitOffsets_;  // units found by following the size fields
    bool crcChecked_ = true;            // the CRC runs over every frame from the first

    // Since StartAtUnit: whether the frames of the first unit decoded use
    // state from before it (the unit's frames up to trackUntil_ are watched).
    int64_t unitStart_ = 0;       // first frame of that unit
    int64_t trackUntil_ = 0;      // frame index where watching ends
    bool tracking_ = false;       // the current frame is watched
    bool reachedBefore_ = false;
    int unitParamMask_ = 0;       // RLS-LMS parameter groups read in the unit

    size_t history_ = 0;         // max order: history samples in front of each frame
    size_t stride_ = 0;          // history + N
    // Channel c occupies [c * stride_, (c + 1) * stride_): history, then the
    // frame. Only the history is initialised (zero); every frame sample is
    // written by its block before anything reads it, so the pages of a
    // buffer are touched only as far as the stream really fills them.
    std::unique_ptr<int32_t[]> samples_;
    std::vector<const int32_t*> outChannels_;  // decoded channels in output order
    std::vector<const int32_t*> chunkChannels_;  // the same, at the first row of a chunk
    std::vector<int32_t*> codedChannels_;  // decoded channels in coded order (float streams)
    uint32_t chunkRows_ = 1;          // sample frames per output chunk
    std::unique_ptr<uint8_t[]> pcm_;  // one chunk of output bytes, filled before use
    DecoderMemoryPlan memoryPlan_;
    uint64_t memoryLimit_ = UINT64_MAX;
    BlockDecodingState blocks_;
#if !TESSARO_SIMPLE_PROFILE
    std::unique_ptr<CFloat> float_;  // floating-point streams only
    std::unique_ptr<CRlsLmsCoder> rls_;  // RLS-LMS: RLSLMS streams only
#endif

    DecodeErrorKind errorKind_ = kErrorNone;
    FatalStreamError fatal_;
    int64_t damagedFrame_ = 0;

    // Parallel decoding, and the modes its decoders run in.
    int threads_ = 1;
    PcmSink* sink_ = nullptr;               // frames go here instead of the output
    bool silent_ = false;                   // frames are decoded, not written
    bool stopOnReach_ = false;              // see DecodeOneFrame
    // Last, so that its workers stop before the decoder's state goes.
    std::unique_ptr<ParallelUnits> parallel_;

};
