#pragma once

// WAV files: reading any PCM or float WAV into float samples, and writing 32-bit float WAV as
// audio arrives (a file that is cut short by a crash still reads back up to where it stopped).

#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace velmora::audio {

struct WavAudio
{
    int sampleRate = 0;
    int channels = 0;
    std::vector<float> samples; // interleaved, -1..1
    bool complete = true;       // false: the header's sizes were never filled in (cut short)
};

// Reads 8-, 16-, 24- and 32-bit integer PCM and 32- and 64-bit float WAV files, plain or
// extensible. A data chunk whose size is missing or larger than the file is read to its end.
std::expected<WavAudio, std::string> readWav(const std::filesystem::path &path);

// Writes mono 32-bit float WAV while samples come in. The header's sizes are filled in by
// finish(); until then they say "unknown", and readWav reads such a file to its end.
class WavWriter
{
public:
    WavWriter() = default;
    ~WavWriter();
    WavWriter(const WavWriter &) = delete;
    WavWriter &operator=(const WavWriter &) = delete;

    std::expected<void, std::string> open(const std::filesystem::path &path, int sampleRate);
    bool isOpen() const { return m_file != nullptr; }
    // Appends and hands the bytes to the operating system (they survive the process being
    // killed).
    std::expected<void, std::string> append(std::span<const float> samples);
    // Asks the system to put what was written on the disk (survives a power cut).
    void sync();
    std::expected<void, std::string> finish();
    std::uint64_t sampleCount() const { return m_samples; }

private:
    std::FILE *m_file = nullptr;
    std::uint64_t m_samples = 0;
};

// Writes a whole mono 32-bit float WAV file.
std::expected<void, std::string> writeWav(const std::filesystem::path &path, int sampleRate,
                                          std::span<const float> samples);

} // namespace velmora::audio
