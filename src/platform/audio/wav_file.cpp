/*
 * Reads RIFF/WAVE files of integer PCM or float samples into interleaved floats, and writes mono
 * 32-bit float WAV incrementally. At open, WavWriter writes a header whose sizes say unknown; it
 * appends raw floats with a flush after each call and patches the two size fields in finish.
 * readWav treats an unknown, zero or overlong data size as a file cut short and reads to its end.
 * writeWav chains open, append and finish for a whole buffer.
 */
#include "platform/audio/wav_file.h"

#include <cstring>
#include <fstream>
#include <unistd.h>

namespace velmora::audio {

namespace {

constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatFloat = 3;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;
// All bits set marks a RIFF or data size that is not known yet.
constexpr std::uint32_t kUnknownSize = 0xFFFFFFFF;

// u16, u32, put16 and put32 read and write little-endian integers byte by byte, whatever the
// host's byte order.
std::uint16_t u16(const unsigned char *p)
{
    return std::uint16_t(p[0] | (p[1] << 8));
}
std::uint32_t u32(const unsigned char *p)
{
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}

void put16(unsigned char *p, std::uint16_t v)
{
    p[0] = v & 0xFF;
    p[1] = v >> 8;
}
void put32(unsigned char *p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = (v >> (8 * i)) & 0xFF;
}

// 44-byte header of a mono 32-bit float WAV with `dataBytes` of samples.
void floatHeader(unsigned char *h, int sampleRate, std::uint32_t dataBytes)
{
    std::memcpy(h, "RIFF", 4);
    // The RIFF size counts everything after its own 8 bytes: 36 header bytes plus the data. The
    // unknown marker passes through unchanged.
    put32(h + 4, dataBytes == kUnknownSize ? kUnknownSize : 36 + dataBytes);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    // A 16-byte fmt body: format 3 (float), 1 channel, the rate, bytes per second (rate × 4, so
    // 64000 at 16 kHz), block align 4 and 32 bits per sample.
    put32(h + 16, 16);
    put16(h + 20, kFormatFloat);
    put16(h + 22, 1);
    put32(h + 24, std::uint32_t(sampleRate));
    put32(h + 28, std::uint32_t(sampleRate) * 4);
    put16(h + 32, 4);
    put16(h + 34, 32);
    std::memcpy(h + 36, "data", 4);
    // Offset 40 holds the data size; finish() seeks back to offsets 4 and 40 to patch the two
    // sizes.
    put32(h + 40, dataBytes);
}

} // namespace

std::expected<WavAudio, std::string> readWav(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::unexpected("cannot open " + path.string());
    std::error_code error;
    const std::uint64_t fileSize = std::filesystem::file_size(path, error);
    if (error)
        return std::unexpected("cannot read " + path.string());

    // The 12-byte preamble must read RIFF and WAVE. The RIFF size itself is not used; the file
    // size from the filesystem bounds every read instead.
    unsigned char riff[12];
    if (!in.read(reinterpret_cast<char *>(riff), 12) || std::memcmp(riff, "RIFF", 4) != 0 ||
        std::memcmp(riff + 8, "WAVE", 4) != 0)
        return std::unexpected(path.string() + " is not a WAV file");

    WavAudio audio;
    std::uint16_t format = 0, bits = 0, blockAlign = 0;
    bool haveFormat = false;
    // Walks the chunks in file order until the data chunk, skipping any other chunk; the fmt chunk
    // must come before data, and a later fmt chunk overwrites the earlier values.
    while (true) {
        unsigned char chunk[8];
        if (!in.read(reinterpret_cast<char *>(chunk), 8))
            return std::unexpected(path.string() + " has no audio data");
        const std::uint32_t size = u32(chunk + 4);
        const std::uint64_t start = std::uint64_t(in.tellg());
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            // The 1024 cap keeps the body within the local fmt buffer; 16 bytes is the smallest
            // plain fmt body.
            if (size < 16 || size > 1024)
                return std::unexpected(path.string() + " has a damaged format header");
            unsigned char fmt[1024];
            if (!in.read(reinterpret_cast<char *>(fmt), size))
                return std::unexpected(path.string() + " is truncated");
            format = u16(fmt);
            audio.channels = u16(fmt + 2);
            audio.sampleRate = int(u32(fmt + 4));
            blockAlign = u16(fmt + 12);
            bits = u16(fmt + 14);
            // In the extensible layout the sub-format GUID starts at byte 24 of the fmt body, and
            // its first two bytes carry the actual format code.
            if (format == kFormatExtensible && size >= 40)
                format = u16(fmt + 24); // the sub-format GUID starts with the format code
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat)
                return std::unexpected(path.string() + " has audio data before its format");
            if (audio.channels < 1 || audio.channels > 64 || audio.sampleRate < 1000 ||
                audio.sampleRate > 768000)
                return std::unexpected(path.string() + " has an unusable format");
            // Only float at 32 or 64 bits and integer PCM at 8, 16, 24 or 32 bits are decoded; any
            // other format code is refused.
            const bool isFloat = format == kFormatFloat && (bits == 32 || bits == 64);
            const bool isPcm =
                format == kFormatPcm && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
            if (!isFloat && !isPcm)
                return std::unexpected(path.string() + " uses an audio encoding that is not PCM "
                                                       "or float");
            const unsigned bytes = bits / 8;
            // Block align must equal one frame, e.g. 4 for stereo 16-bit. Because bytes and
            // channels are both at least 1 at this point, the later modulo and division never see
            // zero.
            if (blockAlign != bytes * unsigned(audio.channels))
                return std::unexpected(path.string() + " has a damaged format header");
            std::uint64_t dataBytes = size;
            // A size that is unknown, zero or runs past the file marks a recording that was cut
            // short: everything from the data start to the file's end is read, and complete is set
            // to false.
            if (size == kUnknownSize || size == 0 || start + size > fileSize) {
                audio.complete = false;
                dataBytes = fileSize - start;
            }
            // Trims the data to whole frames: 1003 bytes of stereo 16-bit become 1000.
            dataBytes -= dataBytes % blockAlign;
            std::vector<unsigned char> raw(dataBytes);
            if (!in.read(reinterpret_cast<char *>(raw.data()), std::streamsize(dataBytes)))
                return std::unexpected(path.string() + " is truncated");
            const std::size_t count = dataBytes / bytes;
            audio.samples.resize(count);
            const unsigned char *p = raw.data();
            for (std::size_t i = 0; i < count; ++i, p += bytes) {
                float v = 0;
                if (isFloat && bits == 32) {
                    std::memcpy(&v, p, 4);
                } else if (isFloat) {
                    double d;
                    std::memcpy(&d, p, 8);
                    v = float(d);
                } else if (bits == 8) {
                    // 8-bit PCM is unsigned with 128 as silence, so 0 maps to -1 and 255 to about
                    // 0.99.
                    v = (float(p[0]) - 128.0f) / 128.0f;
                } else if (bits == 16) {
                    v = float(std::int16_t(u16(p))) / 32768.0f;
                } else if (bits == 24) {
                    // The three bytes go into the top of a 32-bit word and are shifted right by 8,
                    // which sign-extends them: bytes FF FF 7F give 8388607, just under 1 after
                    // scaling.
                    const std::int32_t s =
                        std::int32_t(std::uint32_t(p[0]) << 8 | std::uint32_t(p[1]) << 16 |
                                     std::uint32_t(p[2]) << 24) >>
                        8;
                    v = float(s) / 8388608.0f;
                } else {
                    // The division happens in double, so the 32-bit integer is not rounded to
                    // float before it is scaled.
                    v = float(double(std::int32_t(u32(p))) / 2147483648.0);
                }
                audio.samples[i] = v;
            }
            return audio;
        }
        // Chunks are padded to an even size.
        const std::uint64_t next = start + size + (size & 1);
        if (next > fileSize)
            return std::unexpected(path.string() + " has no audio data");
        in.seekg(std::streamoff(next));
    }
}

WavWriter::~WavWriter()
{
    if (m_file)
        std::fclose(m_file);
}

std::expected<void, std::string> WavWriter::open(const std::filesystem::path &path, int sampleRate)
{
    // Opening with "wb" truncates any existing file at the path.
    m_file = std::fopen(path.c_str(), "wb");
    if (!m_file)
        return std::unexpected("cannot create " + path.string() + ": " + std::strerror(errno));
    unsigned char header[44];
    // The header is written with both sizes unknown and flushed at once, so a file cut off at any
    // point after open still parses with readWav.
    floatHeader(header, sampleRate, kUnknownSize);
    if (std::fwrite(header, 1, sizeof header, m_file) != sizeof header || std::fflush(m_file) != 0)
        return std::unexpected("cannot write " + path.string() + ": " + std::strerror(errno));
    m_samples = 0;
    return {};
}

std::expected<void, std::string> WavWriter::append(std::span<const float> samples)
{
    if (!m_file)
        return std::unexpected("no file is open");
    // Samples are written as the host's raw floats. The flush after each call moves them from the
    // stdio buffer to the kernel, so a killed process loses nothing it has already appended.
    if (std::fwrite(samples.data(), sizeof(float), samples.size(), m_file) != samples.size() ||
        std::fflush(m_file) != 0)
        return std::unexpected(std::string("cannot write the recording: ") + std::strerror(errno));
    m_samples += samples.size();
    return {};
}

void WavWriter::sync()
{
    if (m_file)
        ::fdatasync(fileno(m_file));
}

std::expected<void, std::string> WavWriter::finish()
{
    if (!m_file)
        return std::unexpected("no file is open");
    const std::uint64_t bytes = m_samples * sizeof(float);
    // Sizes that would not fit the 32-bit RIFF field once 36 is added keep the unknown marker,
    // which readWav handles by reading to the file's end.
    const std::uint32_t dataBytes =
        bytes >= kUnknownSize - 36 ? kUnknownSize : std::uint32_t(bytes);
    unsigned char sizes[4];
    bool ok = true;
    put32(sizes, dataBytes == kUnknownSize ? kUnknownSize : dataBytes + 36);
    // Each step runs only if the ones before it succeeded. The data is synced and the file closed
    // whatever happened, and m_file is cleared so the destructor does not close it a second time.
    ok = ok && std::fseek(m_file, 4, SEEK_SET) == 0 && std::fwrite(sizes, 1, 4, m_file) == 4;
    put32(sizes, dataBytes);
    ok = ok && std::fseek(m_file, 40, SEEK_SET) == 0 && std::fwrite(sizes, 1, 4, m_file) == 4;
    ok = ok && std::fflush(m_file) == 0;
    ::fdatasync(fileno(m_file));
    ok = std::fclose(m_file) == 0 && ok;
    m_file = nullptr;
    if (!ok)
        return std::unexpected(std::string("cannot finish the recording: ") + std::strerror(errno));
    return {};
}

std::expected<void, std::string> writeWav(const std::filesystem::path &path, int sampleRate,
                                          std::span<const float> samples)
{
    WavWriter writer;
    // On any failure, the local writer's destructor closes the file.
    if (auto opened = writer.open(path, sampleRate); !opened)
        return opened;
    if (auto written = writer.append(samples); !written)
        return written;
    return writer.finish();
}

} // namespace velmora::audio
