// The instance's debug description: one padded line per value in a fixed
// order, the sprite's name beside its index, the twelve alarms and the
// instance's own variables that are set.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/console.h"
#include "sprite/sprite_table.h"
#include "vm/variable_names.h"
#include "world/instance.h"

namespace {

// A console that keeps what it is given.
class TextConsole final : public ConsoleBase {
 public:
  bool IsAvailable() override { return true; }
  // The hidden this pointer counts as argument 1, so the attribute gives the format string as 2
  // and the first variadic argument as 3.
  void Output(const char* format, ...) override __attribute__((format(printf, 2, 3))) {
    // vsnprintf cuts one call's text at 1023 characters, so a longer single Output would be
    // shortened, not overflow.
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // Appended as it comes: the text need not be one whole line per call, because Lines() splits
    // at the newlines afterwards.
    text += line;
  }
  // getline drops the newline, and a final newline adds no empty entry: "a\nb\n" gives two lines.
  // That lets a test take back() as the last line printed.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::string text;
};

class InstanceDumpTest : public ::testing::Test {
 protected:
  // The old variable tables are freed before new ones are made, so a name one test looks up does
  // not carry over into the next.
  void SetUp() override {
    World_Reset();
    Sprite_Init();
    Variable_FreeTables();
    Variable_InitTables(0, 8);
  }
  // The instance goes first, while the variable tables and the world are still there. Left to the
  // member's own destructor it would die after both had been torn down.
  void TearDown() override {
    instance_.reset();
    Variable_FreeTables();
    Sprite_Init();
    World_Reset();
  }
  std::unique_ptr<CInstance> instance_;
};

// The fields are written directly, not through setters, so no conversion between speed, direction
// and components changes a value before it is printed.
TEST_F(InstanceDumpTest, EveryValueHasItsPaddedLineInOrder) {
  // The position given here also has to come out as i_xstart and i_ystart, which the test never
  // writes.
  instance_ = std::make_unique<CInstance>(10.0f, 20.0f, 100007, -1, false);
  CInstance& i = *instance_;
  i.sprite_index = 3;  // names no sprite
  // Expected as 2: the index is printed without its fraction, not rounded to 3.
  i.image_index = 2.75f;
  i.image_speed = 0.5f;
  i.image_xscale = 2.0f;
  i.image_yscale = -1.0f;
  i.image_angle = 45.0f;
  i.image_alpha = 0.25f;
  // Printed in decimal: 0xFF x 256 = 65280.
  i.image_blend = 0x00FF00;
  i.mask_index = -1;
  i.depth = -5.0f;
  i.xprevious = 9.0f;
  i.yprevious = 19.0f;
  i.direction = 90.0f;
  i.speed = 3.0f;
  i.friction = 0.125f;
  i.gravity_direction = 270.0f;
  i.gravity = 0.5f;
  i.hspeed = 0.0f;
  i.vspeed = -3.0f;
  i.m_objectIndex = 4;
  // The first and the last of the twelve alarms are set; the ten between them must print as -1.
  i.SetAlarm(0, 30);
  i.SetAlarm(11, 2);
  // A box that is up to date: its edges print without their fractions.
  i.m_instanceFlags &= ~INSTANCE_FLAG_BBOX_DIRTY;
  i.bbox_left = 10.75f;
  i.bbox_right = 26.5f;
  i.bbox_top = 20.25f;
  // Tells cutting toward zero from rounding down: -3.5 must print as -3, where a floor would give
  // -4.
  i.bbox_bottom = -3.5f;

  TextConsole console;
  i.DumpToConsole(&console);
  // Comparing the whole list pins the order and the count too: 29 value lines, then 12 alarms. The
  // alarm lines have the same run of spaces after the bracket, so their equals sign moves one
  // column right from index 10 on.
  const std::vector<std::string> want = {
      "i_id                   = 100007",
      "i_spriteindex          = 3 (<undefined>)",
      "i_imageindex           = 2",
      "i_imagespeed           = 0.500000",
      "i_imagescalex          = 2.000000",
      "i_imagescaley          = -1.000000",
      "i_imageangle           = 45.000000",
      "i_imagealpha           = 0.250000",
      "i_imageblend           = 65280",
      "i_maskindex            = -1",
      "i_depth                = -5.000000",
      "i_x                    = 10.000000",
      "i_y                    = 20.000000",
      "i_xstart               = 10.000000",
      "i_ystart               = 20.000000",
      "i_xprevious            = 9.000000",
      "i_yprevious            = 19.000000",
      "i_direction            = 90.000000",
      "i_speed                = 3.000000",
      "i_friction             = 0.125000",
      "i_gravitydir           = 270.000000",
      "i_gravity              = 0.500000",
      "i_hspeed               = 0.000000",
      "i_vspeed               = -3.000000",
      "i_bbox.left            = 10",
      "i_bbox.right           = 26",
      "i_bbox.top             = 20",
      "i_bbox.bottom          = -3",
      "i_objindex             = 4",
      "i_timer[0]           = 30",
      "i_timer[1]           = -1",
      "i_timer[2]           = -1",
      "i_timer[3]           = -1",
      "i_timer[4]           = -1",
      "i_timer[5]           = -1",
      "i_timer[6]           = -1",
      "i_timer[7]           = -1",
      "i_timer[8]           = -1",
      "i_timer[9]           = -1",
      "i_timer[10]           = -1",
      "i_timer[11]           = 2",
  };
  EXPECT_EQ(console.Lines(), want) << console.text;
}

TEST_F(InstanceDumpTest, TheSpritesNameAndTheSetVariablesFollow) {
  const int32_t sprite = Sprite_AddEmpty();
  instance_ = std::make_unique<CInstance>(0.0f, 0.0f, 100001, -1, false);
  instance_->sprite_index = sprite;
  const int32_t score = Variable_SlotIdFromName("score");
  const int32_t unset = Variable_SlotIdFromName("later");
  RValue_SetReal(CScriptObject::GetSlotById(instance_.get(), score), 12.0);
  // The slot exists but holds no value, so the dump has to skip it by its kind and not merely by
  // its absence.
  CScriptObject::GetSlotById(instance_.get(), unset)->kind = VALUE_UNSET;

  TextConsole console;
  instance_->DumpToConsole(&console);
  const std::vector<std::string> lines = console.Lines();
  // Stops the test here if the dump is too short, since lines[1] and back() would otherwise read
  // outside the vector.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1], "i_spriteindex          = " + std::to_string(sprite) + " (" + Sprite_GetName(sprite) + ")");
  // Variables come after the alarms, without padding, and a whole real prints without decimals.
  EXPECT_EQ(lines.back(), "score = 12");
  EXPECT_EQ(console.text.find("later"), std::string::npos) << "an unset variable is left out";
  instance_->DumpToConsole(nullptr);  // no console: nothing
}

}  // namespace
