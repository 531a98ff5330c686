#include "playback/qvlivectl.h"

#include "core/settings/qvlog.h"
#include "core/settings/qvproplist.h"
#include "core/threads/qvmessage.h"
#include "playback/qvstreammsg.h"

#include "platform/clock.h"

#include <algorithm>
#include <strings.h>
#include <utility>

namespace {

// What the listener finds out about a stream and a receiver is started on.
constexpr const char* kFormatKey = "PacketFormat";
constexpr const char* kSizeKey = "PacketSize";
constexpr const char* kInterfaceKey = "Interface";

} // namespace

QvIAMovStreamControl::QvIAMovStreamControl()
{
    m_volumeDebug = true;
}

QvIAMovStreamControl::~QvIAMovStreamControl()
{
    DestroyFilterGraph();
    m_listener.Stop();
    m_receiver.Stop();
}

QvILiveAMovStreamControl::~QvILiveAMovStreamControl() = default;

void QvIAMovStreamControl::PlayPreInit()
{
    // The graph is built against the clock once the receiver reaches its
    // start threshold, with little room left in its pool: whatever can be
    // readied before the stream comes is readied now.
    m_amov->services->Prepare();
    WaitForStream(0);
}

void QvIAMovStreamControl::WaitForStream(unsigned long value)
{
    Post(QvStreamMessage::kWaiting, value);
    if (!m_listener.IsStarted() && !m_listenPending) {
        StartListener();
    }
    m_state = kWaiting;
}

std::uint32_t QvIAMovStreamControl::RetryPauseMs(int failures)
{
    std::uint32_t pause = kFirstRetryPauseMs;
    for (int i = 1; i < failures && pause < kMaxRetryPauseMs; ++i) {
        pause *= 2;
    }
    return std::min(pause, kMaxRetryPauseMs);
}

void QvIAMovStreamControl::ListenWhenDue()
{
    if (m_listenPending && qvplat::ElapsedMs(qvplat::TickCount(), m_listenFrom) >=
                               RetryPauseMs(m_failures)) {
        m_listenPending = false;
        if (m_state == kWaiting && !m_listener.IsStarted()) {
            StartListener();
        }
    }
}

void QvIAMovStreamControl::StartListener()
{
    m_listener.SetPropertyList(m_amov->propertyList);
    m_listener.SetMessageQueue(m_amov->intMessageQueue);
    if (m_listener.Start() != 0) {
        QvLog("Failed to start the stream listener");
    }
}

void QvIAMovStreamControl::PlayInit()
{
    Post(QvStreamMessage::kCollecting);
    if (m_receiver.IsStarted() && !ReceiverFitsTheStream()) {
        // The sender came back with another format, a larger datagram or on
        // another interface: the receiver joined for it would misread it.
        m_receiver.Stop();
    }
    if (m_receiver.IsStarted()) {
        // Joined since the last pass ended: it has the stream from its start.
        m_receiver.SetDataTimeout(m_waitingTimeout);
        m_state = kBuffering;
        // Its start threshold may have been reported while the control
        // still waited for the listener, which let the report go by.
        if (m_receiver.IsStartThresholdReached()) {
            PlayStart();
        }
        return;
    }
    StartReceiver();
    m_state = kBuffering;
}

bool QvIAMovStreamControl::ReceiverFitsTheStream() const
{
    const QvPropertyList& now = *m_amov->propertyList;
    return ::strcasecmp(now.GetCharProperty(kFormatKey), m_receiverFormat.c_str()) == 0 &&
           ::strcasecmp(now.GetCharProperty(kInterfaceKey), m_receiverInterface.c_str()) == 0 &&
           now.GetIntProperty(kSizeKey) <= m_receiverPacketSize;
}

void QvIAMovStreamControl::StartReceiver()
{
    const QvPropertyList& settings = *m_amov->propertyList;
    m_receiverFormat = settings.GetCharProperty(kFormatKey);
    m_receiverInterface = settings.GetCharProperty(kInterfaceKey);
    m_receiverPacketSize = settings.GetIntProperty(kSizeKey);
    m_receiver.SetPropertyList(m_amov->propertyList);
    m_receiver.SetMessageQueue(m_amov->intMessageQueue);
    if (const int result = m_receiver.Start(); result != QvUdpDataCollector::kStartOk) {
        QvLog("Failed to start the stream receiver (%d)", result);
    }
}

void QvIAMovStreamControl::OnGraphFailed()
{
    if (std::exchange(m_dataEndedAtRender, false)) {
        EndOfData();
        return;
    }
    if (m_undecodable) {
        Undecodable();
        return;
    }
    m_receiver.Stop();
    QvIStreamControl::OnGraphFailed();
}

void QvIAMovStreamControl::Undecodable()
{
    m_undecodable = false;
    DestroyFilterGraph();
    m_receiver.Stop();
    // The same stream fails the same way: the listener looks for it again
    // after a pause that grows with each failure in a row.
    ++m_failures;
    m_listenPending = true;
    m_listenFrom = qvplat::TickCount();
    WaitForStream(QvStreamMessage::kUndecodable);
}

void QvIAMovStreamControl::PostPlaying()
{
    m_failures = 0;
    QvIStreamControl::PostPlaying();
}

void QvIAMovStreamControl::OnGraphRunning()
{
    m_receiver.SetReqTimeoutMonitor(true);
}

void QvIAMovStreamControl::PlayContinue()
{
    Stop();
    PlayInit();
}

void QvIAMovStreamControl::OnGraphPaused()
{
    // A paused graph reads nothing; that is no reason to give up the stream.
    m_receiver.SetReqTimeoutMonitor(false);
}

int QvIAMovStreamControl::Stop()
{
    if (m_state == kStopped) {
        return -1;
    }
    DestroyFilterGraph();
    if (m_receiver.IsStarted()) {
        m_receiver.Stop();
    }
    if (m_listener.IsStarted()) {
        m_listener.Stop();
    }
    m_listenPending = false;
    m_failures = 0;
    // Both workers are stopped: what they queued before belongs to the
    // stream that just ended.
    if (m_amov->intMessageQueue != nullptr) {
        m_amov->intMessageQueue->Flush();
    }
    Post(QvStreamMessage::kStopped);
    m_state = kStopped;
    return 0;
}

int QvIAMovStreamControl::OnStreamReady()
{
    if (m_draining) {
        // The next pass has begun while the graph played out the last one:
        // its start wins, in a graph of its own.
        EndOfData();
    }
    if (m_state != kWaiting) {
        return 0;
    }
    m_amov->propertyList->MergeProperties(m_listener.GetGeneratedProperties());
    m_listener.Stop();
    PlayInit();
    return 0;
}

void QvIAMovStreamControl::OnDataEnded()
{
    if (m_draining) {
        return;
    }
    if (m_state == kPlaying && m_amov->graph != nullptr && !m_graphEnded &&
        !m_firstPicturePending) {
        // The source ends the stream after the bytes received before the
        // timeout; the graph still holds what the start threshold buffered
        // and plays it out first. For the host the control waits for the
        // stream from now on, as after any data timeout (there is nothing
        // to pause or play any more), and the listener does, so that the
        // next pass is not missed; only 36 and 17 wait until the pictures
        // have been shown. (A graph still waiting for its first picture
        // has nothing to play out.)
        m_receiver.SetReqTimeoutMonitor(false);
        m_draining = true;
        m_drainStart = qvplat::TickCount();
        StartListener();
        m_state = kWaiting;
        return;
    }
    EndOfData();
}

void QvIAMovStreamControl::EndOfData()
{
    DestroyFilterGraph();
    if (m_receiver.IsStarted()) {
        m_receiver.Stop();
        // The stream's format is known: a receiver joined from now on takes
        // the next pass from its first datagram, which the listener, whose
        // report it would otherwise start on, counts and drops (a stream
        // whose only headers open the pass could never be decoded). It
        // waits without a data timeout until the listener finds the stream.
        StartReceiver();
        m_waitingTimeout = m_receiver.GetDataTimeout();
        m_receiver.SetDataTimeout(kWaitingDataTimeoutMs);
    }
    if (m_amov->notifyOnEndData) {
        Post(QvStreamMessage::kEndOfData);
    }
    PlayPreInit();
}

double QvIAMovStreamControl::GetPosition()
{
    return m_amov->graph != nullptr ? static_cast<double>(m_receiver.GetSmallBufLevel()) : 0.0;
}

double QvIAMovStreamControl::GetLength()
{
    return m_amov->graph != nullptr ? static_cast<double>(m_receiver.GetNumSmallBufs()) : 0.0;
}

void QvIAMovStreamControl::Periodic()
{
    if (m_amov == nullptr) {
        return;
    }
    ListenWhenDue();
    if (m_amov->graph == nullptr) {
        return;
    }
    std::string text;
    for (qvplat::MediaEvent event = m_amov->graph->PopEvent(&text);
         event != qvplat::MediaEvent::None; event = m_amov->graph->PopEvent(&text)) {
        if (event == qvplat::MediaEvent::Error) {
            QvDebugMsg("Graph error: %s", text.c_str());
            if (m_firstPicturePending && m_amov->graph->SourceEnded()) {
                // The data ended before a picture could be decoded (a pass
                // joined after its only sequence header, say): the end of
                // the pass, not a decoder failure. The next pass is waited
                // for as after any data timeout.
                QvDebugMsg("The data ended before the first picture");
                EndOfData();
                return;
            }
            if (m_firstPicturePending) {
                // Not one picture: the decoder cannot take this stream.
                QvLog("Decoder cannot render the stream.");
                Undecodable();
                return;
            }
        }
        m_graphEnded = true;
    }
    // (A graph that ended before its first picture did not play.)
    const bool pictureCame =
        m_firstPicturePending && !m_graphEnded && m_amov->graph->IsPrerolled();
    // The video gets its place once its size is known, before 1 says that
    // a picture is on screen.
    PlaceVideoWhenSized();
    if (pictureCame) {
        m_firstPicturePending = false;
        PostPlaying();
    }
    if (m_draining &&
        (m_graphEnded || qvplat::ElapsedMs(qvplat::TickCount(), m_drainStart) > kDrainLimitMs)) {
        EndOfData();
    }
}

bool QvIAMovStreamControl::RenderGraph(qvplat::MediaGraph& graph)
{
    std::string failure;
    GstElement* source = m_amov->services->CreateLiveSource(m_receiver, *m_amov->propertyList,
                                                            m_sourceFilter, failure);
    m_amov->sourceFilter = m_sourceFilter.Get();
    if (source == nullptr) {
        QvLog("%s", failure.c_str());
        return false;
    }
    if (!graph.RenderSource(source)) {
        if (graph.SourceEnded()) {
            // The data ended while the graph waited for its first picture.
            QvDebugMsg("The data ended before the first picture");
            m_dataEndedAtRender = true;
            return false;
        }
        QvLog("Decoder cannot render the stream.");
        m_undecodable = true;
        return false;
    }
    return true;
}

void QvIAMovStreamControl::OnGraphReleased()
{
    // The receiver reads the data block's settings again, not the source's
    // copy, before the source goes.
    m_receiver.SetPropertyList(m_amov->propertyList);
    m_draining = false;
    m_graphEnded = false;
}
