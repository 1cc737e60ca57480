// Buffers: data validation, loop points, ownership, and the WAVE reader on
// hand-made bytes and on files made by other programs.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "al/audio_alloc.h"
#include "al_world.h"

namespace {

class BufferTest : public AlWorld {
 protected:
  // The tests use context_ straight away, so the device and context must be open before each body
  // runs.
  void SetUp() override { Open(); }
};

TEST_F(BufferTest, BufferDataValidation) {
  // 88200 bytes hold 44100 frames of mono 16-bit sound, one second at the rate used here; the
  // smaller cases read only the front of the array.
  uint8_t bytes[88200] = {};
  int32_t id = 0;
  alGenBuffers(1, &id);
  struct Case {
    int32_t id;
    int32_t format;
    int32_t size;
    int32_t error;
  };
  // The order matters at the end: the last two rows are accepted, and the checks after the loop
  // read what the very last one left in the buffer.
  const Case cases[] = {
      {0, AL_FORMAT_MONO16, 4, AL_INVALID_VALUE},        // no buffer 0
      {99, AL_FORMAT_MONO16, 4, AL_INVALID_VALUE},       // no such buffer
      {id, AL_FORMAT_MONO16, 0, AL_INVALID_VALUE},       // empty
      {id, 0x1205, 4, AL_INVALID_ENUM},                  // quad is not accepted
      {id, AL_FORMAT_STEREO16, 6, AL_INVALID_VALUE},     // not whole frames
      {id, AL_FORMAT_STEREO_FLOAT32, 12, AL_INVALID_VALUE},
      {id, AL_FORMAT_MONO_DOUBLE_EXT, 16, 0},
      {id, AL_FORMAT_MONO16, 88200, 0},
  };
  for (const Case& c : cases) {
    // Reading the error after each call also clears it, so one refused row cannot colour the next.
    alBufferData(c.id, c.format, bytes, c.size, 44100);
    EXPECT_EQ(alGetError(), c.error) << std::hex << c.format << " " << std::dec << c.size;
  }
  ALbuffer_struct* b = AL_FindBuffer(context_, id);
  // 88200 bytes at 2 bytes a frame make 44100 frames. New data sets the loop to the whole buffer,
  // with loopEnd one past the last frame.
  EXPECT_EQ(b->frames, 44100u);
  EXPECT_EQ(b->loopStart, 0u);
  EXPECT_EQ(b->loopEnd, 44100u);
  int32_t v = 0;
  alGetBufferi(id, AL_BITS, &v);
  EXPECT_EQ(v, 16);
  alGetBufferi(id, AL_CHANNELS, &v);
  EXPECT_EQ(v, 1);
  alGetBufferi(id, AL_SIZE, &v);
  EXPECT_EQ(v, 88200);
  alGetBufferi(id, AL_FREQUENCY, &v);
  EXPECT_EQ(v, 44100);
  alGetBufferi(id, 0x7777, &v);
  EXPECT_EQ(alGetError(), AL_INVALID_ENUM);
  alGetBufferi(0, AL_SIZE, &v);
  EXPECT_EQ(alGetError(), AL_INVALID_NAME);
  alGetBufferi(id, AL_SIZE, nullptr);
  EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
  EXPECT_TRUE(alIsBuffer(id));
  EXPECT_FALSE(alIsBuffer(0));

  // A refused call leaves the buffer as it was.
  alBufferData(id, AL_FORMAT_STEREO16, bytes, 6, 8000);
  // Six bytes of stereo 16-bit are one and a half frames of 4 bytes, so the call is refused; rate
  // and format must both still come from the last accepted case.
  EXPECT_EQ(b->frequency, 44100);
  EXPECT_EQ(b->format, AL_FORMAT_MONO16);
}

// Loop points are given in seconds and kept as frames. The steps build on each other, since each
// new point is held against the other one: the start stays before the end, and the length never
// drops to zero.
TEST_F(BufferTest, LoopPoints) {
  static uint8_t bytes[88200] = {};
  const int32_t id = Buffer(AL_FORMAT_MONO16, bytes, 88200, 44100);
  const int32_t source = Source(id);
  ALbuffer_struct* b = AL_FindBuffer(context_, id);
  // 0.5 s at 44100 is frame 22050.
  alSourced(source, AL_LOOP_END, 0.5);
  EXPECT_EQ(b->loopEnd, 22050u);
  // 0.75 s would be frame 33075, past the end at 22050, so the start is held at 22049 and one
  // frame is left to loop.
  alSourced(source, AL_LOOP_START, 0.75);
  EXPECT_EQ(b->loopStart, 22049u);
  EXPECT_EQ(b->LoopLength(), 1u);
  // Frame 0 lies before the start at 22049; the end goes to the full length instead.
  alSourced(source, AL_LOOP_END, 0.0);
  EXPECT_EQ(b->loopEnd, 44100u);
  alSourced(source, AL_LOOP_START, -1.0);  // unsigned minimum: the frame before the end
  EXPECT_EQ(b->loopStart, 44099u);
  // 0.1 s is frame 4410, before the start at 44099, so the end becomes the full length again.
  alSourced(source, AL_LOOP_END, 0.1);     // never on or before the start
  EXPECT_EQ(b->loopEnd, 44100u);
  // Far more frames than 32 bits can count; the result must still be the last frame before the
  // end.
  alSourced(source, AL_LOOP_START, 1e30);
  EXPECT_EQ(b->loopStart, 44099u);
  alSourced(source, AL_PITCH, 1.0);
  EXPECT_EQ(alGetError(), AL_INVALID_ENUM);
}

// Once the buffer is told that it owns the block, deleting the buffer frees it. The test therefore
// must not free the block itself, or it would be freed twice.
TEST_F(BufferTest, OwnedSamplesAreFreedWithTheBuffer) {
  void* owned = Audio_AlignedCalloc(400, 16);
  ASSERT_NE(owned, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(owned) % 16, 0u);
  const int32_t id = Buffer(AL_FORMAT_MONO16, owned, 400, 22050);
  ZZAL_BufferSetOwnsData(id);
  ZZAL_BufferSetName(id, "snd_owned");
  EXPECT_STREQ(AL_FindBuffer(context_, id)->name, "snd_owned");
  alDeleteBuffers(1, &id);  // the sanitizer tree reports a leak otherwise
  EXPECT_FALSE(alIsBuffer(id));
  // A size of zero gives null, and freeing null must do nothing.
  EXPECT_EQ(Audio_AlignedCalloc(0, 8), nullptr);
  Audio_AlignedFree(nullptr);
}

// A WAVE file put together from chunks.
struct Wav {
  std::vector<uint8_t> bytes;
  // Appends n bytes as they are and returns the object, which lets the calls be chained. The count
  // is explicit because the texts may hold zero bytes.
  Wav& Raw(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    bytes.insert(bytes.end(), b, b + n);
    return *this;
  }
  // Writes the low byte first whatever the host's byte order, as WAVE requires; bits above the
  // sixteenth are dropped.
  Wav& U16(uint32_t v) {
    const uint8_t b[] = {uint8_t(v), uint8_t(v >> 8)};
    return Raw(b, 2);
  }
  // Low byte first: 22050 is 0x5622 and becomes 22 56 00 00.
  Wav& U32(uint32_t v) {
    const uint8_t b[] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    return Raw(b, 4);
  }
  // The RIFF size stays 0, and files built this way are still expected to load, so the reader must
  // go by the real length of the input.
  Wav& Header() { return Raw("RIFF", 4).U32(0).Raw("WAVE", 4); }
  // Writes the sixteen standard bytes and fills up with zeros when size is larger, so 18 adds two.
  // A size below 16 would still write all sixteen; the short fmt case is built with Chunk for that
  // reason.
  Wav& Fmt(uint32_t tag, uint32_t channels, uint32_t rate, uint32_t align, uint32_t bits, uint32_t size = 16) {
    Raw("fmt ", 4).U32(size).U16(tag).U16(channels).U32(rate).U32(rate * align).U16(align).U16(bits);
    for (uint32_t i = 16; i < size; ++i) Raw("\0", 1);
    return *this;
  }
  // The declared size and the bytes really present are separate, so a chunk can claim more than it
  // has. No pad byte is added: a caller who wants one counts it in present, as with 3 declared and
  // 4 present.
  Wav& Chunk(const char* id, uint32_t declared, size_t present) {
    Raw(id, 4).U32(declared);
    bytes.resize(bytes.size() + present, 0x80);
    return *this;
  }
};

TEST_F(BufferTest, WaveReaderEdgeCases) {
  struct Case {
    const char* name;
    // Held by value: the builder calls return a reference to a temporary, which is gone once the
    // push_back statement ends.
    Wav wav;
    bool loads;
  };
  std::vector<Case> cases;
  cases.push_back({"plain mono16", Wav().Header().Fmt(1, 1, 22050, 2, 16).Chunk("data", 8, 8), true});
  // Chunks start at even offsets, so the reader has to step 4 bytes over the 3 declared ones to
  // find fmt.
  cases.push_back({"odd chunk before fmt", Wav().Header().Chunk("LIST", 3, 4).Fmt(1, 1, 22050, 2, 16).Chunk("data", 4, 4), true});
  cases.push_back({"long fmt", Wav().Header().Fmt(1, 2, 44100, 2, 8, 18).Chunk("data", 4, 4), true});
  cases.push_back({"data before fmt", Wav().Header().Chunk("data", 4, 4).Fmt(1, 1, 22050, 2, 16), false});
  cases.push_back({"fmt below 16", Wav().Header().Chunk("fmt ", 14, 14).Chunk("data", 4, 4), false});
  cases.push_back({"float tag", Wav().Header().Fmt(3, 1, 22050, 4, 32).Chunk("data", 4, 4), false});
  // Six bytes are two whole frames of 3, so the sample width is the reason for the refusal.
  cases.push_back({"24-bit", Wav().Header().Fmt(1, 1, 22050, 3, 24).Chunk("data", 6, 6), false});
  // An align of 0 agrees with 0 channels, so comparing the two is not enough; the channel count
  // needs its own check.
  cases.push_back({"no channels", Wav().Header().Fmt(1, 0, 22050, 0, 16).Chunk("data", 4, 4), false});
  cases.push_back({"rate 0", Wav().Header().Fmt(1, 1, 0, 2, 16).Chunk("data", 4, 4), false});
  // Two channels of 16 bits need 4 bytes a frame, but the header says 2.
  cases.push_back({"align disagrees", Wav().Header().Fmt(1, 2, 22050, 2, 16).Chunk("data", 4, 4), false});
  cases.push_back({"data past the end", Wav().Header().Fmt(1, 1, 22050, 2, 16).Chunk("data", 400, 4), false});
  // The samples start at offset 44 in a file of 48 bytes. In 32 bits, 44 + 0xFFFFFFFF wraps to 43,
  // which would look like an end inside the file.
  cases.push_back({"4 GB data", Wav().Header().Fmt(1, 1, 22050, 2, 16).Chunk("data", 0xFFFFFFFFu, 4), false});
  cases.push_back({"4 GB chunk", Wav().Header().Chunk("junk", 0xFFFFFFFEu, 4).Fmt(1, 1, 22050, 2, 16), false});
  // The file is 47 bytes long; stepping over the pad byte would put the next position at 48,
  // beyond the end.
  cases.push_back({"missing pad byte", Wav().Header().Fmt(1, 1, 22050, 2, 16).Chunk("LIST", 3, 3), false});
  cases.push_back({"no data chunk", Wav().Header().Fmt(1, 1, 22050, 2, 16), false});
  cases.push_back({"truncated header", Wav().Raw("RIFF\0\0\0\0WAV", 11), false});
  cases.push_back({"not RIFF", Wav().Raw("RIFX\0\0\0\0WAVE", 12).Fmt(1, 1, 22050, 2, 16).Chunk("data", 4, 4), false});
  cases.push_back({"odd data size", Wav().Header().Fmt(1, 1, 22050, 2, 16).Chunk("data", 3, 3), false});
  for (Case& c : cases) {
    // Each input in a block of its own size, so a read past it is caught.
    std::vector<uint8_t> exact(c.wav.bytes);
    const int32_t id = Audio_LoadWAV(exact.data(), exact.size());
    EXPECT_EQ(id != 0, c.loads) << c.name;
    if (id != 0) {
      ALbuffer_struct* b = AL_FindBuffer(context_, id);
      // The buffer points into the caller's bytes and holds no copy, so the input must live as
      // long as the buffer is used.
      EXPECT_GE(static_cast<const uint8_t*>(b->data), exact.data()) << c.name;
      EXPECT_LE(static_cast<const uint8_t*>(b->data) + b->size, exact.data() + exact.size()) << c.name;
    }
  }
  EXPECT_EQ(Audio_LoadWAV("RIF", 3), 0);
  EXPECT_EQ(Audio_LoadWAV(nullptr, 100), 0);
}

std::string DataPath(const char* name) { return std::string(ENGINE_TEST_DATA_DIR) + "/" + name; }

// A file that cannot be opened gives an empty vector, not an error; callers must check for that.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Makes a file with sox; the arguments are fixed texts of this test.
bool Sox(const std::string& args) {
  // With -n sox takes no input file and the synth effect makes the sound. Its error text is
  // dropped, so only the exit status tells of a failure.
  const std::string command = "sox -q -n " + args + " 2>/dev/null";
  return std::system(command.c_str()) == 0;
}

TEST_F(BufferTest, FilesOfOtherProgramsLoadAndRender) {
  struct Case {
    const char* file;
    const char* soxArgs;  // null: a file of alsa-utils
    int32_t format;
    int32_t rate;
  };
  const Case cases[] = {
      {"/usr/share/sounds/alsa/Front_Center.wav", nullptr, AL_FORMAT_MONO16, 48000},
      {"/usr/share/sounds/alsa/Noise.wav", nullptr, AL_FORMAT_MONO16, 48000},
      {"u8_mono_22050.wav", "-r 22050 -c 1 -b 8 -e unsigned-integer %s synth 0.2 sine 440", AL_FORMAT_MONO8, 22050},
      {"s16_mono_22050.wav", "-r 22050 -c 1 -b 16 %s synth 0.2 sine 440", AL_FORMAT_MONO16, 22050},
      {"s16_stereo_44100.wav", "-r 44100 -c 2 -b 16 %s synth 0.2 sine 440", AL_FORMAT_STEREO16, 44100},
      {"u8_stereo_44100.wav", "-r 44100 -c 2 -b 8 -e unsigned-integer %s synth 0.2 sine 440", AL_FORMAT_STEREO8, 44100},
  };
  for (const Case& c : cases) {
    std::string path = c.file;
    if (c.soxArgs != nullptr) {
      path = DataPath(c.file);
      char args[256];
      // soxArgs is itself the format text, and its single %s takes the output path.
      std::snprintf(args, sizeof(args), c.soxArgs, path.c_str());
      ASSERT_TRUE(Sox(args)) << "sox " << args;
    }
    const std::vector<uint8_t> file = ReadFile(path);
    ASSERT_FALSE(file.empty()) << path;
    const int32_t id = Audio_LoadWAV(file.data(), file.size());
    ASSERT_NE(id, 0) << path;
    ALbuffer_struct* b = AL_FindBuffer(context_, id);
    EXPECT_EQ(b->format, c.format) << path;
    EXPECT_EQ(b->frequency, c.rate) << path;
    // Rendered: the source reaches the output.
    offline_.ClearOutput();
    const int32_t source = Source(id);
    alSourcePlay(source);
    // Ten pumps of 480 give 4800 frames, enough for the tone to show in the peak.
    for (int i = 0; i < 10; ++i) Pump(480);
    float peak = 0.0f;
    for (float v : OutputFloats()) peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.05f) << path;
    // Stopped before file leaves scope, because the buffer still points into it.
    alSourceStop(source);
  }
  // Layouts the mixer does not serve are refused.
  const char* refused[][2] = {
      {"s24_mono.wav", "-r 44100 -c 1 -b 24 %s synth 0.1 sine 440"},
      {"float_mono.wav", "-r 44100 -c 1 -b 32 -e floating-point %s synth 0.1 sine 440"},
      {"s16_51.wav", "-r 44100 -c 6 -b 16 %s synth 0.1 sine 440"},
  };
  for (const auto& r : refused) {
    const std::string path = DataPath(r[0]);
    char args[256];
    std::snprintf(args, sizeof(args), r[1], path.c_str());
    ASSERT_TRUE(Sox(args)) << args;
    const std::vector<uint8_t> file = ReadFile(path);
    // Without this check an empty file could pass for a refused layout.
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(Audio_LoadWAV(file.data(), file.size()), 0) << r[0];
  }
}

}  // namespace
