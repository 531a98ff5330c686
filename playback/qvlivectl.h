#pragma once
// The live stream control: waits for a multicast stream with a stream
// listener, buffers it with a stream receiver and, at the receiver's start
// threshold, builds a graph around the multicast source, which reads the
// running receiver, and runs it.
//
// The workers reach the control only through the controller's int-message
// queue (stream ready, start threshold, data timeout), drained on the
// host's thread; each of those hooks acts only in the state it belongs to,
// so a message that was already queued when the state moved on is ignored.
//
//   Play (0)          posts 17, starts the listener                 → 0x12
//   stream ready      merges what the listener found into the
//   (0x12)            settings, stops it, posts 33, starts the
//                     receiver                                      → 0x22
//   start threshold   posts 49, builds and runs the graph, switches
//   (0x22)            on the receiver's request timeout, posts 1    → 2
//   Pause (2)         pauses the graph, switches the request
//                     timeout off, posts 2                          → 1
//   Play (1)          Stop, then the receiver again (3, 33)         → 0x22
//   data timeout      tears the graph down, starts the receiver
//   (2, 0x22)         afresh (it waits, without a data timeout, for
//                     the next pass, which it so takes from its first
//                     datagram; the listener's report gives it back
//                     its timeout, with 33), posts 36 with
//                     NotifyOnEndData, then as Play                 → 0x12
//                     A running graph first plays out what it
//                     holds (the source has ended its stream; the
//                     receiver hands it nothing that came after the
//                     timeout). The state is 0x12 from the timeout
//                     on and the listener waits for the next pass
//                     (Pause and Play return -1, as while waiting);
//                     only the teardown with 36 and 17 waits until
//                     the graph completes or fails, kDrainLimitMs
//                     pass, or the listener finds the stream again:
//                     the start of the next pass wins over the last
//                     pictures of this one, in a graph of its own
//                     (36, 17 and 33 at once).
//   Stop (not 0)      tears down, stops receiver and listener,
//                     drops queued int messages, posts 3            → 0
// A graph whose decoder cannot render the stream ("Decoder cannot render the
// stream.", in the log) stops the receiver and waits for the stream again:
// 17 with the value kUndecodable tells the host why (→ 0x12); the listener
// starts again after a pause that grows while the stream keeps failing. So
// does a graph that fails before its first picture came; a graph runs while
// that picture is on its way (a stream joined between key frames), and 1 is
// posted once it is there, with the video placed at its size. A graph
// whose source ended its stream before that picture (the pass ended, and
// the decoder's complaint about it) is the end of the data, as a data
// timeout. A graph that cannot be built for another reason stops the
// receiver and posts 3 (→ 0).

#include "core/receive/qvcollector.h"
#include "core/receive/qvudplisten.h"
#include "playback/qvplaybackexport.h"
#include "playback/qvstreamctl.h"

#include "platform/com/unknown.h"

#include <string>

class QV_PLAYBACK_API QvIAMovStreamControl : public QvIStreamControl
{
public:
    QvIAMovStreamControl();
    // Tears the graph down, then stops the listener and the receiver.
    ~QvIAMovStreamControl() override;

    int Stop() override;
    // The receiver's filled small buffers; 0.0 without a graph.
    double GetPosition() override;
    // The receiver's number of small buffers; 0.0 without a graph.
    double GetLength() override;
    // Longest wait for a graph to play out after a data timeout.
    static constexpr std::uint32_t kDrainLimitMs = 10000;
    // After a stream that could not be decoded, the listener looks for it
    // again after this pause, doubled with each further failure in a row
    // up to the longest; a picture or Stop starts the count again.
    static constexpr std::uint32_t kFirstRetryPauseMs = 2000;
    static constexpr std::uint32_t kMaxRetryPauseMs = 32000;
    static std::uint32_t RetryPauseMs(int failures);
    // The data timeout of a receiver that waits for the next pass.
    static constexpr std::uint32_t kWaitingDataTimeoutMs = 24 * 3600 * 1000;

    // Logs the graph's errors; a failed graph stops reading, and the
    // receiver's request timeout then restarts the stream (one that fails
    // before its first picture: at once, as undecodable, unless its source
    // had ended: then as a data timeout). Places the video once its size is
    // known and posts 1 when a late first picture has come. After a data
    // timeout, ends the stream once the graph has played out. Starts the
    // listener again when the pause after a failure has passed.
    void Periodic() override;

    // While waiting, and while a graph plays out (see above).
    int OnStreamReady() override;

    // The workers, for hosts that show their figures.
    QvUdpDataCollector& GetReceiver() { return m_receiver; }
    QvUdpListen& GetListener() { return m_listener; }

protected:
    // Posts 17 and waits for the stream with the listener (unless it waits
    // already).
    void PlayPreInit() override;
    void PlayInit();
    void PlayContinue() override;
    void OnGraphPaused() override;
    bool RenderGraph(qvplat::MediaGraph& graph) override;
    void OnGraphReleased() override;
    void OnGraphFailed() override;
    void OnGraphRunning() override;
    void OnDataEnded() override;
    // A graph plays: the failures in a row are over.
    void PostPlaying() override;

private:
    // The data timeout's teardown: graph, receiver, 36, waiting again.
    void EndOfData();
    // PlayPreInit, with `value` in the 17 that tells the host why.
    void WaitForStream(unsigned long value);
    void StartListener();
    // Starts the receiver on the settings, noting what it reads them as.
    void StartReceiver();
    // The running receiver can take the stream the listener found: the
    // same format and interface, datagrams no larger than its packets.
    bool ReceiverFitsTheStream() const;
    // Starts the listener once the pause after a failure has passed.
    void ListenWhenDue();
    // The stream cannot be decoded: graph and receiver go, the user hears
    // why, and the listener waits for a stream again.
    void Undecodable();

    QvUdpDataCollector m_receiver;
    QvUdpListen m_listener;
    // The graph reported its completion or an error: it plays no more.
    bool m_graphEnded = false;
    // RenderGraph's decoder could not render the stream / its source ended
    // before the first picture.
    bool m_undecodable = false;
    bool m_dataEndedAtRender = false;
    // A data timeout waits for the graph to play out, since m_drainStart.
    bool m_draining = false;
    std::uint32_t m_drainStart = 0;
    // Streams that could not be decoded in a row; while m_listenPending
    // the listener waits for the pause since m_listenFrom.
    int m_failures = 0;
    // The settings' data timeout of a receiver that waits for the next pass.
    std::uint32_t m_waitingTimeout = QvUdpDataCollector::kDefaultDataTimeoutMs;
    bool m_listenPending = false;
    std::uint32_t m_listenFrom = 0;
    // What the running receiver was started on.
    std::string m_receiverFormat;
    std::string m_receiverInterface;
    int m_receiverPacketSize = 0;
};

// The class the object factory makes for "ILiveAMovStreamControl".
class QV_PLAYBACK_API QvILiveAMovStreamControl : public QvIAMovStreamControl
{
public:
    QvILiveAMovStreamControl() = default;
    ~QvILiveAMovStreamControl() override;
};
