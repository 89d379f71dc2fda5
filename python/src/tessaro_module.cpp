// tessaro._tessaro: the Python bindings of libtessaro's C interface. The
// Python package (tessaro/__init__.py) builds the public functions on these:
// the samples cross here as native values (int32 at the file's width, or
// float32), and the package scales them as python-soundfile does. Every
// call releases the GIL while the library works, so threads (and Dask
// workers) code files in parallel.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tessaro/tessaro.h"

namespace py = pybind11;

namespace {

// A failure of the library: its status text and message.
struct LibraryError : std::runtime_error {
    // The status is kept apart from the text so that the exception translator can hand it to
    // Python as an attribute of its own.
    LibraryError(tessaro_status s, const std::string& what) : std::runtime_error(what), status(s) {}
    tessaro_status status;
};

// Joins the two texts as "status text: message", or leaves the status text alone when the library
// gave no message, so no stray colon ends the line.
[[noreturn]] void Raise(tessaro_status status, const std::string& message) {
    std::string text = tessaro_status_text(status);
    if (!message.empty()) {
        text += ": " + message;
    }
    throw LibraryError(status, text);
}

// Turns a C status into an exception. A null message counts as an empty one, because building a
// std::string from a null pointer is undefined.
void Check(tessaro_status status, const char* message) {
    if (status != TESSARO_OK) {
        Raise(status, message != nullptr ? message : "");
    }
}

// Lets unique_ptr close the C handle on each way out of a function, exceptions included.
// unique_ptr skips the call for a null handle.
struct DecoderCloser {
    void operator()(tessaro_decoder* d) const { tessaro_decoder_close(d); }
};
using Decoder = std::unique_ptr<tessaro_decoder, DecoderCloser>;

struct EncoderCloser {
    void operator()(tessaro_encoder* e) const { tessaro_encoder_close(e); }
};
using Encoder = std::unique_ptr<tessaro_encoder, EncoderCloser>;

py::dict InfoDict(const tessaro_info& i) {
    py::dict d;
    d["channels"] = i.channels;
    d["samplerate"] = i.sample_rate;
    d["bits"] = i.bits;
    // The C flags are ints; comparing with 0 makes them Python bools. random_access and file_type
    // are passed on as numbers.
    d["float"] = i.is_float != 0;
    d["msb_first"] = i.msb_first != 0;
    // Counted per channel: Read uses the same value as the limit for its number of rows.
    d["frames"] = i.samples;
    d["frame_length"] = i.frame_length;
    d["random_access"] = i.random_access;
    d["file_type"] = i.file_type;
    d["mp4"] = i.mp4 != 0;
    d["crc"] = i.crc != 0;
    d["header_bytes"] = i.header_bytes;
    d["trailer_bytes"] = i.trailer_bytes;
    return d;
}

// The options by the command line's names; an unknown name is a TypeError.
struct Options {
    tessaro_encode_options o{};
    // Owns the numbers that o.channel_order points to, so an Options must stay alive, and in
    // place, until the library call that takes &o has returned.
    std::vector<uint16_t> channelOrder;
};

// Fills `out` with the library's defaults first, then overwrites those named in the dict, so an
// option left out keeps its default.
void SetOptions(Options& out, const py::dict& options) {
    tessaro_encode_options_init(&out.o);
    tessaro_encode_options& o = out.o;
    struct Field {
        const char* name;
        int32_t* number;
        int* flag;
    };
    // Each entry sets exactly one of the two pointers, and that choice decides how the value is
    // converted: `flag` takes the Python truth as 1 or 0, `number` an int32. The pointers lead
    // into out.o, so a match writes straight to the result. A new option of either kind needs only
    // a line here.
    const Field fields[] = {
        {"preset7", nullptr, &o.preset7},
        {"adaptive", nullptr, &o.adaptive},
        {"bgmc", nullptr, &o.bgmc},
        {"independent_stereo", nullptr, &o.independent_stereo},
        {"empty_lsb", nullptr, &o.empty_lsb},
        {"ltp", nullptr, &o.ltp},
        {"no_crc", nullptr, &o.no_crc},
        {"mp4", nullptr, &o.mp4},
        {"oafi", nullptr, &o.oafi},
        {"no_profile_indication", nullptr, &o.no_profile_indication},
        {"frame_length", &o.frame_length, nullptr},
        {"order", &o.order, nullptr},
        {"block_switching", &o.block_switching, nullptr},
        {"random_access", &o.random_access, nullptr},
        {"ra_location", &o.ra_location, nullptr},
        {"mcc", &o.mcc, nullptr},
        {"two_methods", &o.two_methods, nullptr},
        {"rls_lms", &o.rls_lms, nullptr},
        {"float_mode", &o.float_mode, nullptr},
        {"simple_profile", &o.simple_profile, nullptr},
        {"threads", &o.threads, nullptr},
    };
    for (const auto& item : options) {
        const std::string name = py::str(item.first);
        const py::handle value = item.second;
        // None means "keep the default". The test comes before the name lookup, so an entry with
        // None is skipped whatever its name.
        if (value.is_none()) {
            continue;
        }
        // float_gain is a double and channel_order a list, which the table's two pointer types
        // can't hold, so both are handled ahead of it.
        if (name == "float_gain") {
            o.float_gain = value.cast<double>();
            continue;
        }
        if (name == "channel_order") {
            out.channelOrder = value.cast<std::vector<uint16_t>>();
            continue;
        }
        bool known = false;
        for (const Field& f : fields) {
            if (name == f.name) {
                known = true;
                // Python's bool is a kind of int, so a plain cast would turn block_switching=True
                // into level 1. The bool test therefore comes before the int32 cast; an integer
                // such as 3 still goes through as level 3.
                if (f.flag != nullptr) {
                    *f.flag = value.cast<bool>() ? 1 : 0;
                } else if (py::isinstance<py::bool_>(value) && name == "block_switching") {
                    *f.number = value.cast<bool>() ? 5 : 0;   // block_switching=True: the deepest level
                } else {
                    *f.number = value.cast<int32_t>();
                }
            }
        }
        if (!known) {
            throw py::type_error("unknown option '" + name + "'");
        }
    }
    // Set only after the loop, because assigning the vector can move its buffer and leave an
    // earlier pointer dangling. An empty list is passed as null with count 0.
    o.channel_order = out.channelOrder.empty() ? nullptr : out.channelOrder.data();
    o.channel_order_count = out.channelOrder.size();
}

// An open decoder of `path` and its properties.
Decoder OpenDecoder(const std::string& path, tessaro_info& info) {
    // The C interface reports through out-parameters: the handle in `raw` and the error text in a
    // buffer of the caller, since there is no decoder yet to ask for a message.
    tessaro_decoder* raw = nullptr;
    char message[512] = "";
    tessaro_status status;
    {
        py::gil_scoped_release release;
        status = tessaro_decoder_open(path.c_str(), &raw, message, sizeof message);
    }
    Check(status, message);
    // From here on the handle has an owner, so a later exception in the caller closes it too.
    Decoder decoder(raw);
    tessaro_decoder_info(decoder.get(), &info);
    return decoder;
}

// (samples as frames x channels, properties). mode "int32", "float32", or
// "native": float32 for a float file, int32 for an integer one.
py::tuple Read(const std::string& path, uint64_t start, int64_t stop, const std::string& mode) {
    tessaro_info info;
    Decoder decoder = OpenDecoder(path, info);
    // "native" follows the file's own type; a mode other than "float32" and "native" reads int32.
    const bool asFloat = mode == "float32" || (mode == "native" && info.is_float);
    tessaro_status status = TESSARO_OK;
    // Clamps the range to the file rather than failing; a negative stop means the end. With 1000
    // frames, start 900 and stop -1 give end 1000, first 900 and 100 frames. Start 500 with stop
    // 200 gives end 200, first 200 and an empty array.
    const uint64_t end = stop < 0 ? info.samples : std::min<uint64_t>(static_cast<uint64_t>(stop), info.samples);
    const uint64_t first = std::min(start, end);
    const size_t frames = static_cast<size_t>(end - first);
    const std::vector<py::ssize_t> shape = {static_cast<py::ssize_t>(frames), static_cast<py::ssize_t>(info.channels)};
    py::array out = asFloat ? py::array(py::array_t<float>(shape)) : py::array(py::array_t<int32_t>(shape));
    // The pointer is taken while the GIL is still held. Inside the block below only the C handle
    // and plain pointers are used, as Python objects must not be touched there.
    void* data = out.mutable_data();
    size_t got = 0;
    {
        py::gil_scoped_release release;
        status = tessaro_decoder_seek(decoder.get(), first);
        // A failed seek skips the read and keeps its own status, which Check then reports.
        if (status == TESSARO_OK) {
            status = asFloat ? tessaro_decoder_read_float(decoder.get(), static_cast<float*>(data), frames, &got)
                             : tessaro_decoder_read_int32(decoder.get(), static_cast<int32_t*>(data), frames, &got);
        }
    }
    // The message comes from the decoder, so it has to be copied into the exception before
    // unwinding closes the handle; Raise does that when it builds its text.
    Check(status, tessaro_decoder_message(decoder.get()));
    return py::make_tuple(out, InfoDict(info));
}

py::dict Info(const std::string& path) {
    tessaro_info info;
    // Opened only for its properties; the handle is closed on return without a read call.
    Decoder decoder = OpenDecoder(path, info);
    return InfoDict(info);
}

py::dict Analyse(const std::string& path) {
    tessaro_info info;
    char message[512] = "";
    tessaro_status status;
    {
        py::gil_scoped_release release;
        // Works from the path alone, so there is no handle to own, and the error text comes back
        // in the local buffer.
        status = tessaro_analyse_file(path.c_str(), &info, message, sizeof message);
    }
    Check(status, message);
    return InfoDict(info);
}

// data: C-contiguous frames x channels, int32 at the stored width or float32.
void Encode(const std::string& path, py::array data, uint32_t rate, uint32_t bits, bool isFloat, py::bytes header,
            int fileType, const py::dict& options) {
    Options opts;
    SetOptions(opts, options);
    // A copy of the Python bytes. format.header points into it, so it has to live as long as the
    // encoder may use the format; as a local declared before the encoder, it is destroyed after
    // it.
    const std::string headerBytes = header;
    // Must come before shape(1) is read, which a one-dimensional array doesn't have.
    if (data.ndim() != 2) {
        throw py::value_error("data must have two dimensions (frames x channels)");
    }
    tessaro_format format{};
    format.channels = static_cast<uint32_t>(data.shape(1));
    format.sample_rate = rate;
    format.bits = bits;
    format.is_float = isFloat ? 1 : 0;
    format.file_type = fileType;
    format.header = headerBytes.data();
    format.header_size = headerBytes.size();
    const size_t frames = static_cast<size_t>(data.shape(0));
    // `data` is held by value, so its reference keeps the buffer alive while the GIL is released.
    const void* samples = data.data();
    // The array's dtype picks the write call, while isFloat only describes the file to be written.
    // The two may differ.
    const bool floatData = data.dtype().kind() == 'f';
    tessaro_encoder* raw = nullptr;
    char message[512] = "";
    tessaro_status status;
    {
        py::gil_scoped_release release;
        status = tessaro_encoder_open(path.c_str(), &format, &opts.o, &raw, message, sizeof message);
    }
    Check(status, message);
    Encoder encoder(raw);
    {
        py::gil_scoped_release release;
        status = floatData ? tessaro_encoder_write_float(encoder.get(), static_cast<const float*>(samples), frames)
                           : tessaro_encoder_write_int32(encoder.get(), static_cast<const int32_t*>(samples), frames);
        // Finishing is tried only after a successful write, so the status of a failed write isn't
        // overwritten.
        if (status == TESSARO_OK) {
            status = tessaro_encoder_finish(encoder.get());
        }
    }
    Check(status, tessaro_encoder_message(encoder.get()));
}

void CompressFile(const std::string& source, const std::string& destination, const py::dict& options) {
    Options opts;
    // Runs with the GIL held, since it reads the Python dict; the library then sees only the plain
    // struct.
    SetOptions(opts, options);
    char message[512] = "";
    tessaro_status status;
    {
        py::gil_scoped_release release;
        status = tessaro_compress_file(source.c_str(), destination.c_str(), &opts.o, nullptr, nullptr, message,
                                       sizeof message);
    }
    Check(status, message);
}

void DecompressFile(const std::string& source, const std::string& destination) {
    char message[512] = "";
    tessaro_status status;
    {
        py::gil_scoped_release release;
        // Takes no options, unlike CompressFile; failures travel the same way, through the local
        // buffer and Check.
        status = tessaro_decompress_file(source.c_str(), destination.c_str(), nullptr, nullptr, message, sizeof message);
    }
    Check(status, message);
}

}  // namespace

PYBIND11_MODULE(_tessaro, m) {
    m.doc() = "libtessaro bindings (use the tessaro package)";
    // Static because the translator below is a lambda without captures, which can still name a
    // static variable. Deriving from RuntimeError lets callers catch either type.
    static py::exception<LibraryError> error(m, "Error", PyExc_RuntimeError);
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) {
                // Rethrowing is how the type of a stored exception is found. One that isn't a
                // LibraryError leaves this function again, and pybind11 offers it to the other
                // translators, which turn type_error and value_error into their Python types.
                std::rethrow_exception(p);
            }
        } catch (const LibraryError& e) {
            py::object type = py::reinterpret_borrow<py::object>(error);
            // An instance is built by hand because the status has to be attached to it before it
            // is raised; Python code can then test `status` without parsing the message.
            py::object instance = type(py::str(e.what()));
            instance.attr("status") = tessaro_status_text(e.status);
            PyErr_SetObject(error.ptr(), instance.ptr());
        }
    });
    m.attr("version") = tessaro_version_string();
    // No argument here or below has a default, so callers must pass each one.
    m.def("read", &Read, py::arg("path"), py::arg("start"), py::arg("stop"), py::arg("mode"));
    m.def("info", &Info, py::arg("path"));
    m.def("analyse", &Analyse, py::arg("path"));
    m.def("encode", &Encode, py::arg("path"), py::arg("data"), py::arg("rate"), py::arg("bits"), py::arg("is_float"),
          py::arg("header"), py::arg("file_type"), py::arg("options"));
    m.def("compress_file", &CompressFile, py::arg("source"), py::arg("destination"), py::arg("options"));
    m.def("decompress_file", &DecompressFile, py::arg("source"), py::arg("destination"));
}
