// The GStreamer graph with fake sinks: the samples from files and through a
// stand-in live source, bad input, stopping, position and volume. (The
// video window is shown on a display by the playback smoke test.)
#include "media_test_helpers.h"

#include "platform/testsupport/process.h"
#include "platform/testsupport/tempfiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

namespace {

using qvplat::MediaEvent;
using qvplat::MediaGraph;

constexpr int kPlayTimeoutMs = 60000;

struct Sample
{
    const char* file;
    int width;
    int height;
};
const Sample kSamples[] = {
    {"m1s_testsrc.mpg", 352, 240},
    {"m2p_testsrc.mpg", 320, 240},
    {"m2t_testsrc2.ts", 320, 240},
};

std::unique_ptr<MediaGraph> MakeGraph(bool sync = false)
{
    auto graph = qvplat::CreateMediaGraph(qvtest::FakeSinks(sync));
    EXPECT_NE(graph, nullptr);
    return graph;
}

// Each sample, from its file and as a byte stream, prerolls with its
// picture size and audio and plays to the end.
TEST(MediaGraph, SamplesPlayToCompletion)
{
    for (const Sample& sample : kSamples) {
        for (const bool live : {false, true}) {
            SCOPED_TRACE(std::string(sample.file) + (live ? " live" : " file"));
            const std::string path = qvtest::SamplePath(sample.file);
            qvtest::ByteSource source(qvtest::ReadAll(path));
            auto graph = MakeGraph();
            ASSERT_TRUE(live ? graph->RenderSource(source.Element()) : graph->RenderFile(path));
            int width = 0;
            int height = 0;
            ASSERT_TRUE(graph->GetVideoSize(width, height));
            EXPECT_EQ(width, sample.width);
            EXPECT_EQ(height, sample.height);
            long volume = 1;
            EXPECT_TRUE(graph->GetVolume(volume));
            EXPECT_EQ(volume, 0);
            ASSERT_TRUE(graph->Run());
            std::string text;
            EXPECT_EQ(qvtest::WaitForEvent(*graph, kPlayTimeoutMs, &text), MediaEvent::Complete)
                << text;
            EXPECT_GT(graph->GetVideoStats().rendered, 40u);
        }
    }
}

// Bad input ends in an error event and a graph that goes away cleanly.
TEST(MediaGraph, BadInputGivesAnErrorEvent)
{
    qvtest::TempDir dir;
    const std::string text = dir.Write("notes.mpg", qvtest::Bytes(5000, 'x'));
    std::mt19937 random(7);
    qvtest::Bytes noise(300000);
    for (auto& byte : noise) {
        byte = static_cast<std::uint8_t>(random());
    }
    struct Case
    {
        const char* what;
        std::string file; // empty: the noise through the live source
    };
    qvtest::IdleFifo fifo(dir.File("idle.mpg"));
    ASSERT_TRUE(fifo.Made());
    for (const Case& c :
         {Case{"missing file", dir.File("missing.mpg")}, Case{"text named .mpg", text},
          Case{"random bytes live", ""}, Case{"FIFO without a writer", fifo.Path()},
          Case{"device", "/dev/zero"}, Case{"directory", dir.Path().string()}}) {
        SCOPED_TRACE(c.what);
        qvtest::ByteSource source(noise);
        auto graph = MakeGraph();
        EXPECT_FALSE(c.file.empty() ? graph->RenderSource(source.Element())
                                    : graph->RenderFile(c.file));
        std::string reason;
        EXPECT_EQ(graph->PopEvent(&reason), MediaEvent::Error);
        EXPECT_FALSE(reason.empty());
        int width = 0;
        int height = 0;
        EXPECT_FALSE(graph->GetVideoSize(width, height));
        EXPECT_EQ(graph->GetPosition(), 0.0);
    }
    EXPECT_FALSE(fifo.Finish()) << "the graph waited for a writer of the FIFO";
}

// A live stream joined between two key frames: data flows, but the first
// picture comes only with the next sequence header. The graph is built
// all the same and prerolls when that comes.
TEST(MediaGraph, LiveGraphWaitsForItsFirstPicture)
{
    const qvtest::Bytes file = qvtest::ReadAll(qvtest::SamplePath("m2t_testsrc2.ts"));
    const qvtest::Bytes sequenceHeader{0x00, 0x00, 0x01, 0xB3};
    std::vector<std::size_t> headers;
    for (auto it = file.begin(); (it = std::search(it, file.end(), sequenceHeader.begin(),
                                                   sequenceHeader.end())) != file.end();
         ++it) {
        headers.push_back(static_cast<std::size_t>(it - file.begin()));
    }
    ASSERT_GE(headers.size(), 2u);
    // From the packet after the first header's to the packet of the next.
    constexpr std::size_t kPacket = 188;
    const std::size_t from = (headers[0] / kPacket + 1) * kPacket;
    const std::size_t hold = headers[1] / kPacket * kPacket;
    ASSERT_GT(hold, from + 20 * kPacket);
    qvtest::ByteSource source(
        qvtest::Bytes(file.begin() + static_cast<std::ptrdiff_t>(from), file.end()));
    source.HoldAt(hold - from);

    auto graph = MakeGraph();
    ASSERT_TRUE(graph->RenderSource(source.Element()));
    EXPECT_FALSE(graph->IsPrerolled());
    EXPECT_EQ(graph->PopEvent(), MediaEvent::None);
    // Asked to run now, it runs when the picture is there.
    ASSERT_TRUE(graph->Run());
    source.Release();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!graph->IsPrerolled() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(graph->IsPrerolled());
    int width = 0;
    int height = 0;
    ASSERT_TRUE(graph->GetVideoSize(width, height));
    EXPECT_EQ(width, 320);
    std::string text;
    EXPECT_EQ(qvtest::WaitForEvent(*graph, kPlayTimeoutMs, &text), MediaEvent::Complete) << text;
    EXPECT_GT(graph->GetVideoStats().rendered, 40u);
}

// The same stream when its data ends before the next sequence header (a
// pass joined after its only one): no picture, and the graph says that its
// source ended, so that the decoder's complaint reads as the end of the
// data. A graph on a whole stream has not seen its source end while it
// plays.
TEST(MediaGraph, LiveSourceEndBeforeTheFirstPicture)
{
    const qvtest::Bytes file = qvtest::ReadAll(qvtest::SamplePath("m2t_testsrc2.ts"));
    const qvtest::Bytes sequenceHeader{0x00, 0x00, 0x01, 0xB3};
    const auto first =
        std::search(file.begin(), file.end(), sequenceHeader.begin(), sequenceHeader.end());
    ASSERT_NE(first, file.end());
    const auto next = std::search(first + 1, file.end(), sequenceHeader.begin(),
                                  sequenceHeader.end());
    ASSERT_NE(next, file.end());
    constexpr std::ptrdiff_t kPacket = 188;
    const std::ptrdiff_t from = ((first - file.begin()) / kPacket + 1) * kPacket;
    const std::ptrdiff_t to = (next - file.begin()) / kPacket * kPacket;
    qvtest::ByteSource source(qvtest::Bytes(file.begin() + from, file.begin() + to));
    auto graph = MakeGraph();
    if (graph->RenderSource(source.Element())) {
        ASSERT_TRUE(graph->Run());
        EXPECT_NE(qvtest::WaitForEvent(*graph, kPlayTimeoutMs), MediaEvent::None);
    }
    EXPECT_TRUE(graph->SourceEnded());
    EXPECT_FALSE(graph->IsPrerolled());
    EXPECT_FALSE(graph->VideoUndecodable());

    qvtest::ByteSource whole(file);
    whole.HoldAt(file.size() / 2);
    auto playing = MakeGraph();
    ASSERT_TRUE(playing->RenderSource(whole.Element()));
    EXPECT_FALSE(playing->SourceEnded());
    EXPECT_FALSE(playing->VideoUndecodable());
    whole.Release();
}

// A live graph takes the stream in as it comes, not in step with its clock:
// prerolled and not running, it has read several seconds of a transport
// stream (the sample eight times over) into itself, even when the source
// negotiates again halfway (as it does when the decoder links its streams).
// The network source's receiver has a small pool; the lead it holds at the
// start must move into the graph, or the pool runs over and gives up data.
TEST(MediaGraph, LiveGraphReadsAheadOfItsClock)
{
    const qvtest::Bytes sample = qvtest::ReadAll(qvtest::SamplePath("m2t_testsrc2.ts"));
    qvtest::Bytes bytes;
    for (int i = 0; i < 8; ++i) {
        bytes.insert(bytes.end(), sample.begin(), sample.end());
    }
    qvtest::ByteSource source(bytes);
    int buffers = 0; // the probe runs on the source's thread only
    GstPad* pad = gst_element_get_static_pad(source.Element(), "src");
    gst_pad_add_probe(
        pad, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad* src, GstPadProbeInfo*, gpointer count) {
            if (++*static_cast<int*>(count) == 20) {
                gst_pad_mark_reconfigure(src);
            }
            return GST_PAD_PROBE_OK;
        },
        &buffers, nullptr);
    gst_object_unref(pad);
    auto graph = MakeGraph(true);
    ASSERT_TRUE(graph->RenderSource(source.Element()));
    ASSERT_TRUE(graph->IsPrerolled());
    // The source's pieces are 64 KiB.
    const auto wanted = static_cast<int>(bytes.size() / (64 * 1024));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (source.Reads() < wanted && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GE(source.Reads(), wanted);
}

// Stop returns only when the pipeline's threads have let go of the source.
TEST(MediaGraph, NoReadAfterStop)
{
    // Twice the sample, so the graph is still reading when it stops.
    qvtest::Bytes bytes = qvtest::ReadAll(qvtest::SamplePath("m1s_testsrc.mpg"));
    bytes.insert(bytes.end(), bytes.begin(), bytes.end());
    qvtest::ByteSource source(bytes);
    auto graph = MakeGraph(true);
    ASSERT_TRUE(graph->RenderSource(source.Element()));
    ASSERT_TRUE(graph->Run());
    graph->Stop();
    source.MarkStopped();
    const int reads = source.Reads();
    graph.reset();
    EXPECT_GT(reads, 0);
    EXPECT_EQ(source.LateReads(), 0);
    // Nothing of the graph (its bus's messages included) still holds the source.
    EXPECT_EQ(GST_OBJECT_REFCOUNT_VALUE(source.Element()), 1);
}

TEST(MediaGraph, PositionDurationPauseAndSeek)
{
    auto graph = MakeGraph(true);
    // The transport stream, whose demuxer seeks exactly; its first picture
    // is stamped 0.73 s, and positions count from there.
    ASSERT_TRUE(graph->RenderFile(qvtest::SamplePath("m2t_testsrc2.ts")));
    EXPECT_NEAR(graph->GetDuration(), 4.0, 0.25);
    EXPECT_EQ(graph->GetPosition(), 0.0);
    ASSERT_TRUE(graph->Run());
    while (graph->GetPosition() < 0.2 && graph->PopEvent() == MediaEvent::None) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(graph->Pause());
    const double paused = graph->GetPosition();
    EXPECT_GT(paused, 0.0);
    EXPECT_LT(paused, 3.0);
    ASSERT_TRUE(graph->SetPosition(3.0));
    ASSERT_TRUE(graph->Run());
    EXPECT_EQ(qvtest::WaitForEvent(*graph, kPlayTimeoutMs), MediaEvent::Complete);
    EXPECT_NEAR(graph->GetPosition(), 4.0, 0.1);
    // The last second of the 100 pictures was shown after the seek.
    EXPECT_NEAR(graph->GetVideoStats().rendered, 25u, 3u);
}

// A file whose sound begins a second before its first picture plays from
// its start: its clock is not moved on to the picture, which would play
// that second of sound late, at once or not at all. Right after Run the
// position stands near the start, not a second on.
TEST(MediaGraph, FileWithSoundBeforeItsFirstPicture)
{
    qvtest::TempDir dir;
    ASSERT_TRUE(dir.Valid());
    const std::string path = dir.File("lead.mpg");
    qvtest::ChildProcess ffmpeg;
    ASSERT_TRUE(ffmpeg.Start({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                              "testsrc2=size=320x240:rate=25:duration=2", "-f", "lavfi", "-i",
                              "sine=duration=3", "-vf", "setpts=PTS+1/TB", "-c:v", "mpeg2video",
                              "-c:a", "mp2", "-f", "vob", path},
                             dir.File("ffmpeg.log")));
    ASSERT_EQ(ffmpeg.WaitForExit(std::chrono::seconds(60)), 0);
    auto graph = MakeGraph(true);
    ASSERT_TRUE(graph->RenderFile(path));
    // The position may run ahead of the time spent playing by the decoders'
    // slack, never by the second of sound before the first picture.
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(graph->Run());
    ASSERT_TRUE(graph->Pause());
    const std::chrono::duration<double> played = std::chrono::steady_clock::now() - started;
    EXPECT_LT(graph->GetPosition(), played.count() + 0.5);
    ASSERT_TRUE(graph->Run());
    EXPECT_EQ(qvtest::WaitForEvent(*graph, kPlayTimeoutMs), MediaEvent::Complete);
    EXPECT_GT(graph->GetVideoStats().rendered, 40u);
}

TEST(MediaGraph, VolumeRoundTrip)
{
    auto graph = MakeGraph();
    long volume = 0;
    graph->SetVolume(-2000);
    EXPECT_FALSE(graph->GetVolume(volume)) << "no audio yet";
    ASSERT_TRUE(graph->RenderFile(qvtest::SamplePath("m1s_testsrc.mpg")));
    ASSERT_TRUE(graph->GetVolume(volume));
    EXPECT_EQ(volume, -2000) << "the volume set before the audio existed";
    for (const long value : {-316L, -9L, 0L, -10000L, -9999L}) {
        graph->SetVolume(value);
        ASSERT_TRUE(graph->GetVolume(volume));
        EXPECT_EQ(volume, value);
    }
    graph->SetVolume(-20000);
    ASSERT_TRUE(graph->GetVolume(volume));
    EXPECT_EQ(volume, MediaGraph::kMinVolume);
}

} // namespace
