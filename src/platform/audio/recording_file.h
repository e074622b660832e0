#pragma once

// Audio first: what is captured goes to a file in the recordings folder as it arrives, so that
// a crash or a kill loses at most the last second. The file is named *.wav.part while the
// recording runs and gets its final name (*.wav) when it is finished; a *.wav.part found at the
// next start is an unfinished recording, readable with readWav up to where it stopped.

#include "platform/audio/sample_collector.h"
#include "platform/audio/wav_file.h"

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace velmora::audio {

class RecordingFile final : public SampleSink
{
public:
    // Creates a new file in `folder` (made if missing); `label` ends up in its name
    // ("dictation", "meeting").
    static std::expected<std::unique_ptr<RecordingFile>, std::string>
    create(const std::filesystem::path &folder, const std::string &label);
    ~RecordingFile() override;

    // Capture thread: appends and passes the bytes to the system at once; asks for them to be
    // put on the disk about once a second.
    void write(std::span<const float> samples) override;

    // After the capture stopped: completes the header and gives the file its final name, which
    // it returns.
    std::expected<std::filesystem::path, std::string> finish();
    // Removes the file (nothing of it is needed any more).
    void discard();

    const std::filesystem::path &path() const { return m_path; }
    // The last write failure, if any (the disk filled up, ...). Read after the capture stopped.
    const std::string &writeError() const { return m_writeError; }

private:
    RecordingFile() = default;
    std::filesystem::path m_path;
    WavWriter m_writer;
    std::chrono::steady_clock::time_point m_lastSync;
    std::string m_writeError;
};

// The unfinished recordings in `folder`, oldest first.
std::vector<std::filesystem::path> unfinishedRecordings(const std::filesystem::path &folder);

} // namespace velmora::audio
