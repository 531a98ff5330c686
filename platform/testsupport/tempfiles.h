// Private temporary directories, whole-file reads and the bundled samples,
// for tests that work on real files.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qvtest {

using Bytes = std::vector<std::uint8_t>;

// A directory of its own under the system's temporary directory (or under
// `base`), removed with everything in it when the object goes.
class TempDir
{
public:
    explicit TempDir(const char* prefix = "qvtest",
                     const std::filesystem::path& base = std::filesystem::temp_directory_path())
    {
        std::string pattern = (base / (std::string(prefix) + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) != nullptr) {
            m_path = pattern;
        }
    }
    ~TempDir()
    {
        std::error_code ignored;
        if (!m_path.empty()) {
            std::filesystem::remove_all(m_path, ignored);
        }
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    bool Valid() const { return !m_path.empty(); }
    const std::filesystem::path& Path() const { return m_path; }
    std::string File(const std::string& name) const { return (m_path / name).string(); }
    std::string Write(const std::string& name, const Bytes& bytes) const
    {
        const std::filesystem::path file = m_path / name;
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        return file.string();
    }

private:
    std::filesystem::path m_path;
};

inline Bytes ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A FIFO that nobody writes, for code that must refuse it without waiting.
// Should a reader still wait on it after `bound` (code that blocks in its
// open), the FIFO is opened for writing and closed again, so that the
// reader sees it end and the test goes on, and so on every 100 ms for
// readers that open it again; Finish tells whether that was needed.
class IdleFifo
{
public:
    explicit IdleFifo(std::string path, std::chrono::seconds bound = std::chrono::seconds(20))
        : m_path(std::move(path))
    {
        m_made = ::mkfifo(m_path.c_str(), 0600) == 0;
        m_watch = std::thread([this, bound] {
            std::unique_lock<std::mutex> lock(m_lock);
            auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(bound);
            while (!m_done.wait_for(lock, wait, [this] { return m_finished; })) {
                // Succeeds only while a reader has the FIFO open or waits to.
                const int writer = ::open(m_path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (writer >= 0) {
                    ::close(writer);
                    m_released = true;
                }
                wait = std::chrono::milliseconds(100);
            }
        });
    }
    ~IdleFifo() { Finish(); }
    IdleFifo(const IdleFifo&) = delete;
    IdleFifo& operator=(const IdleFifo&) = delete;

    bool Made() const { return m_made; }
    const std::string& Path() const { return m_path; }
    // Stops watching; true when a reader had to be let go.
    bool Finish()
    {
        {
            const std::lock_guard<std::mutex> hold(m_lock);
            m_finished = true;
        }
        m_done.notify_all();
        if (m_watch.joinable()) {
            m_watch.join();
        }
        return m_released;
    }

private:
    std::string m_path;
    bool m_made = false;
    std::mutex m_lock;
    std::condition_variable m_done;
    bool m_finished = false;
    bool m_released = false;
    std::thread m_watch;
};

// The path of a bundled sample file. CTest gives the source tree in
// QV_TEST_SOURCE_DIR; outside CTest the working directory stands in for it.
inline std::string SamplePath(const char* name)
{
    const char* root = std::getenv("QV_TEST_SOURCE_DIR");
    return (std::filesystem::path(root != nullptr ? root : ".") / "samples" / name).string();
}

} // namespace qvtest
