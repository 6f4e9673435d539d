// The waveOut device: formats, callbacks in order, pause, reset, close, position, volume,
// and the null, WAV and stepping sinks behind it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "platform/backend/audio/stepping_sink.h"
#include "platform/platform.h"

namespace {

// Everything the device told the callback, for a test to wait on and look at.
struct Recorder {
  // Guards every vector below, since record runs on the device's callback thread while the test
  // reads.
  std::mutex mutex;
  // Notified on each callback, for wait_done to wake and check again.
  std::condition_variable changed;
  // Every message in arrival order. done holds the headers of WOM_DONE messages only, and
  // instances the instance value each callback got.
  std::vector<UINT> messages;
  std::vector<WAVEHDR*> done;
  std::vector<DWORD_PTR> instances;

  // Waits (in real time, so a virtual clock stays put) until count buffers came back.
  bool wait_done(size_t count, int milliseconds = 5000) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return done.size() >= count; });
  }
  // Count of WOM_DONE messages so far, read under the mutex.
  size_t done_count() {
    std::lock_guard lock(mutex);
    return done.size();
  }
};

// The CALLBACK_FUNCTION target. The instance value is a Recorder's address, and for WOM_DONE the
// first parameter is the returned WAVEHDR.
void record(HWAVEOUT, UINT message, DWORD_PTR instance, DWORD_PTR parameter1, DWORD_PTR) {
  auto* recorder = reinterpret_cast<Recorder*>(instance);
  std::lock_guard lock(recorder->mutex);
  recorder->messages.push_back(message);
  recorder->instances.push_back(instance);
  if (message == WOM_DONE) recorder->done.push_back(reinterpret_cast<WAVEHDR*>(parameter1));
  recorder->changed.notify_all();
}

// Builds a PCM format whose block align and byte rate agree with its channels and bits; for
// example, 22050 Hz mono 16-bit gives nBlockAlign 2 and nAvgBytesPerSec 44100.
WAVEFORMATEX pcm(DWORD rate, WORD channels, WORD bits) {
  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = channels;
  format.nSamplesPerSec = rate;
  format.nBlockAlign = static_cast<WORD>(channels * bits / 8);
  format.nAvgBytesPerSec = rate * format.nBlockAlign;
  format.wBitsPerSample = bits;
  return format;
}

// Buffers with headers, each filled with its own bytes.
struct Buffers {
  // data[i] owns the bytes that headers[i] points at. Both vectors are sized once in the
  // constructor and never resized, so the pointers stay valid while the device holds them.
  std::vector<std::vector<char>> data;
  std::vector<WAVEHDR> headers;

  explicit Buffers(const std::vector<size_t>& sizes) : data(sizes.size()), headers(sizes.size()) {
    unsigned seed = 7;
    for (size_t i = 0; i < sizes.size(); ++i) {
      data[i].resize(sizes[i]);
      // Each byte takes the upper bits of the next step of a running seed, so buffers hold
      // different patterns; a dropped, repeated or reordered byte then changes the joined result.
      for (char& byte : data[i]) byte = static_cast<char>(seed = seed * 1103515245u + 12345u, seed >> 16);
      headers[i] = WAVEHDR{};
      headers[i].lpData = data[i].data();
      headers[i].dwBufferLength = static_cast<DWORD>(sizes[i]);
    }
  }
  // All buffers' bytes in queue order: what a sink should have played once every buffer is done.
  std::vector<uint8_t> joined() const {
    std::vector<uint8_t> all;
    for (const auto& block : data) all.insert(all.end(), block.begin(), block.end());
    return all;
  }
  // Prepares and queues each header in turn; an ASSERT failure returns only from this helper, and
  // the test body goes on.
  void prepare_and_write(HWAVEOUT device) {
    for (WAVEHDR& header : headers) {
      ASSERT_EQ(waveOutPrepareHeader(device, &header, sizeof header), MMSYSERR_NOERROR);
      ASSERT_EQ(waveOutWrite(device, &header, sizeof header), MMSYSERR_NOERROR);
    }
  }
  void unprepare(HWAVEOUT device) {
    for (WAVEHDR& header : headers) EXPECT_EQ(waveOutUnprepareHeader(device, &header, sizeof header), MMSYSERR_NOERROR);
  }
};

class WaveOut : public ::testing::Test {
 protected:
  // Each test starts on the stepping sink, which plays a buffer only when the test grants it with
  // audio_stepping_complete.
  void SetUp() override { use_sink("stepping"); }
  // Resets the stepping sink and sets full volume on both channels, since the volume test changes
  // it. It also drops the sink choice, so the next test starts from SetUp's.
  void TearDown() override {
    platform::audio_stepping_reset();
    waveOutSetVolume(nullptr, 0xFFFFFFFFu);
    unsetenv("ZRK_AUDIO");
  }
  // The sink is read from ZRK_AUDIO, so a change here applies to devices opened after it.
  static void use_sink(const std::string& sink) {
    setenv("ZRK_AUDIO", sink.c_str(), 1);
    platform::audio_stepping_reset();
  }
  // Opens the mapper device with record as the callback and this fixture's recorder as the
  // instance; a failed open leaves the handle null.
  HWAVEOUT open(const WAVEFORMATEX& format) {
    HWAVEOUT device = nullptr;
    EXPECT_EQ(waveOutOpen(&device, WAVE_MAPPER, &format, reinterpret_cast<DWORD_PTR>(record),
                          reinterpret_cast<DWORD_PTR>(&recorder), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    return device;
  }

  Recorder recorder;
};

TEST_F(WaveOut, OpenChecksTheFormat) {
  struct Row {
    const char* name;
    WAVEFORMATEX format;
    MMRESULT expected;
  };
  // Copies the format, applies one change to the copy and returns it, so a row can break a single
  // field of base.
  auto with = [](WAVEFORMATEX format, auto change) {
    change(format);
    return format;
  };
  const WAVEFORMATEX base = pcm(22050, 1, 16);
  const Row rows[] = {
      {"8-bit mono 8000 Hz", pcm(8000, 1, 8), MMSYSERR_NOERROR},
      {"8-bit stereo 22050 Hz", pcm(22050, 2, 8), MMSYSERR_NOERROR},
      {"16-bit mono 11025 Hz", pcm(11025, 1, 16), MMSYSERR_NOERROR},
      {"16-bit stereo 44100 Hz", pcm(44100, 2, 16), MMSYSERR_NOERROR},
      {"odd rate 12345 Hz", pcm(12345, 2, 16), MMSYSERR_NOERROR},
      {"not PCM", with(base, [](WAVEFORMATEX& f) { f.wFormatTag = 2; }), WAVERR_BADFORMAT},
      {"no channels", pcm(22050, 0, 16), WAVERR_BADFORMAT},
      {"three channels", pcm(22050, 3, 16), WAVERR_BADFORMAT},
      {"24-bit", pcm(22050, 2, 24), WAVERR_BADFORMAT},
      {"4-bit", with(base, [](WAVEFORMATEX& f) { f.wBitsPerSample = 4; }), WAVERR_BADFORMAT},
      {"rate 0", pcm(0, 1, 16), WAVERR_BADFORMAT},
      {"block align wrong", with(base, [](WAVEFORMATEX& f) { f.nBlockAlign = 4; }), WAVERR_BADFORMAT},
      {"byte rate wrong", with(base, [](WAVEFORMATEX& f) { f.nAvgBytesPerSec = 1; }), WAVERR_BADFORMAT},
  };
  for (const Row& row : rows) {
    HWAVEOUT device = nullptr;
    // Each row is checked twice: WAVE_FORMAT_QUERY asks without a handle, then a real open must
    // give the same answer.
    EXPECT_EQ(waveOutOpen(nullptr, 0, &row.format, 0, 0, WAVE_FORMAT_QUERY), row.expected) << row.name << " (query)";
    EXPECT_EQ(waveOutOpen(&device, 0, &row.format, 0, 0, CALLBACK_NULL), row.expected) << row.name;
    // Only a successful open leaves a device to close.
    if (row.expected == MMSYSERR_NOERROR) {
      EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR) << row.name;
    }
  }
}

TEST_F(WaveOut, OpenRefusesBadArguments) {
  const WAVEFORMATEX format = pcm(22050, 1, 16);
  HWAVEOUT device = nullptr;
  struct Row {
    const char* name;
    LPHWAVEOUT device;
    UINT id;
    LPCWAVEFORMATEX format;
    DWORD_PTR callback;
    DWORD flags;
    MMRESULT expected;
  };
  const Row rows[] = {
      {"null format", &device, 0, nullptr, 0, CALLBACK_NULL, MMSYSERR_INVALPARAM},
      {"null handle out", nullptr, 0, &format, 0, CALLBACK_NULL, MMSYSERR_INVALPARAM},
      {"function without callback", &device, 0, &format, 0, CALLBACK_FUNCTION, MMSYSERR_INVALPARAM},
      {"event without handle", &device, 0, &format, 0, CALLBACK_EVENT, MMSYSERR_INVALPARAM},
      {"window callback", &device, 0, &format, 1, CALLBACK_WINDOW, MMSYSERR_NOTSUPPORTED},
      {"unknown flag", &device, 0, &format, 0, 0x80000000u, MMSYSERR_INVALFLAG},
      {"device 1", &device, 1, &format, 0, CALLBACK_NULL, MMSYSERR_BADDEVICEID},
  };
  // Each row breaks one argument and keeps the others valid.
  for (const Row& row : rows)
    EXPECT_EQ(waveOutOpen(row.device, row.id, row.format, row.callback, 0, row.flags), row.expected) << row.name;
  // One device only, which is why the device 1 row gets MMSYSERR_BADDEVICEID.
  EXPECT_EQ(waveOutGetNumDevs(), 1u);

  use_sink("no-such-sink");
  // An unknown sink name and a WAV path in a folder that does not exist both fail the open with
  // MMSYSERR_NODRIVER.
  EXPECT_EQ(waveOutOpen(&device, 0, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NODRIVER);
  use_sink("wav:/no/such/folder/out.wav");
  EXPECT_EQ(waveOutOpen(&device, 0, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NODRIVER);
  // ALSA without a usable card falls back to the null sink; with one it plays: either opens.
  use_sink("alsa");
  ASSERT_EQ(waveOutOpen(&device, 0, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  HWAVEOUT second = nullptr;
  // While one device is open, a second open is refused with MMSYSERR_ALLOCATED.
  EXPECT_EQ(waveOutOpen(&second, 0, &format, 0, 0, CALLBACK_NULL), MMSYSERR_ALLOCATED);
  EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutClose(device), MMSYSERR_INVALHANDLE) << "a closed handle stays dead";
  EXPECT_EQ(waveOutPause(device), MMSYSERR_INVALHANDLE);
}

TEST_F(WaveOut, HeaderCallsCheckTheirArguments) {
  // 8-bit mono at 8000 Hz, so each 64-byte buffer holds 64 frames.
  HWAVEOUT device = open(pcm(8000, 1, 8));
  Buffers buffers({64, 64});
  WAVEHDR& first = buffers.headers[0];
  WAVEHDR& second = buffers.headers[1];
  // A write before prepare is refused.
  EXPECT_EQ(waveOutWrite(device, &first, sizeof first), WAVERR_UNPREPARED);
  EXPECT_EQ(waveOutPrepareHeader(device, nullptr, sizeof first), MMSYSERR_INVALPARAM);
  EXPECT_EQ(waveOutPrepareHeader(device, &first, sizeof first - 1), MMSYSERR_INVALPARAM);
  EXPECT_EQ(waveOutPrepareHeader(nullptr, &first, sizeof first), MMSYSERR_INVALHANDLE);
  ASSERT_EQ(waveOutPrepareHeader(device, &first, sizeof first), MMSYSERR_NOERROR);
  EXPECT_EQ(first.dwFlags, WHDR_PREPARED);
  ASSERT_EQ(waveOutWrite(device, &first, sizeof first), MMSYSERR_NOERROR);
  // A queued header carries WHDR_INQUEUE and does not yet carry WHDR_DONE.
  EXPECT_EQ(first.dwFlags & (WHDR_INQUEUE | WHDR_DONE), WHDR_INQUEUE);
  EXPECT_EQ(waveOutWrite(device, &first, sizeof first), WAVERR_STILLPLAYING) << "queued twice";
  EXPECT_EQ(waveOutUnprepareHeader(device, &first, sizeof first), WAVERR_STILLPLAYING);
  // The second header has no data but a 64-byte length; prepare accepts it, and only the write
  // refuses it.
  second.lpData = nullptr;
  ASSERT_EQ(waveOutPrepareHeader(device, &second, sizeof second), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutWrite(device, &second, sizeof second), MMSYSERR_INVALPARAM) << "no data, non-zero length";
  // The first buffer is still queued, so close is refused and the device stays open.
  EXPECT_EQ(waveOutClose(device), WAVERR_STILLPLAYING);
  // Grants the stepping sink one buffer; the device then hands the first header back through
  // record.
  platform::audio_stepping_complete(1);
  ASSERT_TRUE(recorder.wait_done(1));
  EXPECT_EQ(first.dwFlags, WHDR_PREPARED | WHDR_DONE);
  EXPECT_EQ(waveOutUnprepareHeader(device, &first, sizeof first), MMSYSERR_NOERROR);
  // Unprepare clears WHDR_PREPARED and leaves WHDR_DONE.
  EXPECT_EQ(first.dwFlags, WHDR_DONE);
  EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
  std::lock_guard lock(recorder.mutex);
  // Refused calls produced no callback: only the open, the one played buffer and the close were
  // reported, each with the recorder as the instance.
  EXPECT_EQ(recorder.messages, (std::vector<UINT>{WOM_OPEN, WOM_DONE, WOM_CLOSE}));
  for (DWORD_PTR instance : recorder.instances) EXPECT_EQ(instance, reinterpret_cast<DWORD_PTR>(&recorder));
}

TEST_F(WaveOut, EventCallbackIsSetForEachMessage) {
  // Auto-reset, so each wait below consumes one setting and a later success shows a new message.
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  const WAVEFORMATEX format = pcm(8000, 1, 8);
  HWAVEOUT device = nullptr;
  ASSERT_EQ(waveOutOpen(&device, 0, &format, reinterpret_cast<DWORD_PTR>(event), 0, CALLBACK_EVENT),
            MMSYSERR_NOERROR);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0) << "open";
  Buffers buffers({16});
  buffers.prepare_and_write(device);
  // The stepping sink has been granted nothing, so no WOM_DONE may set the event yet.
  EXPECT_EQ(WaitForSingleObject(event, 50), WAIT_TIMEOUT) << "set before the buffer was played";
  platform::audio_stepping_complete(1);
  EXPECT_EQ(WaitForSingleObject(event, 5000), WAIT_OBJECT_0) << "done";
  buffers.unprepare(device);
  ASSERT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
  // Close sets the event as well, after the buffer was unprepared.
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0) << "close";
  CloseHandle(event);
}

TEST_F(WaveOut, ScriptsFindTheFunctionsInCoredll) {
  // The module's exports must be the very functions this program links, so a lookup by name and a
  // direct call reach the same code.
  HMODULE coredll = LoadLibraryW(u"coredll.dll");
  ASSERT_NE(coredll, nullptr);
  EXPECT_EQ(GetProcAddress(coredll, "waveOutOpen"), reinterpret_cast<void*>(&waveOutOpen));
  EXPECT_EQ(GetProcAddress(coredll, "waveOutWrite"), reinterpret_cast<void*>(&waveOutWrite));
  EXPECT_EQ(GetProcAddress(coredll, "FindResourceW"), reinterpret_cast<void*>(&FindResourceW));
}

TEST_F(WaveOut, BuffersComeBackInOrderAsTheSinkTakesThem) {
  HWAVEOUT device = open(pcm(11025, 2, 16));
  std::vector<size_t> sizes;
  // Sizes are 4 × (1 + i·37 mod 50), always whole 4-byte frames of 16-bit stereo: 4, 152 and 100
  // for i = 0, 1 and 2.
  for (size_t i = 0; i < 16; ++i) sizes.push_back(4 * (1 + i * 37 % 50));
  Buffers buffers(sizes);
  buffers.prepare_and_write(device);
  size_t granted = 0;
  // Grants 3, 1, 5 and 7 buffers, 16 in all. After each grant exactly the granted buffers, counted
  // from the front, must be done.
  for (uint32_t step : {3u, 1u, 5u, 7u}) {
    platform::audio_stepping_complete(step);
    granted += step;
    ASSERT_TRUE(recorder.wait_done(granted)) << "after granting " << granted;
    // Waits a further 20 ms, so a buffer returned beyond the grant would show in the count.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(recorder.done_count(), granted) << "a buffer came back before the sink took it";
    for (size_t i = 0; i < buffers.headers.size(); ++i)
      EXPECT_EQ((buffers.headers[i].dwFlags & WHDR_DONE) != 0, i < granted) << "buffer " << i << " after " << granted;
  }
  {
    std::lock_guard lock(recorder.mutex);
    // Buffers came back in the order they were written.
    for (size_t i = 0; i < buffers.headers.size(); ++i) EXPECT_EQ(recorder.done[i], &buffers.headers[i]) << "position " << i;
  }
  EXPECT_EQ(platform::audio_stepping_played(), buffers.joined());
  buffers.unprepare(device);
  EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
}

TEST_F(WaveOut, PauseHoldsEveryBufferAndRestartLosesNothing) {
  HWAVEOUT device = open(pcm(8000, 1, 8));
  Buffers buffers({100, 37, 250, 8, 64, 90});
  buffers.prepare_and_write(device);
  // Two buffers, 100 + 37 = 137 bytes, are played before the pause.
  platform::audio_stepping_complete(2);
  ASSERT_TRUE(recorder.wait_done(2));
  ASSERT_EQ(waveOutPause(device), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutPause(device), MMSYSERR_NOERROR) << "pausing twice";
  // Four more buffers are granted while paused. The sink must not be fed, so played stays at 137
  // bytes and no buffer comes back.
  platform::audio_stepping_complete(4);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(recorder.done_count(), 2u) << "a buffer came back while paused";
  EXPECT_EQ(platform::audio_stepping_played().size(), 137u) << "the sink was fed while paused";
  ASSERT_EQ(waveOutRestart(device), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutRestart(device), MMSYSERR_NOERROR) << "restarting a playing device";
  // After the restart the four granted buffers play, and all six come back.
  ASSERT_TRUE(recorder.wait_done(6));
  EXPECT_EQ(platform::audio_stepping_played(), buffers.joined());
  buffers.unprepare(device);
  EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
}

TEST_F(WaveOut, ResetHandsBackEveryQueuedBuffer) {
  HWAVEOUT device = open(pcm(22050, 1, 16));
  Buffers buffers({200, 200, 200, 200, 200});
  buffers.prepare_and_write(device);
  platform::audio_stepping_complete(1);
  // One buffer played; four are still queued when the device is paused and reset.
  ASSERT_TRUE(recorder.wait_done(1));
  ASSERT_EQ(waveOutPause(device), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutReset(device), MMSYSERR_NOERROR);
  {
    std::lock_guard lock(recorder.mutex);
    // No wait here: reset must have handed back the four remaining buffers before it returned,
    // making five in all, in queue order.
    ASSERT_EQ(recorder.done.size(), 5u) << "reset returned before handing every buffer back";
    for (size_t i = 0; i < 5; ++i) {
      EXPECT_EQ(recorder.done[i], &buffers.headers[i]) << "position " << i;
      EXPECT_EQ(buffers.headers[i].dwFlags, WHDR_PREPARED | WHDR_DONE) << "buffer " << i;
    }
  }
  MMTIME time{TIME_BYTES, {}};
  ASSERT_EQ(waveOutGetPosition(device, &time, sizeof time), MMSYSERR_NOERROR);
  EXPECT_EQ(time.u.cb, 0u) << "reset sets the position to 0";
  // Still paused after the reset: a new buffer waits for restart.
  platform::audio_stepping_complete(1);
  // Header 0 is still prepared after the reset, so it can be queued again without a new prepare.
  ASSERT_EQ(waveOutWrite(device, &buffers.headers[0], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  // Waits 100 ms and expects the sixth return not to come.
  EXPECT_FALSE(recorder.wait_done(6, 100));
  ASSERT_EQ(waveOutRestart(device), MMSYSERR_NOERROR);
  ASSERT_TRUE(recorder.wait_done(6));
  buffers.unprepare(device);
  EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
}

TEST_F(WaveOut, PositionInEachTimeFormat) {
  HWAVEOUT device = open(pcm(8000, 2, 16));
  Buffers buffers({800, 800});  // 400 frames, 50 ms
  buffers.prepare_and_write(device);
  platform::audio_stepping_complete(2);
  ASSERT_TRUE(recorder.wait_done(2));
  struct Row {
    UINT asked;
    UINT answered;
    DWORD value;
  };
  // 1600 bytes are 400 frames of 4 bytes, 50 ms at 8000 Hz. TIME_SMPTE is not offered, so that
  // answer comes back in bytes, with wType changed to say so.
  for (const Row& row : {Row{TIME_BYTES, TIME_BYTES, 1600}, Row{TIME_SAMPLES, TIME_SAMPLES, 400},
                         Row{TIME_MS, TIME_MS, 50}, Row{TIME_SMPTE, TIME_BYTES, 1600}}) {
    MMTIME time{row.asked, {}};
    ASSERT_EQ(waveOutGetPosition(device, &time, sizeof time), MMSYSERR_NOERROR);
    EXPECT_EQ(time.wType, row.answered) << "asked " << row.asked;
    EXPECT_EQ(time.u.cb, row.value) << "asked " << row.asked;
  }
  MMTIME time{};
  // An MMTIME size one byte short is refused.
  EXPECT_EQ(waveOutGetPosition(device, &time, sizeof time - 1), MMSYSERR_INVALPARAM);
  buffers.unprepare(device);
  EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
}

TEST_F(WaveOut, VolumeScalesEachChannel) {
  struct Row {
    const char* name;
    WORD channels;
    WORD bits;
    DWORD volume;
    std::vector<uint8_t> in;
    std::vector<uint8_t> out;
  };
  // Volume holds the left channel in its low word and the right in its high word, and mono uses
  // the low word. Row 1: left 1000 (E8 03) at 0x8000 becomes 500 (F4 01), right -1000 is
  // untouched. 8-bit samples centre on 0x80; at 0x4000, 0x00 (-128) becomes -32, 0x60; 0xFF (+127)
  // becomes 31, 0x9F; 0x90 (+16) becomes 4, 0x84.
  const Row rows[] = {
      {"16-bit stereo, left half", 2, 16, 0xFFFF8000u, {0xE8, 0x03, 0x18, 0xFC}, {0xF4, 0x01, 0x18, 0xFC}},
      {"16-bit stereo, right off", 2, 16, 0x0000FFFFu, {0xE8, 0x03, 0x18, 0xFC}, {0xE8, 0x03, 0x00, 0x00}},
      {"8-bit mono, left quarter", 1, 8, 0xFFFF4000u, {0x00, 0x80, 0xFF, 0x90}, {0x60, 0x80, 0x9F, 0x84}},
      {"8-bit mono, silent", 1, 8, 0u, {0x00, 0xFF}, {0x80, 0x80}},
  };
  for (const Row& row : rows) {
    platform::audio_stepping_reset();
    // A fresh recorder for each row, since each row opens its own device.
    Recorder rows_recorder;
    HWAVEOUT device = nullptr;
    const WAVEFORMATEX format = pcm(8000, row.channels, row.bits);
    ASSERT_EQ(waveOutOpen(&device, 0, &format, reinterpret_cast<DWORD_PTR>(record),
                          reinterpret_cast<DWORD_PTR>(&rows_recorder), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutSetVolume(device, row.volume), MMSYSERR_NOERROR);
    DWORD volume = 0;
    // Getting the volume with a null handle returns the value just set through the device.
    ASSERT_EQ(waveOutGetVolume(nullptr, &volume), MMSYSERR_NOERROR);
    EXPECT_EQ(volume, row.volume) << row.name;
    std::vector<uint8_t> samples = row.in;
    WAVEHDR header{};
    header.lpData = reinterpret_cast<LPSTR>(samples.data());
    header.dwBufferLength = static_cast<DWORD>(samples.size());
    ASSERT_EQ(waveOutPrepareHeader(device, &header, sizeof header), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(device, &header, sizeof header), MMSYSERR_NOERROR);
    platform::audio_stepping_complete(1);
    ASSERT_TRUE(rows_recorder.wait_done(1)) << row.name;
    EXPECT_EQ(platform::audio_stepping_played(), row.out) << row.name;
    // Scaling applies to what the sink receives; the caller's bytes must stay as written.
    EXPECT_EQ(samples, row.in) << row.name << ": the caller's buffer was changed";
    EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
  }
}

// Reads the whole file as bytes; a missing file gives an empty vector.
std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
}

// Little-endian 32-bit value at a byte offset, the byte order in which RIFF stores sizes.
uint32_t little_u32(const std::vector<uint8_t>& bytes, size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | uint32_t{bytes[at + 3]} << 24;
}

// The WAV sink writes real time; a pause in the middle of a buffer must neither drop nor
// repeat a byte, and the file must be a valid RIFF WAVE that another reader accepts.
TEST_F(WaveOut, WavSinkRecordsWhatWasPlayedAcrossAPause) {
  // The pid in the name keeps parallel runs of the test from writing the same file.
  const std::string path = std::string(ZRK_TEST_BINARY_DIR) + "/wave_out_pause_" + std::to_string(getpid()) + ".wav";
  std::remove(path.c_str());
  use_sink("wav:" + path);
  HWAVEOUT device = open(pcm(8000, 2, 16));
  // At 8000 Hz 16-bit stereo a frame is 4 bytes and a second is 32000 bytes: 3200 bytes are 100
  // ms, and 1604 bytes are 401 frames, 8004 bytes in all.
  Buffers buffers({3200, 3200, 1604});  // 100 ms, 100 ms, about 50 ms
  buffers.prepare_and_write(device);
  // After 60 ms of real time, the pause falls inside the first buffer.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  ASSERT_EQ(waveOutPause(device), MMSYSERR_NOERROR);
  MMTIME before{TIME_BYTES, {}};
  MMTIME after{TIME_BYTES, {}};
  waveOutGetPosition(device, &before, sizeof before);
  const size_t done_before = recorder.done_count();
  std::this_thread::sleep_for(std::chrono::milliseconds(80));
  waveOutGetPosition(device, &after, sizeof after);
  EXPECT_EQ(after.u.cb, before.u.cb) << "playing went on while paused";
  EXPECT_EQ(recorder.done_count(), done_before);
  // The whole sound is 8004 bytes; a position short of that shows the pause came before the end.
  EXPECT_LT(after.u.cb, 8004u) << "the pause came too late to fall inside the sound";
  ASSERT_EQ(waveOutRestart(device), MMSYSERR_NOERROR);
  ASSERT_TRUE(recorder.wait_done(3));
  buffers.unprepare(device);
  ASSERT_EQ(waveOutClose(device), MMSYSERR_NOERROR);

  const std::vector<uint8_t> file = read_file(path);
  // A 44-byte header, then exactly the 8004 data bytes. The RIFF size at offset 4 is 36 plus the
  // data size, and offset 40 holds the data chunk's size.
  ASSERT_EQ(file.size(), 44u + 8004u);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "RIFF");
  EXPECT_EQ(little_u32(file, 4), 36u + 8004u);
  EXPECT_EQ(little_u32(file, 40), 8004u);
  EXPECT_EQ(std::vector<uint8_t>(file.begin() + 44, file.end()), buffers.joined());

  // The reader check needs Python's wave module; without it the test skips, after the byte checks
  // above have already run.
  if (std::system("python3 -c 'import wave' 2>/dev/null") != 0) GTEST_SKIP() << "python3 is not available";
  const std::string command = "python3 -c \"import wave,sys; w=wave.open(sys.argv[1]); "
                              "print(w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes(), "
                              "w.readframes(w.getnframes()).hex())\" " + path;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string answer;
  char chunk[4096];
  while (size_t got = fread(chunk, 1, sizeof chunk, pipe)) answer.append(chunk, got);
  pclose(pipe);
  std::string hex;
  for (uint8_t byte : buffers.joined()) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", byte);
    hex += two;
  }
  // Python must report 2 channels, 2-byte samples, 8000 Hz and 2001 frames (8004 / 4), followed by
  // the same bytes in hex.
  EXPECT_EQ(answer, "2 2 8000 2001 " + hex + "\n");
  std::remove(path.c_str());
}

// Under the virtual clock the null sink plays exactly as far as the program has moved the
// clock and never moves it itself (a sound thread moving it would make runs differ), and a
// reset does not wait for time that never comes.
TEST_F(WaveOut, NullSinkPlaysAsFarAsTheVirtualClockWasMoved) {
  // The null sink, with the virtual clock selected so that only clock_advance_microseconds moves
  // time.
  use_sink("null");
  platform::clock_select_virtual(true);
  struct Row {
    DWORD rate;
    WORD channels;
    WORD bits;
    std::vector<size_t> sizes;
  };
  const Row rows[] = {
      {44100, 1, 16, {44100, 22050, 22050, 882}},  // 0.5 s + 0.25 s + 0.25 s + 10 ms
      {22050, 2, 16, {4 * 2205, 4 * 2205, 4 * 11025}},
      {8000, 1, 8, {1, 7, 8, 16, 8}},  // 40 frames at 8 kHz
      {11025, 1, 8, {11025 * 3}},
  };
  for (const Row& row : rows) {
    Recorder row_recorder;
    const WAVEFORMATEX format = pcm(row.rate, row.channels, row.bits);
    // Bytes per frame, for example 2 for 16-bit mono.
    const size_t frame_bytes = size_t{row.channels} * row.bits / 8;
    // For the 8 kHz 8-bit row a frame is one byte, so end_of(1) is 1 × 1000000 / 8000 = 125 µs,
    // and end_of(5) covers 40 frames, 5000 µs.
    auto end_of = [&](size_t buffers) {  // microseconds from the start to the end of a buffer
      size_t frames = 0;
      for (size_t i = 0; i < buffers; ++i) frames += row.sizes[i] / frame_bytes;
      return uint64_t{frames} * 1000000u / row.rate;
    };
    HWAVEOUT device = nullptr;
    ASSERT_EQ(waveOutOpen(&device, 0, &format, reinterpret_cast<DWORD_PTR>(record),
                          reinterpret_cast<DWORD_PTR>(&row_recorder), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    const uint64_t start = platform::clock_now_microseconds();
    Buffers buffers(row.sizes);
    buffers.prepare_and_write(device);
    // Real time passes while virtual time stands, so no buffer may finish.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(row_recorder.done_count(), 0u) << row.rate << " Hz: played while the clock stood";
    platform::clock_advance_microseconds(end_of(1));
    // The 20 s timeout is real time; the virtual clock does not move while the test waits.
    ASSERT_TRUE(row_recorder.wait_done(1, 20000)) << row.rate;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(row_recorder.done_count(), 1u) << row.rate << " Hz: played past the clock";
    // Moves the rest of the way, to the end of the last buffer.
    platform::clock_advance_microseconds(end_of(row.sizes.size()) - end_of(1));
    ASSERT_TRUE(row_recorder.wait_done(row.sizes.size(), 20000)) << row.rate;
    // The clock moved by exactly what the test moved it, so the sink moved it not at all.
    EXPECT_EQ(platform::clock_now_microseconds() - start, end_of(row.sizes.size())) << row.rate << " Hz";
    buffers.unprepare(device);
    EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
  }

  Recorder waiting;
  const WAVEFORMATEX format = pcm(22050, 1, 16);
  HWAVEOUT device = nullptr;
  ASSERT_EQ(waveOutOpen(&device, 0, &format, reinterpret_cast<DWORD_PTR>(record),
                        reinterpret_cast<DWORD_PTR>(&waiting), CALLBACK_FUNCTION),
            MMSYSERR_NOERROR);
  // 44100 bytes at 22050 Hz mono 16-bit are one second, which the virtual clock never reaches.
  Buffers second({44100});
  second.prepare_and_write(device);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const auto before = std::chrono::steady_clock::now();
  // Reset must hand the buffer back without waiting for that second: under 2 s of real time, and
  // with the one return counted.
  EXPECT_EQ(waveOutReset(device), MMSYSERR_NOERROR);
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
  EXPECT_EQ(waiting.done_count(), 1u);
  second.unprepare(device);
  EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
  platform::clock_select_virtual(false);
}

// No callback may come after close returns, however the close meets the playing thread.
std::atomic<bool> device_closed{true};
// Counts callbacks made while device_closed is true; device_closed is cleared before each open and
// set after each close returns.
std::atomic<int> late_callbacks{0};
std::atomic<bool> keep_streaming{false};

// On WOM_DONE, while keep_streaming is set, it queues the same header again, so the device never
// runs dry until a test clears the flag.
void streaming_callback(HWAVEOUT device, UINT message, DWORD_PTR, DWORD_PTR parameter1, DWORD_PTR) {
  if (device_closed) ++late_callbacks;
  if (message == WOM_DONE && keep_streaming) {
    auto* header = reinterpret_cast<WAVEHDR*>(parameter1);
    waveOutWrite(device, header, sizeof *header);
  }
}

// Under the virtual clock the null and WAV sinks are played by the clock's moves on the
// thread that moves it: when a move returns, every frame whose start it passed has been
// played (counted from the start of playback, so many small moves do not drift), every
// buffer whose last frame went has come back, a pause lets time pass unplayed, and a
// buffer queued after the queue ran dry starts at its own time.
TEST_F(WaveOut, VirtualClockMovesPlayTheirTimeBeforeTheyReturn) {
  // The virtual clock is selected first, so the devices opened below play by clock moves.
  platform::clock_select_virtual(true);
  const std::string path = std::string(ZRK_TEST_BINARY_DIR) + "/wave_out_moves_" + std::to_string(getpid()) + ".wav";
  // The same steps run on the null sink, then on a WAV sink writing to a per-process file.
  for (const std::string& sink : {std::string("null"), "wav:" + path}) {
    std::remove(path.c_str());
    use_sink(sink);
    Recorder moved;
    const WAVEFORMATEX format = pcm(8000, 1, 8);  // a frame a byte, 125 us each
    HWAVEOUT device = nullptr;
    ASSERT_EQ(waveOutOpen(&device, 0, &format, reinterpret_cast<DWORD_PTR>(record),
                          reinterpret_cast<DWORD_PTR>(&moved), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    // 100, 50 and 10 frames, ending at 12500, 18750 and 20000 µs of play; late holds 20 frames
    // written after the queue has run dry.
    Buffers buffers({100, 50, 10});
    Buffers late({20});
    buffers.prepare_and_write(device);
    auto position = [&] {
      MMTIME time{TIME_SAMPLES, {}};
      waveOutGetPosition(device, &time, sizeof time);
      return time.u.sample;
    };
    struct Step {
      const char* what;
      uint64_t move_us;
      int repeat;
      DWORD frames;
      size_t done;
    };
    // A frame counts once the clock is past its start: 1 µs plays frame 0, 125 µs still 1 frame,
    // 126 µs 2 frames. Forty moves of 100 µs reach 4126 µs, so frames starting at 0 through 4125
    // µs play, 34 in all. Another 8374 µs reach 12500 µs: 100 frames, and buffer 0 is done. The
    // 100 ms pause plays nothing, and 6250 µs after the restart add 50 frames.
    const Step steps[] = {
        {"no move", 0, 1, 0, 0},
        {"1 us starts a frame", 1, 1, 1, 0},
        {"to the end of frame 0", 124, 1, 1, 0},
        {"into frame 1", 1, 1, 2, 0},
        {"40 moves of 100 us, 4,126 us in all", 100, 40, 34, 0},
        {"to the last frame of buffer 0", 8374, 1, 100, 1},
        {"pause", 0, 1, 100, 1},
        {"paused 100 ms", 100000, 1, 100, 1},
        {"restart", 0, 1, 100, 1},
        {"to the end of buffer 1", 6250, 1, 150, 2},
        {"past the end of the queue", 10000, 1, 160, 3},
        {"write 20 frames, 1 ms", 1000, 1, 168, 3},
        {"their end", 1500, 1, 180, 4},
    };
    for (const Step& step : steps) {
      const std::string what = step.what;
      if (what == "pause") ASSERT_EQ(waveOutPause(device), MMSYSERR_NOERROR);
      if (what == "restart") ASSERT_EQ(waveOutRestart(device), MMSYSERR_NOERROR);
      // The late buffer starts when it is written, not where the queue ran dry: 1000 µs then play
      // 8 of its frames, and 1500 µs the other 12.
      if (what.rfind("write", 0) == 0) late.prepare_and_write(device);
      for (int i = 0; i < step.repeat; ++i) platform::clock_advance_microseconds(step.move_us);
      // No waiting: what the move played is there when it returns.
      EXPECT_EQ(position(), step.frames) << sink << ": " << what;
      EXPECT_EQ(moved.done_count(), step.done) << sink << ": " << what;
    }
    buffers.unprepare(device);
    late.unprepare(device);
    ASSERT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
    // Only the WAV sink leaves a file to check.
    if (sink == "null") continue;
    std::vector<uint8_t> expected = buffers.joined();
    const std::vector<uint8_t> late_bytes = late.joined();
    expected.insert(expected.end(), late_bytes.begin(), late_bytes.end());
    const std::vector<uint8_t> file = read_file(path);
    // 160 + 20 frames of one byte each, after the 44-byte header.
    ASSERT_EQ(file.size(), 44u + 180u);
    EXPECT_EQ(little_u32(file, 40), 180u);
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 44, file.end()), expected);
    std::remove(path.c_str());
  }
  platform::clock_select_virtual(false);
}

// A callback that queues its buffer again keeps a move playing: one move of a second
// streams a second of frames through two short buffers, all before it returns.
TEST_F(WaveOut, VirtualClockMoveStreamsBuffersQueuedByItsCallbacks) {
  use_sink("null");
  platform::clock_select_virtual(true);
  const WAVEFORMATEX format = pcm(8000, 1, 8);
  HWAVEOUT device = nullptr;
  // Cleared so that streaming callbacks during this test are not counted as late.
  device_closed = false;
  ASSERT_EQ(waveOutOpen(&device, 0, &format, reinterpret_cast<DWORD_PTR>(streaming_callback), 0, CALLBACK_FUNCTION),
            MMSYSERR_NOERROR);
  // Two 80-byte buffers of 10 ms each at 8000 Hz 8-bit. A one-second move needs 100 returns, each
  // queued again by streaming_callback within the move.
  Buffers buffers({80, 80});
  keep_streaming = true;
  buffers.prepare_and_write(device);
  platform::clock_advance_microseconds(1000000);
  MMTIME time{TIME_SAMPLES, {}};
  waveOutGetPosition(device, &time, sizeof time);
  EXPECT_EQ(time.u.sample, 8000u);
  // Cleared before the reset, so the buffers reset hands back are not queued again.
  keep_streaming = false;
  ASSERT_EQ(waveOutReset(device), MMSYSERR_NOERROR);
  buffers.unprepare(device);
  ASSERT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
  device_closed = true;
  platform::clock_select_virtual(false);
}

TEST_F(WaveOut, NoCallbackAfterCloseWhileBuffersAreInFlight) {
  use_sink("null");
  const WAVEFORMATEX format = pcm(8000, 1, 8);
  // Twenty open/close cycles, each sleeping 0 to 18 ms (cycle mod 7 × 3), so the close meets the
  // playing thread at different points.
  for (int cycle = 0; cycle < 20; ++cycle) {
    HWAVEOUT device = nullptr;
    device_closed = false;
    ASSERT_EQ(waveOutOpen(&device, 0, &format, reinterpret_cast<DWORD_PTR>(streaming_callback), 0, CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    Buffers buffers({40, 40, 40, 40});  // 5 ms each
    keep_streaming = true;
    buffers.prepare_and_write(device);
    std::this_thread::sleep_for(std::chrono::milliseconds(cycle % 7 * 3));
    // On odd cycles a close while buffers are queued must be refused and leave the device working.
    if (cycle % 2) {
      EXPECT_EQ(waveOutClose(device), WAVERR_STILLPLAYING) << "cycle " << cycle;
    }
    keep_streaming = false;
    ASSERT_EQ(waveOutReset(device), MMSYSERR_NOERROR);
    buffers.unprepare(device);
    ASSERT_EQ(waveOutClose(device), MMSYSERR_NOERROR) << "cycle " << cycle;
    device_closed = true;
  }
  // Waits 50 ms after the last close, so a late callback has time to arrive and be counted.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(late_callbacks, 0);
}

// A callback that pauses, resets or closes the device on the first buffer it gets back.
struct Reentry {
  Recorder recorder;
  // The device call to make from inside the callback. acted counts WOM_DONE messages so the call
  // runs on the first one only, and result holds its return value.
  MMRESULT (*action)(HWAVEOUT) = nullptr;
  std::atomic<int> acted{0};
  std::atomic<MMRESULT> result{0xFFFF};
};

void reentering_callback(HWAVEOUT device, UINT message, DWORD_PTR instance, DWORD_PTR parameter1, DWORD_PTR) {
  auto* reentry = reinterpret_cast<Reentry*>(instance);
  // acted++ == 0 holds for the first WOM_DONE only, and the action runs before that message is
  // recorded.
  if (message == WOM_DONE && reentry->acted++ == 0) reentry->result = reentry->action(device);
  record(device, message, reinterpret_cast<DWORD_PTR>(&reentry->recorder), parameter1, 0);
}

TEST_F(WaveOut, CallbacksMayPauseOrResetButNotClose) {
  struct Row {
    const char* name;
    MMRESULT (*action)(HWAVEOUT);
    MMRESULT result;
    size_t done_after_two_more_grants;
  };
  // Counts after two more grants: a pause in the callback holds both buffers back; a reset hands
  // them back at once; a refused close leaves playback as it was, so both play.
  const Row rows[] = {
      {"pause", waveOutPause, MMSYSERR_NOERROR, 1},
      {"reset", waveOutReset, MMSYSERR_NOERROR, 3},
      {"close", waveOutClose, MMSYSERR_HANDLEBUSY, 3},
  };
  for (const Row& row : rows) {
    platform::audio_stepping_reset();
    Reentry reentry;
    reentry.action = row.action;
    const WAVEFORMATEX format = pcm(8000, 1, 8);
    HWAVEOUT device = nullptr;
    ASSERT_EQ(waveOutOpen(&device, 0, &format, reinterpret_cast<DWORD_PTR>(reentering_callback),
                          reinterpret_cast<DWORD_PTR>(&reentry), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    Buffers buffers({10, 20, 30});
    buffers.prepare_and_write(device);
    platform::audio_stepping_complete(1);
    // A reset inside the callback hands the others back before the callback returns.
    for (int wait = 0; wait < 500 && reentry.result == 0xFFFF; ++wait)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(reentry.result, row.result) << row.name;
    platform::audio_stepping_complete(2);
    // Waits up to 200 ms for the expected count; the check after it also catches more returns than
    // expected.
    reentry.recorder.wait_done(row.done_after_two_more_grants, 200);
    EXPECT_EQ(reentry.recorder.done_count(), row.done_after_two_more_grants) << row.name;
    // Restarts the device paused by the first row; on a device that is playing, restart is
    // accepted as well.
    waveOutRestart(device);
    // All three buffers must be back before unprepare and close.
    ASSERT_TRUE(reentry.recorder.wait_done(3)) << row.name;
    buffers.unprepare(device);
    EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR) << row.name;
  }
}

// The sound library's pattern: a mixing thread refills one buffer per WOM_DONE (counted by a
// semaphore) under a critical section; pausing takes that section, pauses the device and
// suspends the thread. No buffer may be mixed while paused.
struct Mixer {
  HWAVEOUT device = nullptr;
  HANDLE semaphore = nullptr;
  CRITICAL_SECTION section;
  std::vector<char> memory;
  // Four 160-byte buffers cycled round-robin. next is the one the next WOM_DONE refers to, since
  // buffers come back in queue order.
  WAVEHDR headers[4]{};
  size_t next = 0;
  std::atomic<int> mixed{0};
  std::atomic<bool> stop{false};
};

void mixer_callback(HWAVEOUT, UINT message, DWORD_PTR instance, DWORD_PTR, DWORD_PTR) {
  // Each WOM_DONE adds one semaphore count, one buffer for the mixing thread to refill; a null
  // instance is ignored.
  if (message == WOM_DONE && instance) ReleaseSemaphore(reinterpret_cast<Mixer*>(instance)->semaphore, 1, nullptr);
}

DWORD mixer_thread(LPVOID parameter) {
  auto* mixer = static_cast<Mixer*>(parameter);
  while (!mixer->stop) {
    // Takes each count with a 3 ms timeout; the stop flag is checked only when no count is
    // waiting.
    while (WaitForSingleObject(mixer->semaphore, 3) == WAIT_OBJECT_0) {
      // The section is held over the whole refill, so pause_output never suspends the thread in
      // the middle of one.
      EnterCriticalSection(&mixer->section);
      WAVEHDR& header = mixer->headers[mixer->next];
      ++mixer->mixed;
      // Unprepares, clears and prepares the header again, keeping only its data pointer, then
      // queues it behind the others.
      waveOutUnprepareHeader(mixer->device, &header, sizeof header);
      const LPSTR data = header.lpData;
      header = WAVEHDR{};
      header.lpData = data;
      header.dwBufferLength = 160;
      waveOutPrepareHeader(mixer->device, &header, sizeof header);
      waveOutWrite(mixer->device, &header, sizeof header);
      mixer->next = (mixer->next + 1) % 4;
      LeaveCriticalSection(&mixer->section);
    }
  }
  return 0;
}

TEST_F(WaveOut, SuspendedMixerMixesNothingWhilePaused) {
  use_sink("null");
  Mixer mixer;
  // Room for 5 counts, more than the 4 buffers can return at once.
  mixer.semaphore = CreateSemaphoreW(nullptr, 0, 5, nullptr);
  InitializeCriticalSection(&mixer.section);
  mixer.memory.assign(4 * 160, static_cast<char>(0x80));
  // Created suspended; resume_output starts it together with playback.
  HANDLE thread = CreateThread(nullptr, 0, mixer_thread, &mixer, CREATE_SUSPENDED, nullptr);
  ASSERT_NE(thread, nullptr);
  const WAVEFORMATEX format = pcm(8000, 1, 8);  // 160 bytes = 20 ms
  ASSERT_EQ(waveOutOpen(&mixer.device, 0, &format, reinterpret_cast<DWORD_PTR>(mixer_callback),
                        reinterpret_cast<DWORD_PTR>(&mixer), CALLBACK_FUNCTION),
            MMSYSERR_NOERROR);
  // Paused before the buffers are queued, so none plays until resume_output restarts the device.
  waveOutPause(mixer.device);
  for (int i = 0; i < 4; ++i) {
    mixer.headers[i].lpData = mixer.memory.data() + i * 160;
    mixer.headers[i].dwBufferLength = 160;
    waveOutPrepareHeader(mixer.device, &mixer.headers[i], sizeof(WAVEHDR));
    waveOutWrite(mixer.device, &mixer.headers[i], sizeof(WAVEHDR));
  }
  // Takes the section first, so the mixing thread is not in a refill. It then pauses the device so
  // no further buffer plays, and suspends the thread.
  auto pause_output = [&] {
    EnterCriticalSection(&mixer.section);
    waveOutPause(mixer.device);
    SuspendThread(thread);
    LeaveCriticalSection(&mixer.section);
  };
  // Resumes the thread before restarting the device, all under the section.
  auto resume_output = [&] {
    EnterCriticalSection(&mixer.section);
    ResumeThread(thread);
    waveOutRestart(mixer.device);
    LeaveCriticalSection(&mixer.section);
  };
  resume_output();
  for (int round = 0; round < 5; ++round) {
    // Plays 30, 37, 44, 51 and then 58 ms between pauses, so the pauses fall at different points
    // of the 20 ms buffers.
    std::this_thread::sleep_for(std::chrono::milliseconds(30 + round * 7));
    pause_output();
    const int at_pause = mixer.mixed;
    std::this_thread::sleep_for(std::chrono::milliseconds(70));
    EXPECT_EQ(mixer.mixed, at_pause) << "round " << round << ": mixed while paused";
    resume_output();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  // Over five rounds of at least 30 ms of play each, more than five buffers must have been
  // refilled.
  EXPECT_GT(mixer.mixed, 5) << "the stream did not run between pauses";

  // stop is set under the section, so the thread sees it only after finishing any refill, and then
  // leaves within one 3 ms wait.
  EnterCriticalSection(&mixer.section);
  mixer.stop = true;
  LeaveCriticalSection(&mixer.section);
  ASSERT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
  CloseHandle(thread);
  // Reset returns every queued buffer before unprepare and close; the thread has ended, so any
  // extra semaphore counts go unused.
  EXPECT_EQ(waveOutReset(mixer.device), MMSYSERR_NOERROR);
  for (WAVEHDR& header : mixer.headers) waveOutUnprepareHeader(mixer.device, &header, sizeof header);
  EXPECT_EQ(waveOutClose(mixer.device), MMSYSERR_NOERROR);
  DeleteCriticalSection(&mixer.section);
  CloseHandle(mixer.semaphore);
}

}  // namespace
