// Records a made-up signal into a recording file at the pace of real audio until it is
// killed, printing after each buffer how many samples it has handed to the file:
//   recording_child FOLDER
#include "platform/audio/recording_file.h"
#include "platform/audio/sample_collector.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

using namespace velmora::audio;

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    auto file = RecordingFile::create(argv[1], "test");
    if (!file) {
        std::fprintf(stderr, "%s\n", file.error().c_str());
        return 1;
    }
    std::printf("%s\n", (*file)->path().c_str());
    std::fflush(stdout);
    SampleCollector collector;
    collector.setSink(file->get());
    collector.begin(kSpeechRate);
    std::vector<float> buffer(kBufferFrames);
    std::size_t written = 0;
    const auto start = std::chrono::steady_clock::now();
    for (long n = 0;; ++n) {
        for (std::size_t i = 0; i < buffer.size(); ++i)
            buffer[i] = 0.3f * float(std::sin(double(written + i) * 0.05));
        std::this_thread::sleep_until(
            start + std::chrono::microseconds((n + 1) * kBufferFrames * 1000000L / kSpeechRate));
        collector.push(buffer);
        (void)collector.take();
        written += buffer.size();
        std::printf("%zu\n", written);
        std::fflush(stdout);
    }
}
