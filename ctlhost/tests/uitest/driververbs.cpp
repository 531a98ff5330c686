#include "ctlhost/tests/uitest/driververbs.h"

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

namespace ctlhost {

namespace {

// Idle rounds to let pass before a screenshot: the first lets newly shown
// windows be mapped, the second lets them be drawn.
constexpr int kIdleRoundsBeforeScreenshot = 2;
// How far apart the two looks of wait-moving are.
constexpr std::chrono::milliseconds kMotionSpan{1000};

// The frame band: a white cell at each end and between them one cell a bit,
// lowest first, its left half white for a 1 and its right half for a 0.
constexpr int kBandBits = 10;
constexpr int kBandCells = kBandBits + 2;
// Luminance (0..255) above which a pixel is white, below which black; the
// grey around the picture lies between.
constexpr int kWhite = 208;
constexpr int kBright = 160;
constexpr int kDark = 96;
// How often watch-band reads the screen at most (a picture of 25 a second
// stands 40 ms).
constexpr std::chrono::milliseconds kWatchPeriod{15};

std::vector<VerbSpec> MakeSpecs()
{
    std::vector<VerbSpec> specs(UserVerbs().begin(), UserVerbs().end());
    specs.insert(
        specs.end(),
        {
            {"screenshot", "a", "screenshot <png file>",
             "saves the screen and prints how many colours the control's window shows"},
            {"wait-colours", "ct", "wait-colours <count> <ms>",
             "waits until the control's window shows at least that many colours"},
            {"wait-moving", "ct", "wait-moving <count> <ms>",
             "waits until the control's window shows such a picture, changed from a second "
             "before"},
            {"wait-row", "at", "wait-row <text> <ms>",
             "waits until a row of the list holds the text; prints its number"},
            {"double-click-row", "r", "double-click-row <row>", "double-clicks a row of the list"},
            {"select-row", "r", "select-row <row>", "selects a row of the list"},
            {"double-click", "", "double-click", "a left double click on the control's window"},
            {"wait-image", "acct", "wait-image <file> <x> <y> <ms>",
             "waits until the control's window shows one of the file's images at x, y"},
            {"watch-band", "at", "watch-band <file> <ms>",
             "writes the frame numbers read from the pictures' band to the file, for ms"},
        });
    return specs;
}

std::string Ms(std::chrono::milliseconds time)
{
    return std::to_string(time.count()) + " ms";
}

// The band's value in one row of the image, when the row crosses the band.
std::optional<unsigned> ReadBandRow(std::span<const std::uint8_t> rgb, int width, int row)
{
    const auto luma = [&](int x) {
        const std::size_t at = (static_cast<std::size_t>(row) * static_cast<std::size_t>(width) +
                                static_cast<std::size_t>(x)) *
                               3;
        return (rgb[at] * 299 + rgb[at + 1] * 587 + rgb[at + 2] * 114) / 1000;
    };
    int left = 0;
    while (left < width && luma(left) < kWhite) {
        ++left;
    }
    int right = width - 1;
    while (right > left && luma(right) < kWhite) {
        --right;
    }
    const double cell = (right + 1 - left) / double(kBandCells);
    if (cell < 4) {
        return std::nullopt;
    }
    // The mean over the middle of a half cell, from its left edge (in cells).
    const auto half = [&](double from) {
        const int first = left + static_cast<int>((from + 0.125) * cell);
        const int last = left + static_cast<int>((from + 0.375) * cell);
        int sum = 0;
        for (int x = first; x <= last; ++x) {
            sum += luma(x);
        }
        return sum / (last - first + 1);
    };
    if (half(0.25) < kBright || half(kBandCells - 0.75) < kBright) {
        return std::nullopt;
    }
    unsigned value = 0;
    for (int bit = 0; bit < kBandBits; ++bit) {
        const int one = half(bit + 1.0);
        const int zero = half(bit + 1.5);
        if (one >= kBright && zero <= kDark) {
            value |= 1U << bit;
        } else if (!(one <= kDark && zero >= kBright)) {
            return std::nullopt;
        }
    }
    return value;
}

} // namespace

std::optional<unsigned> ReadFrameBand(std::span<const std::uint8_t> rgb, int width, int height)
{
    if (width <= 0 || height <= 0 ||
        rgb.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3) {
        return std::nullopt;
    }
    // Two rows a little apart must agree: one row alone might cross an edge.
    constexpr int kApart = 2;
    for (int row = 0; row + kApart < height; ++row) {
        const std::optional<unsigned> value = ReadBandRow(rgb, width, row);
        if (value && ReadBandRow(rgb, width, row + kApart) == value) {
            return value;
        }
    }
    return std::nullopt;
}

// Reads the screen on a thread of its own and keeps every reading.
class DriverVerbs::BandWatch
{
public:
    struct Reading
    {
        std::chrono::milliseconds at;
        std::optional<unsigned> frame;
    };

    explicit BandWatch(ScreenReader reader) : m_reader(std::move(reader))
    {
        m_thread = std::thread([this] { Run(); });
    }
    ~BandWatch() { Stop(); }

    void Stop()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    // After Stop.
    const std::vector<Reading>& Readings() const { return m_readings; }

private:
    void Run()
    {
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::uint8_t> rgb;
        std::unique_lock lock(m_mutex);
        while (!m_stop) {
            lock.unlock();
            int width = 0;
            int height = 0;
            const std::optional<unsigned> frame =
                m_reader(rgb, width, height) ? ReadFrameBand(rgb, width, height) : std::nullopt;
            const auto at = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - start);
            lock.lock();
            m_readings.push_back({at, frame});
            m_wake.wait_for(lock, kWatchPeriod, [this] { return m_stop; });
        }
    }
    ScreenReader m_reader;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::vector<Reading> m_readings;
    std::thread m_thread;
};

DriverVerbs::DriverVerbs(DriverWindows& windows) : m_windows(windows) {}

DriverVerbs::~DriverVerbs() = default;

std::span<const VerbSpec> DriverVerbSpecs()
{
    static const std::vector<VerbSpec> specs = MakeSpecs();
    return specs;
}

ExtraVerbs::Result DriverVerbs::Run(const ScriptCommand& command, std::chrono::milliseconds elapsed,
                                    int round, std::string& line, std::string& error)
{
    const std::vector<std::string>& args = command.args;
    // For the verbs whose last argument is a time.
    const auto timedOut = [&] {
        return elapsed >= std::chrono::milliseconds(std::stoul(args.back()));
    };
    if (command.verb == "screenshot") {
        if (round < kIdleRoundsBeforeScreenshot) {
            return Result::AgainWhenIdle;
        }
        std::size_t colours = 0;
        if (!m_windows.Screenshot(args[0], colours, error)) {
            return Result::Failed;
        }
        line = "screenshot " + args[0] + ": " + std::to_string(colours) + " colours";
    } else if (command.verb == "wait-colours") {
        std::size_t colours = 0;
        std::uint64_t digest = 0;
        if (!m_windows.LookAtControl(colours, digest, error)) {
            return Result::Failed;
        }
        if (colours < std::stoul(args[0])) {
            if (!timedOut()) {
                return Result::Again;
            }
            error = "wait-colours " + args[0] + ": " + std::to_string(colours) + " after " +
                    args[1] + " ms";
            return Result::Failed;
        }
        line = "wait-colours " + args[0] + ": " + std::to_string(colours);
    } else if (command.verb == "wait-moving") {
        return WaitMoving(command, elapsed, round, line, error);
    } else if (command.verb == "wait-row") {
        std::vector<std::string> rows;
        if (!m_windows.ListRows(rows, error)) {
            rows.clear();
        }
        const auto found = std::find_if(rows.begin(), rows.end(), [&](const std::string& row) {
            return row.find(args[0]) != std::string::npos;
        });
        if (found == rows.end()) {
            if (!timedOut()) {
                return Result::Again;
            }
            error = "wait-row " + args[0] + ": none within " + args[1] + " ms" +
                    (error.empty() ? "" : " (" + error + ")");
            return Result::Failed;
        }
        line = "wait-row " + args[0] + ": row " + std::to_string(found - rows.begin()) + " \"" +
               *found + "\"";
    } else if (command.verb == "double-click-row" || command.verb == "select-row") {
        const long row = std::stol(args[0]);
        if (!(command.verb == "select-row" ? m_windows.SelectRow(row, error)
                                           : m_windows.DoubleClickRow(row, error))) {
            return Result::Failed;
        }
        line = command.verb + " " + args[0];
    } else if (command.verb == "double-click") {
        if (!m_windows.DoubleClick(error)) {
            return Result::Failed;
        }
        line = "double-click";
    } else if (command.verb == "wait-image") {
        int index = -1;
        if (!m_windows.FindImage(args[0], std::stoi(args[1]), std::stoi(args[2]), index, error)) {
            return Result::Failed;
        }
        if (index < 0) {
            if (!timedOut()) {
                return Result::Again;
            }
            error = "wait-image " + args[0] + ": not shown at " + args[1] + ", " + args[2] +
                    " within " + args[3] + " ms";
            return Result::Failed;
        }
        line =
            "wait-image " + args[0] + ": image " + std::to_string(index) + " after " + Ms(elapsed);
    } else if (command.verb == "watch-band") {
        return WatchBand(command, elapsed, round, line, error);
    } else {
        error = "unknown command \"" + command.verb + "\"";
        return Result::Failed;
    }
    return Result::Done;
}

ExtraVerbs::Result DriverVerbs::WaitMoving(const ScriptCommand& command,
                                           std::chrono::milliseconds elapsed, int round,
                                           std::string& line, std::string& error)
{
    if (round == 0) {
        m_looks.clear();
        m_picture.reset();
    }
    std::size_t colours = 0;
    std::uint64_t digest = 0;
    if (!m_windows.LookAtControl(colours, digest, error)) {
        return Result::Failed;
    }
    const bool picture = colours >= std::stoul(command.args[0]);
    if (picture && !m_picture) {
        m_picture = elapsed;
    }
    // The latest look at least a second old: when it and this one are both
    // pictures and differ, the picture moves.
    while (m_looks.size() > 1 && elapsed - m_looks[1].at >= kMotionSpan) {
        m_looks.pop_front();
    }
    const bool moving = picture && !m_looks.empty() &&
                        elapsed - m_looks.front().at >= kMotionSpan && m_looks.front().picture &&
                        m_looks.front().digest != digest;
    if (moving) {
        line = "wait-moving " + command.args[0] + ": picture after " + Ms(*m_picture) +
               ", moving after " + Ms(elapsed);
        return Result::Done;
    }
    m_looks.push_back({elapsed, digest, picture});
    if (elapsed < std::chrono::milliseconds(std::stoul(command.args[1]))) {
        return Result::Again;
    }
    error = "wait-moving " + command.args[0] + ": " +
            (m_picture ? "the picture did not move"
                       : "no picture (" + std::to_string(colours) + " colours)") +
            " within " + command.args[1] + " ms";
    return Result::Failed;
}

ExtraVerbs::Result DriverVerbs::WatchBand(const ScriptCommand& command,
                                          std::chrono::milliseconds elapsed, int round,
                                          std::string& line, std::string& error)
{
    if (round == 0 || !m_watch) {
        m_watch = std::make_unique<BandWatch>(m_windows.ControlReader());
        return Result::Again;
    }
    if (elapsed < std::chrono::milliseconds(std::stoul(command.args[1]))) {
        return Result::Again;
    }
    m_watch->Stop();
    const std::unique_ptr<BandWatch> watch = std::move(m_watch);
    std::ofstream out(command.args[0], std::ios::trunc);
    std::size_t pictures = 0;
    for (const BandWatch::Reading& reading : watch->Readings()) {
        out << reading.at.count() << ' '
            << (reading.frame ? std::to_string(*reading.frame) : std::string("-")) << '\n';
        pictures += reading.frame ? 1 : 0;
    }
    out.close();
    if (!out) {
        error = "watch-band: cannot write \"" + command.args[0] + "\"";
        return Result::Failed;
    }
    line = "watch-band " + command.args[0] + ": " + std::to_string(watch->Readings().size()) +
           " readings over " + Ms(elapsed) + ", " + std::to_string(pictures) +
           " with a frame number";
    return Result::Done;
}

} // namespace ctlhost
