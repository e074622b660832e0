/*
 * Creates a recording file, streams captured samples into it through WavWriter, and on finish
 * renames it from *.wav.part to *.wav; discard deletes it instead. create must succeed before
 * write is called on the capture thread, and finish or discard come after the capture has stopped.
 * unfinishedRecordings scans a folder for leftover .wav.part files.
 */
#include "platform/audio/recording_file.h"

#include <algorithm>
#include <ctime>
#include <unistd.h>

namespace velmora::audio {

namespace {
constexpr const char *kUnfinishedSuffix = ".wav.part";
}

std::expected<std::unique_ptr<RecordingFile>, std::string>
RecordingFile::create(const std::filesystem::path &folder, const std::string &label)
{
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        return std::unexpected("cannot create " + folder.string() + ": " + error.message());
    // Replaces the folder's permissions with read, write and execute for its owner only.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, error);

    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    std::unique_ptr<RecordingFile> file(new RecordingFile);
    // The stamp only resolves seconds, so the process id and, from the second attempt on, a -1,
    // -2, ... suffix keep names apart; up to 100 names are tried before giving up.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = label + "-" + stamp + "-" + std::to_string(::getpid()) +
                                 (attempt ? "-" + std::to_string(attempt) : "") + kUnfinishedSuffix;
        const auto candidate = folder / name;
        if (std::filesystem::exists(candidate, error))
            continue;
        file->m_path = candidate;
        break;
    }
    // An empty path here means every one of the 100 candidates already existed.
    if (file->m_path.empty())
        return std::unexpected("cannot name a new recording in " + folder.string());
    if (auto opened = file->m_writer.open(file->m_path, kSpeechRate); !opened)
        return std::unexpected(opened.error());
    // Starts the once-a-second sync clock at the moment the file is opened.
    file->m_lastSync = std::chrono::steady_clock::now();
    return file;
}

RecordingFile::~RecordingFile() = default;

void RecordingFile::write(std::span<const float> samples)
{
    // write has no result to return, so a failed append is kept for writeError() instead; the sync
    // step is then skipped for this buffer.
    if (auto written = m_writer.append(samples); !written) {
        m_writeError = written.error();
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    // Syncing only once a second has passed since the last sync bounds the loss on a power cut to
    // about a second without syncing every buffer.
    if (now - m_lastSync >= std::chrono::seconds(1)) {
        m_writer.sync();
        m_lastSync = now;
    }
}

std::expected<std::filesystem::path, std::string> RecordingFile::finish()
{
    if (auto finished = m_writer.finish(); !finished)
        return std::unexpected(finished.error());
    // Strips the trailing .part (5 characters) from the name chosen by create, turning
    // label-stamp-pid.wav.part into label-stamp-pid.wav.
    std::string name = m_path.filename().string();
    name.resize(name.size() - std::string(".part").size());
    const auto finalPath = m_path.parent_path() / name;
    std::error_code error;
    std::filesystem::rename(m_path, finalPath, error);
    if (error)
        return std::unexpected("cannot rename " + m_path.string() + ": " + error.message());
    m_path = finalPath;
    return finalPath;
}

void RecordingFile::discard()
{
    // Closes the file first if it is still open; the finish result is not needed because the file
    // is about to be removed, and a failed remove is not reported either.
    if (m_writer.isOpen())
        (void)m_writer.finish();
    std::error_code error;
    std::filesystem::remove(m_path, error);
}

std::vector<std::filesystem::path> unfinishedRecordings(const std::filesystem::path &folder)
{
    std::vector<std::pair<std::filesystem::file_time_type, std::filesystem::path>> found;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file(error) && name.ends_with(kUnfinishedSuffix))
            found.emplace_back(entry.last_write_time(error), entry.path());
    }
    // Pairs sort by modification time first, so the oldest comes first, with the path breaking
    // ties. A folder that cannot be read yields an empty list.
    std::sort(found.begin(), found.end());
    std::vector<std::filesystem::path> paths;
    for (auto &[time, path] : found)
        paths.push_back(std::move(path));
    return paths;
}

} // namespace velmora::audio
