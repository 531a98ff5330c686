// The README's own path, on the programs' defaults, in the test's own network
// namespace: castdeck (castdeck_uitest transmit, on its own Xvfb display)
// opens a one-minute sample and presses "Start Transmission" with the
// panel's defaults (Rewind and SAP checked, 225.1.1.1 port 2010); the player
// in ctlhost_uitest (on another display), with nothing but the toolbar set,
// lists the program in its channel dialog, plays it on a double click and
// shows a moving picture (the window's picture differs from the one a
// second before), stops and plays it again. Then the short streams whose
// pictures carry their frame number, one pass after another: the player's
// window is read as it plays them, and the times and frames it shows are
// measured from the screen. The screenshots and the readings are kept under
// the build tree's Testing/demo folder.
#include "platform/tests/settings_env.h"
#include "platform/testsupport/display.h"
#include "platform/testsupport/netns_fixture.h"
#include "platform/testsupport/process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// How long the player may take from the double click (or Play) to a moving
// picture: the receiver's start threshold fills in about 2 s at the
// samples' 3.5 Mbit/s, and a click just before the end of a pass waits for
// castdeck's 5 s pause and the next pass as well.
constexpr const char* kMovingBoundMs = "20000";
// The test picture in the player's window shows thousands of colours (its
// colour band); its logo, backgrounds and toolbar a few hundred at most.
constexpr const char* kPictureColours = "5000";

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Two private displays, one for castdeck and one for the player, with the
// player and the multicast source registered in a private registry store.
class DemoSmoke : public qvtest::NetnsTest
{
protected:
    void SetUp() override
    {
        NetnsTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        if (!qvtest::XvfbServer::IsInstalled()) {
            GTEST_SKIP() << "Xvfb is not installed (run scripts/setup.sh)";
        }
        m_settings = std::make_unique<qvtest::SettingsEnv>(); // the registry store of all programs
        m_senderScreen = std::make_unique<qvtest::XvfbServer>();
        m_playerScreen = std::make_unique<qvtest::XvfbServer>();
        ASSERT_FALSE(m_senderScreen->Display().empty() || m_playerScreen->Display().empty())
            << "Xvfb did not start";
        const fs::path runtime = Root() / "runtime";
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        for (const char* server : {PLAYERCTL_LIBRARY, CASTSOURCE_LIBRARY}) {
            const auto reg = qvtest::RunProgram(QVREGSVR_BINARY, {server}, EnvFor(*m_playerScreen),
                                                Root().string(), std::chrono::seconds(60));
            ASSERT_EQ(reg.exitCode, 0) << reg.output;
        }
        fs::create_directories(Artifacts());
    }

    const fs::path& Root() const { return m_settings->Root(); }
    static fs::path Artifacts() { return DEMO_ARTIFACT_DIR; }
    // A screenshot's path in the artifacts folder, any older one removed.
    static fs::path Shot(const std::string& name)
    {
        const fs::path path = Artifacts() / (name + ".png");
        fs::remove(path);
        return path;
    }

    std::vector<std::pair<std::string, std::string>> EnvFor(const qvtest::XvfbServer& screen) const
    {
        return {
            {"DISPLAY", screen.Display()},
            {"GDK_BACKEND", "x11"},
            {"NO_AT_BRIDGE", "1"},
            {"XDG_RUNTIME_DIR", (Root() / "runtime").string()},
            {"LSAN_OPTIONS",
             std::string("suppressions=") + QV_GUI_LSAN_SUPPRESSIONS + ":print_suppressions=0"},
        };
    }

    // castdeck sends the sample on its defaults while the player, in
    // ctlhost_uitest with nothing but the toolbar set, runs the script;
    // checks what both say of it and returns ctlhost's output.
    std::string SendAndPlay(const std::string& name, const fs::path& sample,
                            const std::string& script)
    {
        // castdeck writes its logs into its working directory.
        const fs::path deckDir = Root() / name;
        fs::create_directories(deckDir);
        const fs::path deckLog = deckDir / "castdeck_uitest.txt";
        qvtest::ChildProcess castdeck;
        EXPECT_TRUE(castdeck.Start({"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", deckDir.string(),
                                    CASTDECK_UITEST_BINARY, "transmit", sample.string()},
                                   deckLog.string(), EnvFor(*m_senderScreen)));
        const fs::path file = Root() / "script.txt";
        std::ofstream(file) << script;
        // The demo's own command line.
        const auto host =
            qvtest::RunProgram(CTLHOST_UITEST_BINARY,
                               {"--param", "PropList=ToolBar=1", "--size", "480x360", "--script",
                                file.string(), "PLAYERCTL.PlayerCtlCtrl.1"},
                               EnvFor(*m_playerScreen), Root().string(), std::chrono::seconds(240));
        castdeck.Signal(SIGTERM);
        const std::optional<int> deckExit = castdeck.WaitForExit(60s);
        const std::string deckOutput = ReadFile(deckLog);
        EXPECT_EQ(host.exitCode, 0) << host.output << "\ncastdeck:\n" << deckOutput;
        EXPECT_EQ(deckExit, 0) << deckOutput;
        EXPECT_NE(deckOutput.find("225.1.1.1 port 2010"), std::string::npos) << deckOutput;
        EXPECT_NE(deckOutput.find("Rewind checked, SAP checked"), std::string::npos) << deckOutput;
        const std::string row = "wait-row " + name + ": row 0 \"225.1.1.1-2010  " + name + "\"\n";
        EXPECT_NE(host.output.find(row), std::string::npos) << row << host.output;
        return host.output;
    }

    std::unique_ptr<qvtest::SettingsEnv> m_settings;
    std::unique_ptr<qvtest::XvfbServer> m_senderScreen;
    std::unique_ptr<qvtest::XvfbServer> m_playerScreen;
};

TEST_F(DemoSmoke, CastdeckSendsALongSampleAndThePlayerPlaysItOnItsDefaults)
{
    // ffmpeg's MPEG-1 system layer ("mpeg" muxer) carries a pack header only
    // every few packets and a system header only at its start: the player
    // must find its way in without them, with MPEG-1 and with MPEG-2 video.
    for (const char* name : {"long_m2t", "long_m2p", "long_m1s", "long_m1s_m2v"}) {
        SCOPED_TRACE(name);
        const fs::path sample =
            fs::path(QV_LONG_SAMPLES_DIR) /
            (name + std::string(std::string_view(name) == "long_m2t" ? ".ts" : ".mpg"));
        ASSERT_TRUE(fs::exists(sample)) << sample << " (the build makes it: target long_samples)";

        const fs::path channels = Shot(name + std::string("-channels"));
        const fs::path first = Shot(name + std::string("-playing"));
        const fs::path second = Shot(name + std::string("-playing-1s-later"));
        const fs::path again = Shot(name + std::string("-played-again"));
        // 32785 opens the channel dialog; 32773 is Stop and 32772 Play on
        // the toolbar.
        const std::string moving =
            std::string("wait-moving ") + kPictureColours + " " + kMovingBoundMs + "\n";
        std::ostringstream script;
        script << "command 32785\n"
               << "wait-row " << name << " 60000\n"
               << "screenshot " << channels.string() << "\n"
               << "double-click-row 0\n"
               << moving << "screenshot " << first.string() << "\n"
               << "sleep 1000\n"
               << "screenshot " << second.string() << "\n"
               << "command 32773\n"
                  "wait-event StreamEvent 3 30000\n"
                  "command 32772\n"
               << moving << "screenshot " << again.string() << "\n"
               << "quit\n";
        const std::string output = SendAndPlay(name, sample, script.str());
        // wait-moving saw the player's window change over a second, twice;
        // the screenshots show it.
        EXPECT_TRUE(fs::exists(first) && fs::exists(second) && fs::exists(again)) << output;
        static const std::regex times(
            R"(wait-moving \d+: picture after (\d+) ms, moving after (\d+) ms)");
        for (auto it = std::sregex_iterator(output.begin(), output.end(), times);
             it != std::sregex_iterator(); ++it) {
            std::printf("demo smoke: %s: picture %s ms after the click, moving by %s ms\n", name,
                        (*it)[1].str().c_str(), (*it)[2].str().c_str());
        }
    }
    std::printf("demo smoke: screenshots in %s\n", Artifacts().c_str());
}

// What the player's window showed of one pass, from the frame numbers read
// off the screen.
struct PassSeen
{
    long firstAt = 0;   // ms after the click
    unsigned first = 0; // frame number
    unsigned last = 0;  // frame number
    long lastChangeAt = 0;
    std::size_t pictures = 1; // shown: one more at each change of picture
    long longestHold = 0;     // ms one picture stood before the next came
    unsigned heldFrame = 0;
    std::size_t backwards = 0; // pictures older than the one before
    std::size_t readings = 0;
};

// Splits the readings of watch-band ("<ms> <frame>" or "<ms> -") into
// passes: a pass ends when no picture was seen for 1.5 s or the frame number
// falls back by more than a second of frames (the next pass).
std::vector<PassSeen> PassesOf(const fs::path& readings)
{
    std::vector<PassSeen> passes;
    std::ifstream in(readings);
    long at = 0;
    std::string frame;
    long lastSeen = -1;
    long shownSince = 0;
    while (in >> at >> frame) {
        if (frame == "-") {
            continue;
        }
        const unsigned number = static_cast<unsigned>(std::stoul(frame));
        if (passes.empty() || at - lastSeen >= 1500 || number + 25 < passes.back().last) {
            passes.push_back({at, number, number, at});
            shownSince = at;
        } else if (PassSeen& pass = passes.back(); number != pass.last) {
            if (at - shownSince > pass.longestHold) {
                pass.longestHold = at - shownSince;
                pass.heldFrame = pass.last;
            }
            pass.backwards += number < pass.last ? 1 : 0;
            pass.last = number;
            pass.lastChangeAt = at;
            ++pass.pictures;
            shownSince = at;
        }
        ++passes.back().readings;
        lastSeen = at;
    }
    return passes;
}

// The short streams with a frame number in every picture (25 a second),
// sent by castdeck on its defaults (starting over after a 5 s pause) and
// played by the player from a double click in its channel dialog, mid-pass
// as a user joins: the player's window is read from the click for twice the
// clip and 12 s more, so that after the pass joined (or the pause) one pass
// at least is seen whole. Each pass shows pictures that advance, every pass
// after the first plays from its first two seconds, and one plays from there
// to its last second.
struct BandClip
{
    const char* name;
    int seconds;
};

void PrintTo(const BandClip& clip, std::ostream* out)
{
    *out << clip.name;
}

class DemoSmokeBand : public DemoSmoke, public testing::WithParamInterface<BandClip>
{
};

TEST_P(DemoSmokeBand, ThePlayerShowsEveryPassFromItsStart)
{
    const std::string name = GetParam().name;
    const unsigned lastFrame = static_cast<unsigned>(GetParam().seconds) * 25 - 1;
    const fs::path sample = fs::path(QV_LONG_SAMPLES_DIR) / (name + ".ts");
    ASSERT_TRUE(fs::exists(sample)) << sample << " (the build makes it: target band_samples)";
    const fs::path channels = Shot(name + "-channels");
    const fs::path end = Shot(name + "-watched");
    const fs::path readings = Artifacts() / (name + "-frames.txt");
    fs::remove(readings);
    const int watchMs = (2 * GetParam().seconds + 12) * 1000;
    std::ostringstream script;
    script << "command 32785\n"
           << "wait-row " << name << " 60000\n"
           << "screenshot " << channels.string() << "\n"
           << "double-click-row 0\n"
           << "watch-band " << readings.string() << " " << watchMs << "\n"
           << "screenshot " << end.string() << "\nquit\n";
    const std::string output = SendAndPlay(name, sample, script.str());
    std::vector<PassSeen> passes = PassesOf(readings);
    for (std::size_t i = 0; i < passes.size(); ++i) {
        const PassSeen& pass = passes[i];
        const double seconds = (pass.lastChangeAt - pass.firstAt) / 1000.0;
        std::printf("demo smoke: %s pass %zu: first picture %ld ms after the click, frames %u to "
                    "%u, %zu pictures, %.1f a second (frames advance %.1f a second), longest "
                    "hold %ld ms (frame %u), %zu back in time, %zu readings\n",
                    name.c_str(), i + 1, pass.firstAt, pass.first, pass.last, pass.pictures,
                    seconds > 0 ? static_cast<double>(pass.pictures - 1) / seconds : 0.0,
                    seconds > 0 ? (pass.last - pass.first) / seconds : 0.0, pass.longestHold,
                    pass.heldFrame, pass.backwards, pass.readings);
    }
    std::printf("demo smoke: %s: frame readings in %s\n", name.c_str(), readings.c_str());
    ASSERT_FALSE(passes.empty()) << "no picture with a frame number in the player's window\n"
                                 << output;
    // A pass still on screen when the watch ended is not judged.
    std::ifstream in(readings);
    std::string lastLine;
    for (std::string line; std::getline(in, line);) {
        lastLine = line;
    }
    if (!lastLine.ends_with(" -")) {
        passes.pop_back();
    }
    bool whole = false;
    for (std::size_t i = 0; i < passes.size(); ++i) {
        SCOPED_TRACE("pass " + std::to_string(i + 1));
        EXPECT_GT(passes[i].last, passes[i].first) << "the pictures did not advance";
        if (i > 0) {
            EXPECT_LE(passes[i].first, 50u) << "the pass did not play from its start";
        }
        whole = whole || (passes[i].first <= 50 && passes[i].last + 25 >= lastFrame);
    }
    EXPECT_TRUE(whole) << "no pass played from its first to its last second";
}

// H.264 on x264's default key-frame spacing (the first picture of a pass
// joined late comes up to 10 s after the click), GStreamer's MPEG video with
// one sequence header (nothing to show until the next pass), MPEG-2 video
// at 3.3 Mbit/s.
INSTANTIATE_TEST_SUITE_P(Clips, DemoSmokeBand,
                         testing::Values(BandClip{"band_h264", 16}, BandClip{"band_gst", 12},
                                         BandClip{"band_m2t", 12}),
                         [](const testing::TestParamInfo<BandClip>& param) {
                             return std::string(param.param.name);
                         });

} // namespace
