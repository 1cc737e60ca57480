// The 44 particle built-ins: their rows, each one's own no-world error and
// default result, the edge cases of the world's particle operations (group
// slots, shapes, export layouts, joins and deletions) and hostile input.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <fstream>
#include <limits>
#include <memory>
#include <string>

#include "ds/ds_families.h"
#include "ds/ds_list.h"
#include "ds/ds_store.h"
#include "io/buffer_table.h"
#include "support/struct_values.h"
#include "support/test_names.h"
#include "physics_test_support.h"
#include "value/buffer.h"
#include "value/exception.h"
#include "value/value_links.h"
#include "world/room.h"

namespace {

using physics_test::PhysicsTest;

const struct {
  const char* name;
  int32_t count;
  double fallback;  // the result without a world (nan: left as it was)
} kParticleRows[] = {
    {"physics_particle_create", 8, -1},
    {"physics_particle_delete", 1, NAN},
    {"physics_particle_delete_region_circle", 3, NAN},
    {"physics_particle_delete_region_box", 4, NAN},
    {"physics_particle_delete_region_poly", 1, NAN},
    {"physics_particle_set_flags", 2, NAN},
    {"physics_particle_set_category_flags", 2, NAN},
    {"physics_particle_draw", 4, NAN},
    {"physics_particle_draw_ext", 9, NAN},
    {"physics_particle_count", 0, -1},
    {"physics_particle_get_data", 2, -1},
    {"physics_particle_get_data_particle", 2, -1},
    {"physics_particle_group_begin", 12, NAN},
    {"physics_particle_group_circle", 2, NAN},
    {"physics_particle_group_box", 3, NAN},
    {"physics_particle_group_polygon", 1, NAN},
    {"physics_particle_group_add_point", 3, NAN},
    {"physics_particle_group_end", 0, -1},
    {"physics_particle_group_join", 2, NAN},
    {"physics_particle_group_delete", 1, NAN},
    {"physics_particle_group_count", 1, -1},
    {"physics_particle_group_get_data", 3, -1},
    {"physics_particle_group_get_mass", 1, -1},
    {"physics_particle_group_get_inertia", 1, -1},
    {"physics_particle_group_get_centre_x", 1, -1},
    {"physics_particle_group_get_centre_y", 1, -1},
    {"physics_particle_group_get_vel_x", 1, -1},
    {"physics_particle_group_get_vel_y", 1, -1},
    {"physics_particle_group_get_ang_vel", 1, -1},
    {"physics_particle_group_get_x", 1, -1},
    {"physics_particle_group_get_y", 1, -1},
    {"physics_particle_group_get_angle", 1, -1},
    {"physics_particle_set_group_flags", 2, NAN},
    {"physics_particle_get_group_flags", 1, -1},
    {"physics_particle_get_max_count", 0, -1},
    {"physics_particle_get_radius", 0, -1},
    {"physics_particle_get_density", 0, -1},
    {"physics_particle_get_damping", 0, -1},
    {"physics_particle_get_gravity_scale", 0, -1},
    {"physics_particle_set_max_count", 1, NAN},
    {"physics_particle_set_radius", 1, NAN},
    {"physics_particle_set_density", 1, NAN},
    {"physics_particle_set_damping", 1, NAN},
    {"physics_particle_set_gravity_scale", 1, NAN},
};

class ParticleBuiltinsTest : public PhysicsTest {
 protected:
  void TearDown() override {
    Buffer_ResetTable();
    DS_ResetTables();
    PhysicsTest::TearDown();
  }
  // A particle at (x, y) pixels of the given flags, colour and category.
  double Make(double flags, double x, double y, double colour = 0xFF, double alpha = 1, double category = 0) {
    return Num("physics_particle_create", {flags, x, y, 0, 0, colour, alpha, category});
  }
  RValue BufferRef(int32_t index) {
    RValue v;
    RValue_SetRef(&v, kBufferRefTag, index);
    return v;
  }
  // A built-in whose argument 'at' is a buffer.
  double WithBuffer(const char* name, std::vector<double> args, size_t at, int32_t buffer) {
    std::vector<RValue> values(args.size());
    for (size_t k = 0; k < args.size(); ++k) RValue_SetReal(&values[k], args[k]);
    values[at] = BufferRef(buffer);
    RValue result;
    RValue_SetUndefined(&result);
    BuiltinHandler handler = nullptr;
    EXPECT_TRUE(BuiltinFunction_Get(BuiltinFunction_Find(name), nullptr, &handler, nullptr));
    handler(&result, nullptr, nullptr, static_cast<int32_t>(values.size()), values.data());
    return result.val;
  }
  PhysicsParticleSystem& Ps() { return world_->Particles(); }
};

TEST_F(ParticleBuiltinsTest, TheRowsFollowTheJointRowsWithTheirCounts) {
  const int32_t first = BuiltinFunction_Find("physics_particle_create");
  ASSERT_EQ(first, BuiltinFunction_Find("physics_joint_delete") + 1);
  for (int32_t k = 0; k < 44; ++k) {
    const char* name = nullptr;
    int32_t count = -9;
    ASSERT_TRUE(BuiltinFunction_Get(first + k, &name, nullptr, &count));
    EXPECT_STREQ(name, kParticleRows[k].name);
    EXPECT_EQ(count, kParticleRows[k].count) << name;
  }
}

TEST_F(ParticleBuiltinsTest, WithoutAWorldEachNamesItselfAndGivesItsDefault) {
  Physics_DestroyWorld(&room_);
  world_ = nullptr;
  for (const auto& row : kParticleRows) {
    Errors().clear();
    std::vector<RValue> values(12);
    for (RValue& v : values) RValue_SetReal(&v, 1);
    RValue result;
    RValue_SetReal(&result, 77);
    BuiltinHandler handler = nullptr;
    ASSERT_TRUE(BuiltinFunction_Get(BuiltinFunction_Find(row.name), nullptr, &handler, nullptr));
    handler(&result, nullptr, nullptr, row.count, values.data());
    EXPECT_EQ(Errors(), std::vector<std::string>{std::string(row.name) +
                                                 "() The current room does not have a physics world representation"});
    EXPECT_EQ(result.val, std::isnan(row.fallback) ? 77 : row.fallback) << row.name;
  }
}

TEST_F(ParticleBuiltinsTest, GroupSlotsGrowByHalvesAndAreReused) {
  Num("physics_particle_group_begin", {0, 0, 100, 100, 0, 0, 0, 0, 0xFF, 1, 1, 0});
  Num("physics_particle_group_circle", {5});
  std::vector<size_t> sizes;
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(Num("physics_particle_group_end", {}), k);
    sizes.push_back(world_->m_groupSlots.size());
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{1, 3, 3, 6}));
  EXPECT_EQ(Num("physics_particle_group_end", {}), 4);
  EXPECT_EQ(world_->m_groupSlots.size(), 6u);
  EXPECT_EQ(Num("physics_particle_group_end", {}), 5);
  EXPECT_EQ(Num("physics_particle_group_end", {}), 6);
  EXPECT_EQ(world_->m_groupSlots.size(), 10u);
  // Five in use of five: nine slots, the next group in slot 5.
  world_->m_groupSlots.resize(5);
  EXPECT_EQ(world_->AllocGroupSlot(), 5);
  EXPECT_EQ(world_->m_groupSlots.size(), 9u);
  // A deleted group's slot is taken again.
  Num("physics_particle_group_delete", {2});
  EXPECT_EQ(Num("physics_particle_group_end", {}), 2);
}

TEST_F(ParticleBuiltinsTest, ShapesTheirUnitsAndTheParameters) {
  // A box with a half width of 0 is one of 1 pixel (times the scale).
  world_->ParticleGroupBox(0, 10);
  EXPECT_FLOAT_EQ(world_->m_pendingBox.m_vertices[2].x, 1 * 0.1f);
  EXPECT_FLOAT_EQ(world_->m_pendingBox.m_vertices[2].y, 10 * 0.1f);
  world_->ParticleGroupCircle(-30);
  EXPECT_FLOAT_EQ(world_->m_pendingCircle.m_radius, 3.0f);
  // The begin converts: position and velocity x scale, the angle negated.
  Num("physics_particle_group_begin", {0x8, 1, 50, 60, 90, 10, 20, 180, 0x0000FF, 0.5, 2, 7});
  const PhysicsParticleGroupDef& d = world_->m_pendingGroup;
  EXPECT_FLOAT_EQ(d.position.x, 5.0f);
  EXPECT_FLOAT_EQ(d.linearVelocity.y, 2.0f);
  EXPECT_FLOAT_EQ(d.angle, -3.1415927f / 2);
  EXPECT_FLOAT_EQ(d.angularVelocity, 3.1415927f);
  EXPECT_EQ(d.colour.r, 255);
  EXPECT_EQ(d.colour.a, 127);
  EXPECT_EQ(d.category, 7);
  // The radius reads back in pixels at any scale.
  for (double scale : {0.1, 0.05, 1.0}) {
    world_->m_pixelToMetreScale = static_cast<float>(scale);
    Num("physics_particle_set_radius", {8});
    EXPECT_FLOAT_EQ(Num("physics_particle_get_radius", {}), 8) << scale;
  }
  world_->m_pixelToMetreScale = 0.1f;
  Num("physics_particle_set_radius", {8});
  // Refused values keep the old ones; a negative maximum is no limit.
  struct Case {
    const char* set;
    const char* get;
    double bad;
    double kept;
  } cases[] = {
      {"physics_particle_set_radius", "physics_particle_get_radius", 0, 8},
      {"physics_particle_set_radius", "physics_particle_get_radius", -1, 8},
      {"physics_particle_set_radius", "physics_particle_get_radius", NAN, 8},
      {"physics_particle_set_density", "physics_particle_get_density", 0, 1},
      {"physics_particle_set_density", "physics_particle_get_density", INFINITY, 1},
      {"physics_particle_set_damping", "physics_particle_get_damping", NAN, 1},
      {"physics_particle_set_gravity_scale", "physics_particle_get_gravity_scale", -INFINITY, 1},
      {"physics_particle_set_max_count", "physics_particle_get_max_count", -5, 0},
  };
  for (const Case& c : cases) {
    Num(c.set, {c.bad});
    EXPECT_EQ(Num(c.get, {}), c.kept) << c.set << " " << c.bad;
  }
  Num("physics_particle_set_density", {2.5});
  EXPECT_FLOAT_EQ(Num("physics_particle_get_density", {}), 2.5);
  EXPECT_FLOAT_EQ(Ps().InverseDensity(), 0.4f);
  EXPECT_FLOAT_EQ(Ps().InverseDiameter(), 1.0f / 1.6f);
  EXPECT_FLOAT_EQ(Ps().SquaredDiameter(), 1.6f * 1.6f);
}

TEST_F(ParticleBuiltinsTest, ParticlesDeletionAtTheNextStepAndTheMaximum) {
  for (int k = 0; k < 4; ++k) EXPECT_EQ(Make(0, 100 + 30 * k, 100, 0xFF, 1, k + 1), k);
  EXPECT_EQ(Num("physics_particle_count", {}), 4);
  Num("physics_particle_delete", {4});  // the count: nothing
  Num("physics_particle_delete", {-1});
  Num("physics_particle_delete", {1});
  EXPECT_EQ(Num("physics_particle_count", {}), 4) << "gone at the next step";
  Frames(1);
  EXPECT_EQ(Num("physics_particle_count", {}), 3);
  EXPECT_EQ(Ps().m_categories, (std::vector<int32_t>{1, 3, 4})) << "in order";
  // Category flags: one category, then every particle.
  Num("physics_particle_set_category_flags", {3, 0x4});
  EXPECT_EQ(Ps().m_flags, (std::vector<uint32_t>{0, 0x4, 0}));
  Num("physics_particle_set_category_flags", {0, 0x20});
  EXPECT_EQ(Ps().m_flags, (std::vector<uint32_t>{0x20, 0x20, 0x20}));
  Num("physics_particle_set_flags", {1, 0});
  Num("physics_particle_set_flags", {3, 0x4});  // past the count: nothing
  EXPECT_EQ(Ps().m_flags, (std::vector<uint32_t>{0x20, 0, 0x20}));
  // A maximum below the count keeps the particles and makes no new ones.
  Num("physics_particle_set_max_count", {2});
  EXPECT_EQ(Make(0, 0, 0), -1);
  EXPECT_EQ(Num("physics_particle_count", {}), 3);
  Num("physics_particle_set_max_count", {0});
  EXPECT_EQ(Make(0, 0, 0), 3);
}

TEST_F(ParticleBuiltinsTest, RegionDeletion) {
  struct Case {
    const char* what;
    std::function<void()> del;
    std::vector<int32_t> left;  // categories
  };
  const std::vector<std::pair<double, double>> at = {{100, 100}, {200, 100}, {300, 100}, {100, 300}};
  const std::vector<Case> cases = {
      {"circle", [this] { Num("physics_particle_delete_region_circle", {100, 100, 20}); }, {2, 3, 4}},
      {"box", [this] { Num("physics_particle_delete_region_box", {250, 100, 60, 10}); }, {1, 4}},
      {"polygon",
       [this] {
         const int32_t list = DS_CreateList();
         for (double v : {0.0, 0.0, 400.0, 0.0, 400.0, 200.0, 0.0, 200.0, 55.0}) {
           RValue r;
           RValue_SetReal(&r, v);
           DS_GetList(list)->Add(&r);
         }
         Num("physics_particle_delete_region_poly", {static_cast<double>(list)});
       },
       {4}},
      {"a list of 5 numbers: 2 points, no polygon",
       [this] {
         const int32_t list = DS_CreateList();
         for (double v : {0.0, 0.0, 400.0, 0.0, 400.0}) {
           RValue r;
           RValue_SetReal(&r, v);
           DS_GetList(list)->Add(&r);
         }
         Num("physics_particle_delete_region_poly", {static_cast<double>(list)});
       },
       {1, 2, 3, 4}},
      {"100 points: the first 8 (an octagon round the first three)",
       [this] {
         const int32_t list = DS_CreateList();
         for (int k = 0; k < 100; ++k) {
           const double angle = k * 3.14159265358979 / 4;
           const double r = k < 8 ? 150 : 5000;
           for (double v : {200 + r * std::cos(angle), 100 + r * std::sin(angle)}) {
             RValue value;
             RValue_SetReal(&value, v);
             DS_GetList(list)->Add(&value);
           }
         }
         Num("physics_particle_delete_region_poly", {static_cast<double>(list)});
       },
       {4}},
      {"an empty list", [this] { Num("physics_particle_delete_region_poly", {static_cast<double>(DS_CreateList())}); },
       {1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    for (int32_t i = 0; i < Ps().Count(); ++i) world_->DeleteParticle(i);
    Frames(1);
    ASSERT_EQ(Ps().Count(), 0);
    for (size_t k = 0; k < at.size(); ++k) Make(0, at[k].first, at[k].second, 0xFF, 1, static_cast<double>(k + 1));
    Errors().clear();
    c.del();
    EXPECT_TRUE(Errors().empty()) << c.what << ": " << (Errors().empty() ? "" : Errors()[0]);
    Frames(1);
    EXPECT_EQ(Ps().m_categories, c.left) << c.what;
  }
  Errors().clear();
  Num("physics_particle_delete_region_poly", {999});
  EXPECT_EQ(Errors(), std::vector<std::string>{"Data structure with index does not exist."});
}

TEST_F(ParticleBuiltinsTest, JoinsDeletionsAndEmptiedGroups) {
  Num("physics_particle_group_begin", {0, 0, 100, 100, 0, 0, 0, 0, 0xFF, 1, 1, 1});
  Num("physics_particle_group_box", {15, 15});
  const double a = Num("physics_particle_group_end", {});
  Make(0, 500, 500);  // a particle of no group between the two
  Num("physics_particle_group_begin", {0, 0, 300, 100, 0, 0, 0, 0, 0xFF, 1, 1, 2});
  Num("physics_particle_group_circle", {15});
  const double b = Num("physics_particle_group_end", {});
  const double na = Num("physics_particle_group_count", {a});
  const double nb = Num("physics_particle_group_count", {b});
  ASSERT_GT(na, 0);
  ASSERT_GT(nb, 0);
  EXPECT_GT(Num("physics_particle_group_get_mass", {b}), 0);
  Num("physics_particle_group_join", {a, a});  // with itself: nothing
  EXPECT_EQ(Num("physics_particle_group_count", {a}), na);
  Num("physics_particle_group_join", {a, b});
  EXPECT_EQ(Num("physics_particle_group_count", {a}), na + nb);
  EXPECT_EQ(Num("physics_particle_group_get_mass", {b}), 0) << "the joined slot is empty";
  EXPECT_EQ(Num("physics_particle_group_get_mass", {-1}), 0);
  EXPECT_EQ(Num("physics_particle_group_count", {b}), 0);
  // The joined range is contiguous and holds the particles of both.
  const PhysicsParticleGroup* g = world_->GetParticleGroup(static_cast<int32_t>(a));
  ASSERT_NE(g, nullptr);
  int32_t ones = 0, twos = 0;
  for (int32_t i = g->First(); i < g->Last(); ++i) {
    ones += Ps().m_categories[static_cast<size_t>(i)] == 1;
    twos += Ps().m_categories[static_cast<size_t>(i)] == 2;
  }
  EXPECT_EQ(ones, na);
  EXPECT_EQ(twos, nb);
  // Deleting: the particles go at the next step, the slot at once; a
  // second delete does nothing.
  Num("physics_particle_group_delete", {a});
  Num("physics_particle_group_delete", {a});
  EXPECT_EQ(Num("physics_particle_get_group_flags", {a}), 0);
  Frames(1);
  EXPECT_EQ(Num("physics_particle_count", {}), 1);
  EXPECT_TRUE(Ps().m_groups.empty()) << "the emptied group went";
  // A group whose particles all go by index is removed at that step, and
  // no slot names it afterwards.
  Num("physics_particle_group_begin", {0, 0, 100, 100, 0, 0, 0, 0, 0xFF, 1, 1, 1});
  const double c = Num("physics_particle_group_end", {});
  const PhysicsParticleGroup* made = world_->GetParticleGroup(static_cast<int32_t>(c));
  ASSERT_NE(made, nullptr);
  for (int32_t i = made->First(); i < made->Last(); ++i) Num("physics_particle_delete", {static_cast<double>(i)});
  Frames(1);
  EXPECT_EQ(world_->GetParticleGroup(static_cast<int32_t>(c)), nullptr);
  EXPECT_EQ(Num("physics_particle_group_get_mass", {c}), 0);
  Num("physics_particle_set_group_flags", {c, 2});
  EXPECT_EQ(Num("physics_particle_get_group_flags", {c}), 0);
}

TEST_F(ParticleBuiltinsTest, ExportLayoutsAndPositions) {
  const int32_t buffer = Buffer_Create(64, BUFFER_KIND_GROW, 4);
  IBuffer* b = Buffer_Get(buffer);
  b->Seek(3);
  for (int k = 0; k < 4; ++k) Make(0, 10 * k, 20, 0xFF, 1, k);
  // End beyond the count: nothing written, the position kept.
  world_->ExportParticleData(b, 0x1F, 2, 5);
  EXPECT_EQ(b->Tell(), 3u);
  EXPECT_EQ(b->UsedSize(), 0u);
  // One particle, every value: 4 + 8 + 8 + 4 + 4 bytes from the aligned
  // start; the position where it was.
  EXPECT_EQ(WithBuffer("physics_particle_get_data_particle", {1, 0, 0x1F}, 1, buffer), -1);
  EXPECT_EQ(b->Tell(), 3u);
  EXPECT_EQ(b->UsedSize(), 4u + 28u) << "an alignment gap of 1, then 28 bytes";
  uint32_t colour = 0;
  std::memcpy(&colour, b->DataPtr() + 4 + 20, 4);
  EXPECT_EQ(colour, 0xFFFF0000u) << "red 255, alpha 255 in the upper bytes";
  float x = 0;
  std::memcpy(&x, b->DataPtr() + 4 + 4, 4);
  EXPECT_FLOAT_EQ(x, 10);
  // Two arguments: nothing is exported.
  const size_t used = b->UsedSize();
  EXPECT_EQ(Num("physics_particle_get_data_particle", {1, static_cast<double>(buffer)}), -1);
  EXPECT_EQ(b->UsedSize(), used);
  // Bad buffers.
  Errors().clear();
  EXPECT_EQ(Num("physics_particle_get_data", {999, 1}), -1);
  EXPECT_EQ(Errors(), std::vector<std::string>{"Illegal Buffer Index"});
  // A fixed buffer too small: the buffer's own rule, no crash.
  const int32_t small = Buffer_Create(6, BUFFER_KIND_FIXED, 1);
  EXPECT_EQ(WithBuffer("physics_particle_get_data", {0, 0x1F}, 0, small), -1);
  EXPECT_EQ(Buffer_Get(small)->Tell(), 0u);
}

TEST_F(ParticleBuiltinsTest, OneParticleExportWithAnIndexOutsideTheParticlesWritesNothing) {
  const int32_t buffer = Buffer_Create(64, BUFFER_KIND_GROW, 1);
  for (int k = 0; k < 4; ++k) Make(0, 10 * k, 20, 0xFF, 1, k);
  for (double index : {-1.0, 4.0, 2147483647.0, -2147483648.0}) {
    EXPECT_EQ(WithBuffer("physics_particle_get_data_particle", {index, 0, 0x1F}, 1, buffer), -1);
    EXPECT_EQ(Buffer_Get(buffer)->UsedSize(), 0u) << index;
  }
}

// The exported bytes in a file, read back with python's struct module.
TEST_F(ParticleBuiltinsTest, TheSavedExportReadsBackInPython) {
  Make(0x8, 10.5, 20.25, 0x00FF00, 0.5, 7);
  Make(0x20, -30, 40, 0x0000FF, 1, -3);
  Ps().m_velocities[0].Set(1.0f, -2.0f);
  const int32_t buffer = Buffer_Create(1, BUFFER_KIND_GROW, 1);
  EXPECT_EQ(WithBuffer("physics_particle_get_data", {0, 0x1F}, 0, buffer), -1);
  // The buffer's used bytes as buffer_save writes them.
  const std::string file = std::string(ENGINE_TEST_DATA_DIR) + "/particle_export_test.bin";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(Buffer_Get(buffer)->DataPtr()),
              static_cast<std::streamsize>(Buffer_Get(buffer)->UsedSize()));
  }
  const std::string command = "/usr/bin/python3 -c \"import struct,sys; d=open(sys.argv[1],'rb').read(); "
                              "print(' '.join('%g' % v for v in struct.unpack('<' + 'IffffIi' * 2, d)))\" '" +
                              file + "'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char line[512] = {};
  ASSERT_NE(std::fgets(line, sizeof line, pipe), nullptr);
  pclose(pipe);
  std::remove(file.c_str());
  // 0x7F00FF00: alpha 127, red 0, green 255, blue 0.
  EXPECT_EQ(std::string(line), "8 10.5 20.25 10 -20 2.13077e+09 7 32 -30 40 0 0 4.2949e+09 -3\n");
}

// NaN and infinite numbers to every particle built-in, 10^7 creations, a
// join with itself, deletions of deleted groups: nothing breaks, the world
// steps on and no particle holds a number that is not finite.
TEST_F(ParticleBuiltinsTest, HostileInput) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  Num("physics_particle_group_begin", {0, 0, 100, 100, 0, 0, 0, 0, 0xFF, 1, 1, 1});
  Num("physics_particle_group_box", {40, 40});
  ASSERT_EQ(Num("physics_particle_group_end", {}), 0);
  Make(0, 300, 300);
  for (bool hook : {false, true}) {
    Engine_Settings().physics_assert_hook = hook;
    for (double bad : {nan, inf, -inf}) {
      for (const auto& row : kParticleRows) {
        if (std::string(row.name).find("get_data") != std::string::npos) continue;
        Call(row.name, std::vector<double>(static_cast<size_t>(std::max(row.count, 12)), bad));
      }
      Num("physics_particle_group_begin", {0, 0, bad, 0, 0, 0, 0, 0, 0, 1, 1, 0});
      Num("physics_particle_group_box", {bad, 10});
      Num("physics_particle_group_end", {});
    }
    Frames(2);
  }
  Engine_Settings().physics_assert_hook = false;
  EXPECT_GT(Num("physics_particle_get_radius", {}), 0);
  EXPECT_GT(Num("physics_particle_get_density", {}), 0);
  // A group too large for the arrays is refused with a line.
  world_test::ConsoleText().clear();
  Num("physics_particle_set_radius", {1});
  Num("physics_particle_group_begin", {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0});
  Num("physics_particle_group_box", {1e6, 1e6});
  EXPECT_EQ(Num("physics_particle_group_end", {}), -1);
  EXPECT_NE(world_test::ConsoleText().find("Physics: a particle group of about"), std::string::npos);
  // Polygons of fewer than 3 usable points make no group.
  Num("physics_particle_group_polygon", {});
  Num("physics_particle_group_add_point", {0, 0});
  Num("physics_particle_group_add_point", {10, 0});
  Num("physics_particle_group_add_point", {20, 0});  // collinear
  EXPECT_EQ(Num("physics_particle_group_end", {}), -1);
  for (int k = 0; k < 100; ++k) Num("physics_particle_group_add_point", {static_cast<double>(k), k * 0.5});
  EXPECT_EQ(world_->m_pendingPoints.size(), 8u) << "the ninth and later points are not taken";
  // Deletion and joins of groups that are gone.
  Num("physics_particle_group_delete", {0});
  Num("physics_particle_group_delete", {0});
  Num("physics_particle_group_join", {0, 0});
  Num("physics_particle_group_join", {0, 55});
  Frames(1);
  for (int32_t i = 0; i < Ps().Count(); ++i) {
    ASSERT_TRUE(std::isfinite(Ps().m_positions[static_cast<size_t>(i)].x)) << i;
    ASSERT_TRUE(std::isfinite(Ps().m_velocities[static_cast<size_t>(i)].y)) << i;
  }
  // 10^7 creations in one frame: the arrays stop at their limit, with one
  // line, and creation gives -1 from then on.
  Num("physics_particle_set_max_count", {0});
  int32_t made = 0;
  int32_t refused = 0;
  for (int32_t k = 0; k < 10000000; ++k) {
    if (world_->CreateParticle(0, static_cast<float>(k % 1000), static_cast<float>(k / 1000), 0, 0, 0xFF, 1, 0) >= 0) {
      ++made;
    } else {
      ++refused;
    }
  }
  EXPECT_EQ(Ps().Count(), PhysicsParticleSystem::kHardLimit);
  EXPECT_GT(refused, 0);
  EXPECT_NE(world_test::ConsoleText().find("Physics: the particle arrays cannot grow beyond"), std::string::npos);
  EXPECT_EQ(Make(0, 1, 1), -1);
  Num("physics_particle_delete_region_box", {500, 5000, 10000, 10000});
  Frames(1);
  EXPECT_EQ(Ps().Count(), 0);
  EXPECT_GE(Make(0, 1, 1), 0) << "room again after the deletion";
  (void)made;
}

}  // namespace

namespace {

// A copied world starts without particles or groups (its settings are the
// source's); a world that goes takes its particles and groups with it.
TEST_F(ParticleBuiltinsTest, ACopyHasNoParticlesAndAWorldTakesItsOwnAlong) {
  Num("physics_particle_group_begin", {0, 0, 100, 100, 0, 0, 0, 0, 0xFF, 1, 1, 1});
  Num("physics_particle_group_box", {30, 30});
  ASSERT_EQ(Num("physics_particle_group_end", {}), 0);
  Make(0, 300, 300);
  auto copy = std::make_unique<CPhysicsWorld>(*world_);
  EXPECT_EQ(copy->Particles().Count(), 0);
  EXPECT_TRUE(copy->m_groupSlots.empty());
  EXPECT_EQ(copy->m_pixelToMetreScale, world_->m_pixelToMetreScale);
  copy->Update(60, false);
  copy.reset();
  EXPECT_GT(Ps().Count(), 1) << "the source keeps its own";
  // The room's world goes with its group and slots (the sanitizer tree
  // reports anything left).
  Physics_DestroyWorld(&room_);
  world_ = Physics_CreateWorld(&room_, 0.1f, 60);
  EXPECT_EQ(Num("physics_particle_count", {}), 0);
  EXPECT_EQ(Num("physics_particle_group_count", {0}), 0);
}

}  // namespace

namespace {

// Finite degrees whose radians overflow (an angle or a spin of 3e38) are
// refused by the group begin like infinite ones, the definition kept: the
// group's particles were placed and moved by not-a-number, which the grid
// then turned into a cell.
TEST_F(ParticleBuiltinsTest, AGroupBeginWhoseRadiansOverflowIsRefused) {
  struct Case {
    const char* what;
    double angle;
    double spin;
  } cases[] = {{"angle", 3e38, 0}, {"angle", -3e38, 0}, {"spin", 0, 3e38}, {"spin", 0, -3e38}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Num("physics_particle_group_begin", {0, 0, 100, 100, 30, 0, 0, 0, 0xFF, 1, 1, 0});
    Num("physics_particle_group_begin", {0, 0, 100, 100, c.angle, 0, 0, c.spin, 0xFF, 1, 1, 0});
    EXPECT_FLOAT_EQ(world_->m_pendingGroup.angle, -30 * 3.1415927f / 180) << "the old definition stays";
    EXPECT_EQ(world_->m_pendingGroup.angularVelocity, 0.0f);
    Num("physics_particle_group_box", {20, 20});
    const double group = Num("physics_particle_group_end", {});
    ASSERT_GE(group, 0);
    Frames(2);
    ASSERT_GT(Ps().Count(), 0);
    for (int32_t i = 0; i < Ps().Count(); ++i) {
      ASSERT_TRUE(std::isfinite(Ps().m_positions[static_cast<size_t>(i)].x)) << i;
      ASSERT_TRUE(std::isfinite(Ps().m_positions[static_cast<size_t>(i)].y)) << i;
      ASSERT_TRUE(std::isfinite(Ps().m_velocities[static_cast<size_t>(i)].x)) << i;
    }
    Num("physics_particle_group_delete", {group});
    Frames(1);
  }
}

// A polygon group whose points lie far out (4e8 pixels, 4e7 m, where a
// float's unit in the last place is 4 m and the lattice step 1.5 m) cannot
// be walked: one step rounds back to where it was. It is refused; the walk
// never ended before. Near the origin the same polygon makes its group.
TEST_F(ParticleBuiltinsTest, AGroupTooFarOutForItsLatticeIsRefused) {
  struct Case {
    double x, y;  // of the polygon's first point, pixels
    bool made;
  } cases[] = {{0, 0, true}, {4e8, 0, false}, {0, 4e8, false}, {-4e8, -4e8, false}, {1e6, 1e6, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
    Num("physics_particle_group_begin", {0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 1, 1, 0});
    Num("physics_particle_group_polygon", {});
    for (const auto& [dx, dy] : {std::pair{0, 0}, std::pair{200, 0}, std::pair{200, 200}, std::pair{0, 200}}) {
      Num("physics_particle_group_add_point", {c.x + dx, c.y + dy});
    }
    const int32_t before = Ps().Count();
    const double group = Num("physics_particle_group_end", {});
    if (c.made) {
      ASSERT_GE(group, 0);
      EXPECT_GT(Ps().Count(), before);
      Num("physics_particle_group_delete", {group});
    } else {
      EXPECT_EQ(group, -1);
      EXPECT_EQ(Ps().Count(), before) << "none of it is made";
    }
    Frames(1);
  }
}

// Particles made with huge velocities (3e38 pixels a second at 1 m a pixel,
// opposite ways, beside a dynamic box) are held to a diameter a step
// before the solvers see them: their sums overflowed between the particles
// and the box took a not-a-number impulse.
TEST_F(ParticleBuiltinsTest, HugeParticleVelocitiesGiveTheBodiesNoNotANumber) {
  world_->m_pixelToMetreScale = 1.0f;
  CInstance* box = Box(0, 0, 0, 1, 1);
  ASSERT_NE(box->m_pPhysicsObject, nullptr);
  for (double v : {3e38, -3e38}) {
    ASSERT_GE(Num("physics_particle_create", {0, v > 0 ? 2.5 : 3.5, 0, v, v / 2, 0xFF, 1, 0}), 0);
  }
  Frames(3);
  const b2Body* body = box->m_pPhysicsObject->m_pBody;
  EXPECT_TRUE(std::isfinite(body->GetLinearVelocity().x) && std::isfinite(body->GetLinearVelocity().y));
  EXPECT_TRUE(std::isfinite(body->GetPosition().x) && std::isfinite(body->GetPosition().y));
  EXPECT_TRUE(std::isfinite(body->GetAngularVelocity()));
  const float limit = Ps().Diameter() * 60.0f;
  for (int32_t i = 0; i < Ps().Count(); ++i) {
    const b2Vec2 v = Ps().m_velocities[static_cast<size_t>(i)];
    ASSERT_TRUE(std::isfinite(v.x) && std::isfinite(v.y)) << i;
    EXPECT_LE(v.Length(), limit * 1.01f) << i;
  }
  Physics_DestroyObject(box);
}


// What the struct's valueOf does (delete the buffer, destroy or clear the
// list, throw to a handler outside) before it gives its number.
std::function<void()> g_particleValueOfAction;
double g_particleValueOfNumber = 0;

void ParticleActingValueOf(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  if (g_particleValueOfAction) g_particleValueOfAction();
  RValue_SetReal(result, g_particleValueOfNumber);
}

RValue ParticleActingStruct(std::function<void()> action, double number) {
  g_particleValueOfAction = std::move(action);
  g_particleValueOfNumber = number;
  return StructWithValueOf(ParticleActingValueOf);
}

// Struct members by name (the struct's valueOf), until the test ends.
struct NamedMembers {
  NamedMembers() { Value_SetNameResolvers(value_test::SlotIdFromName, value_test::FindByName); }
  ~NamedMembers() { Value_SetNameResolvers(nullptr, nullptr); }
};

// The data flags are read before the buffer is looked up: a valueOf that
// deletes it leaves nothing to write into, one that throws stops the call.
TEST_F(ParticleBuiltinsTest, DataFlagsWhoseValueOfDeletesTheBufferAreReadBeforeIt) {
  const NamedMembers names;
  for (int k = 0; k < 4; ++k) Make(0, 10 * k, 20, 0xFF, 1, k);
  struct Case {
    const char* name;
    size_t buffer_at;
    size_t flags_at;
  } cases[] = {
      {"physics_particle_get_data", 0, 1},
      {"physics_particle_get_data_particle", 1, 2},
  };
  for (const Case& c : cases) {
    for (bool throws : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (throws ? " throwing" : " deleting"));
      const int32_t buffer = Buffer_Create(64, BUFFER_KIND_GROW, 1);
      std::vector<RValue> values(c.flags_at + 1);
      for (RValue& v : values) RValue_SetReal(&v, 0);
      values[c.buffer_at] = BufferRef(buffer);
      if (throws) {
        values[c.flags_at] = ParticleActingStruct([] { vm::g_exception_state.handler_found = true; }, 0x1F);
      } else {
        values[c.flags_at] = ParticleActingStruct([buffer] { Buffer_Delete(buffer); }, 0x1F);
      }
      RValue result;
      RValue_SetUndefined(&result);
      BuiltinHandler handler = nullptr;
      ASSERT_TRUE(BuiltinFunction_Get(BuiltinFunction_Find(c.name), nullptr, &handler, nullptr));
      Errors().clear();
      handler(&result, nullptr, nullptr, static_cast<int32_t>(values.size()), values.data());
      g_particleValueOfAction = nullptr;
      Exception_ResetState();
      EXPECT_EQ(result.val, -1);
      if (throws) {
        EXPECT_TRUE(Errors().empty());
        ASSERT_NE(Buffer_Get(buffer), nullptr);
        EXPECT_EQ(Buffer_Get(buffer)->UsedSize(), 0u);
        Buffer_Delete(buffer);
      } else {
        EXPECT_EQ(Errors(), std::vector<std::string>{"Illegal Buffer Index"});
        EXPECT_EQ(Buffer_Get(buffer), nullptr);
      }
    }
  }
}

// A list entry whose valueOf destroys or empties the list: the polygon is not
// read on past it, and no particle goes.
TEST_F(ParticleBuiltinsTest, APolygonEntryWhoseValueOfTakesTheListAwayDeletesNothing) {
  const NamedMembers names;
  struct Case {
    const char* what;
    void (*action)(int32_t list);
    const char* error;  // null: none
  } cases[] = {
      {"destroyed", [](int32_t list) { DS_ListDestroyAt(list); }, "Data structure with index does not exist."},
      {"emptied", [](int32_t list) { DS_GetList(list)->Clear(); }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int32_t i = 0; i < Ps().Count(); ++i) world_->DeleteParticle(i);
    Frames(1);
    Make(0, 100, 100, 0xFF, 1, 1);
    const int32_t list = DS_CreateList();
    for (double v : {0.0, 0.0, 400.0, 0.0, 400.0, 200.0, 0.0, 200.0}) {
      RValue r;
      RValue_SetReal(&r, v);
      if (v == 200.0 && DS_GetList(list)->Count() == 5) {
        r = ParticleActingStruct([action = c.action, list] { action(list); }, v);
      }
      DS_GetList(list)->Add(&r);
      RValue_Free(&r);
    }
    Errors().clear();
    Num("physics_particle_delete_region_poly", {static_cast<double>(list)});
    g_particleValueOfAction = nullptr;
    if (c.error == nullptr) {
      EXPECT_TRUE(Errors().empty());
    } else {
      EXPECT_EQ(Errors(), std::vector<std::string>{c.error});
    }
    Frames(1);
    EXPECT_EQ(Ps().m_categories, std::vector<int32_t>{1});
  }
}

}  // namespace

namespace {

// Particles past 2^30 grid cells from the origin (1e12 pixels with cells
// of 2 m) share the end cells of the grid; the cell of one on the far
// positive side overflowed a signed integer (the float nearest the last
// cell is one past it).
TEST_F(ParticleBuiltinsTest, ParticlesPastTheGridsRangeShareItsEndCells) {
  for (double x : {1e12, -1e12, 3e38, -3e38}) {
    SCOPED_TRACE(x);
    ASSERT_GE(Make(0, x, 0), 0);
    ASSERT_GE(Make(0, x, 1e12), 0);
    ASSERT_GE(Make(0, 0, 0), 0);
    Frames(2);
    EXPECT_EQ(Ps().Count(), 3);
    for (int32_t i = 0; i < Ps().Count(); ++i) {
      ASSERT_TRUE(std::isfinite(Ps().m_positions[static_cast<size_t>(i)].x)) << i;
    }
    Num("physics_particle_delete_region_box", {0, 0, 3.4e38, 3.4e38});
    Frames(1);
    ASSERT_EQ(Ps().Count(), 0);
  }
}

}  // namespace

namespace {

// A rigid group whose statistics overflow (particles of 1e18 m, so that
// their mass times their squared distances passes the float range, or a
// group placed near the float limit, whose centre sum overflows) holds
// still for the step: its turn came out not a number and so did every
// position of it, which the neighbour grid then cast to a cell.
TEST_F(ParticleBuiltinsTest, ARigidGroupWhoseStatisticsOverflowHoldsStill) {
  struct Case {
    const char* what;
    double radius, half, x;  // pixels
  } cases[] = {{"huge particles", 1e19, 4e19, 0}, {"near the limit", 5, 40, 3.3e38}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Num("physics_particle_set_radius", {c.radius});
    ASSERT_FLOAT_EQ(static_cast<float>(Num("physics_particle_get_radius", {})), static_cast<float>(c.radius));
    Num("physics_particle_group_begin", {0, kParticleGroupRigid, c.x, 0, 0, 0, 0, 45, 0xFF, 1, 1, 0});
    Num("physics_particle_group_box", {c.half, c.half});
    const double group = Num("physics_particle_group_end", {});
    ASSERT_GE(group, 0);
    ASSERT_GT(Num("physics_particle_group_count", {group}), 1);
    Frames(3);
    for (int32_t i = 0; i < Ps().Count(); ++i) {
      ASSERT_TRUE(std::isfinite(Ps().m_positions[static_cast<size_t>(i)].x)) << i;
      ASSERT_TRUE(std::isfinite(Ps().m_positions[static_cast<size_t>(i)].y)) << i;
    }
    Num("physics_particle_group_delete", {group});
    Frames(1);
    EXPECT_EQ(Ps().Count(), 0);
  }
}

}  // namespace
