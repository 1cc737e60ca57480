// Video playback: one player, made by the first open and kept for the rest
// of the run. A media session of the player (a decode thread over a source
// of pal/video_backend.h) plays one video at a time; its session events
// arrive on that thread and move the player's state, and the frame grabber
// converts each picture that falls due into the frame under the frame lock.
// The game sees "video_start" and "video_end" async notices (subtype 70)
// and draws the newest frame through video_draw.
//
// States: 0 created, 1 starting, 2 playing, 4 stopped, 5 paused, 6 close
// requested, 7 closing, 8 closed, 9 shut down (a new video may open).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

constexpr int32_t kVideoCreated = 0;
constexpr int32_t kVideoStarting = 1;
constexpr int32_t kVideoPlaying = 2;
constexpr int32_t kVideoStopped = 4;
constexpr int32_t kVideoPaused = 5;
constexpr int32_t kVideoCloseRequested = 6;
constexpr int32_t kVideoClosing = 7;
constexpr int32_t kVideoClosed = 8;
constexpr int32_t kVideoShutDown = 9;

// The session events.
constexpr int32_t kVideoEventError = 1;
constexpr int32_t kVideoEventStarted = 103;
constexpr int32_t kVideoEventPaused = 104;
constexpr int32_t kVideoEventStopped = 105;
constexpr int32_t kVideoEventClosed = 106;
constexpr int32_t kVideoEventCapabilities = 110;
constexpr int32_t kVideoEventTopologyStatus = 111;
constexpr int32_t kVideoEventEnded = 211;
constexpr int32_t kVideoEventSinkInvalidated = 312;
// Capability bit: the session can seek.
constexpr uint32_t kVideoCanSeek = 2;
// The status of a failed session event.
constexpr int32_t kVideoStatusFailed = static_cast<int32_t>(0x80004005u);

// The async subtype of the notices.
constexpr int32_t kVideoAsyncSubtype = 70;

// The frame the grabber converted: width x height RGBA pixels, no padding.
struct VideoFrameGrabber {
  std::vector<uint8_t> frame;
  int32_t frame_size = 0;
};

// Held while the grabber writes a frame and while video_draw copies it.
std::mutex& Video_FrameLock();

// video_open's work: refused with a log line while a video is open; a file
// that does not open destroys the player ("Video player being freed").
void VideoPlayer_Open(const std::string& path);
// The draw phase's step after the GUI pass: the volume asked for, the close
// of state 6, the shutdown of state 8 with "video_end".
void VideoPlayer_Update();
// The volume of the video's sound (kept until the audio stream exists).
void Video_SetVolume(double volume);
// A session event as the session posts it (any thread).
void VideoPlayer_Invoke(int32_t type, int32_t status, uint32_t value);
// Ends the session and destroys the player (the engine's shutdown, tests).
void VideoPlayer_Shutdown();

// What the built-ins ask of the player.
bool VideoPlayer_Exists();
bool VideoPlayer_HasSession();
int32_t VideoPlayer_State();
void VideoPlayer_Close();
void VideoPlayer_Pause();
void VideoPlayer_Resume();
void VideoPlayer_SeekTo(double ms);
void VideoPlayer_EnableLoop(bool loop);
bool VideoPlayer_IsLooping();
double VideoPlayer_DurationMs();
double VideoPlayer_PositionMs();
int32_t VideoPlayer_Status();
double VideoPlayer_Volume();
// The frame size of the video stream and the grabber's source stride.
int32_t VideoPlayer_FrameWidth();
int32_t VideoPlayer_FrameHeight();
int32_t VideoPlayer_SourceStride();
// Under the frame lock (the caller holds it): the grabber, null when none.
VideoFrameGrabber* VideoPlayer_GrabberLocked();
