// The part_* and effect_* rows: their order and counts, the handle checks
// and their messages, the setters, and the info structs in both modes.
#include <cstring>
#include <iterator>

#include "particle/particle_fixture.h"
#include "value/script_object.h"

namespace particle_test {
namespace {

using convert_test::Contains;

// A script call made through Call hands back a reference to the result, so its address goes
// straight into RValue_RefIndex. The info tests read the returned structs through Member, with
// Real and String on top of it, and compare them with what the C++ side holds.
class ParticleBuiltinTest : public ParticleTest {
 protected:
  // Keeps only the bare index, without the tag. A test then chooses whether to pass it back as a
  // plain Num or wrapped by Ref with a tag, which is the difference the handle checks turn on.
  int32_t NewType() { return RValue_RefIndex(&Call("part_type_create", {})); }
  int32_t NewSystem() { return RValue_RefIndex(&Call("part_system_create", {})); }
  // The kind is tested before pObj is read, as the value may hold no object. Null therefore means
  // either that s is no struct or that it has no such member, and a test that must tell the two
  // apart checks the kind itself.
  static const RValue* Member(const RValue& s, const char* name) {
    if (RValue_GetKind(s) != VALUE_OBJECT) return nullptr;
    RValue* v = s.pObj->FindSlot(value_test::FindByName(name));
    return v;
  }
  // A missing member fails the test here and still returns a number, so the caller's comparison
  // fails as well instead of reading through null. ASSERT_NE can't be used because it needs a
  // function returning void. The member's kind is not checked: val is read as it stands.
  static double Real(const RValue& s, const char* name) {
    const RValue* v = Member(s, name);
    EXPECT_NE(v, nullptr) << name;
    return v != nullptr ? v->val : -12345;
  }
  static std::string String(const RValue& s, const char* name) {
    const RValue* v = Member(s, name);
    if (v == nullptr || RValue_GetKind(*v) != VALUE_STRING) return "<none>";
    const char* text = RefString_Text(v->pRefString);
    return text != nullptr ? text : "";
  }
};

// Rows are compared by index, so a row inserted, dropped or moved shows up at the first place
// where the names differ, and the message gives that index or name.
TEST_F(ParticleBuiltinTest, TheRowsStandInOrderWithTheirCounts) {
  const struct {
    const char* name;
    // The number of arguments the row declares. It is -1 on two rows, part_system_create and
    // part_system_create_layer, which the tests below call with differing numbers of arguments.
    int32_t count;
  } rows[] = {
      {"part_type_create", 0}, {"part_type_destroy", 1}, {"part_type_exists", 1}, {"part_type_clear", 1},
      {"part_type_shape", 2}, {"part_type_sprite", 5}, {"part_type_subimage", 2}, {"part_type_size", 5},
      {"part_type_size_x", 5}, {"part_type_size_y", 5}, {"part_type_scale", 3}, {"part_type_life", 3},
      {"part_type_step", 3}, {"part_type_death", 3}, {"part_type_speed", 5}, {"part_type_direction", 5},
      {"part_type_orientation", 6}, {"part_type_gravity", 3}, {"part_type_color_mix", 3},
      {"part_type_color_rgb", 7}, {"part_type_color_hsv", 7}, {"part_type_color1", 2}, {"part_type_color2", 3},
      {"part_type_color3", 4}, {"part_type_colour_mix", 3}, {"part_type_colour_rgb", 7},
      {"part_type_colour_hsv", 7}, {"part_type_colour1", 2}, {"part_type_colour2", 3},
      {"part_type_colour3", 4}, {"part_type_alpha1", 2}, {"part_type_alpha2", 3}, {"part_type_alpha3", 4},
      {"part_type_blend", 2}, {"particle_get_info", 1}, {"particle_exists", 1}, {"part_system_create", -1},
      {"part_system_destroy", 1}, {"part_system_exists", 1}, {"part_system_clear", 1},
      {"part_system_draw_order", 2}, {"part_system_depth", 2}, {"part_system_color", 3},
      {"part_system_colour", 3}, {"part_system_position", 3}, {"part_system_angle", 2},
      {"part_system_automatic_update", 2}, {"part_system_automatic_draw", 2}, {"part_system_update", 1},
      {"part_system_drawit", 1}, {"part_system_create_layer", -1}, {"part_system_get_layer", 1},
      {"part_system_layer", 2}, {"part_system_global_space", 2}, {"part_system_get_info", 1},
      {"part_particles_create", 5}, {"part_particles_create_color", 6}, {"part_particles_create_colour", 6},
      {"part_particles_burst", 4}, {"part_particles_clear", 1}, {"part_particles_count", 1},
      {"part_emitter_create", 1}, {"part_emitter_destroy", 2}, {"part_emitter_destroy_all", 1},
      {"part_emitter_enable", 3}, {"part_emitter_exists", 2}, {"part_emitter_clear", 2},
      {"part_emitter_region", 8}, {"part_emitter_burst", 4}, {"part_emitter_stream", 4},
      {"part_emitter_delay", 5}, {"part_emitter_interval", 5}, {"part_emitter_relative", 3},
      {"effect_create_below", 5}, {"effect_create_above", 5}, {"effect_create_layer", 6},
      {"effect_create_depth", 6}, {"effect_clear", 0},
  };
  // Both sizes are asserted before the loop, since it reads rows[i] and asks for row i up to 77. A
  // new built-in needs a new row above and all three numbers raised together.
  ASSERT_EQ(std::size(rows), 78u);
  ASSERT_EQ(BuiltinFunction_Count(), 78);
  for (int32_t i = 0; i < 78; ++i) {
    const char* name = nullptr;
    int32_t count = 0;
    // The handler is not wanted here, so null is passed in its place. A failed lookup ends the
    // test before the name, still null, is compared.
    ASSERT_TRUE(BuiltinFunction_Get(i, &name, nullptr, &count));
    EXPECT_STREQ(name, rows[i].name) << i;
    EXPECT_EQ(count, rows[i].count) << rows[i].name;
  }
  // Each colour name shares its handler with the color spelling.
  BuiltinHandler colour = nullptr, color = nullptr;
  // Find turns the name into a row index and Get fetches only the handler, with null for the name
  // and the count.
  BuiltinFunction_Get(BuiltinFunction_Find("part_type_colour2"), nullptr, &colour, nullptr);
  BuiltinFunction_Get(BuiltinFunction_Find("part_type_color2"), nullptr, &color, nullptr);
  EXPECT_EQ(colour, color);
}

// A reference carries a tag and an index, a plain number only an index. The cases below give first
// a wrong tag, then a right tag or none with an index out of range.
TEST_F(ParticleBuiltinTest, HandlesAreCheckedByTagThenRange) {
  const int32_t type = NewType();
  const int32_t sys = NewSystem();
  EXPECT_TRUE(Contains(Raised("part_system_clear", {Ref(kParticleTypeTag, type)}),
                       "part_system_clear argument 1 incorrect type (particle type) expecting a particle system instance"));
  // A plain 5 has no tag to refuse, so it gets as far as the range check. With one type made, "max
  // is 1" gives the number of types, not the largest index, which is 0.
  EXPECT_TRUE(Contains(Raised("part_type_shape", {Num(5), Num(1)}),
                       "part_type_shape argument 1 invalid reference to (particle type) - requested 5 max is 1"));
  // The first argument is valid here, so the check reaches the sprite. The text is matched only up
  // to "max is", which leaves the number of sprites open.
  EXPECT_TRUE(Contains(Raised("part_type_sprite", {Ref(kParticleTypeTag, type), Num(-1), Num(0), Num(0), Num(0)}),
                       "part_type_sprite argument 2 invalid reference to (sprite) - requested -1 max is"));
  // Only the range goes untested for this argument: 9999 passes as a plain number, while the next
  // check shows that a reference with the wrong tag is still refused.
  EXPECT_EQ(Raised("part_type_step", {Num(type), Num(1), Num(9999)}), "") << "the step type's range is not tested";
  EXPECT_TRUE(Contains(Raised("part_type_step", {Num(type), Num(1), Ref(kParticleSystemTag, 0)}),
                       "part_type_step argument 3 incorrect type (particle system instance) expecting a particle type"));
  EXPECT_EQ(Raised("part_system_position", {Num(sys), Num(3), Num(4)}), "") << "a plain number is accepted";
  EXPECT_EQ(ParticleSystem_Get(sys)->x, 3);
  // The exists-built-ins answer without raising.
  EXPECT_EQ(Call("part_type_exists", {Ref(kParticleSystemTag, 0)}).val, 0);
  EXPECT_EQ(Call("part_system_exists", {Ref(kParticleSystemTag, sys)}).val, 1);
  // Only the kind of the answer is checked: it is a bool value, not a real.
  EXPECT_EQ(RValue_GetKind(Call("particle_exists", {Num(0)})), static_cast<uint32_t>(VALUE_BOOL));
  // Destroying twice raises nothing.
  EXPECT_EQ(Raised("part_system_destroy", {Ref(kParticleSystemTag, sys)}), "");
  EXPECT_EQ(Raised("part_system_destroy", {Ref(kParticleSystemTag, sys)}), "");
  // The time-source unit.
  const int32_t other = NewSystem();
  // A fresh system is needed because sys was destroyed above. With a valid system and emitter, the
  // unit is the argument left to refuse in the loop below.
  const int32_t emitter = RValue_RefIndex(&Call("part_emitter_create", {Num(other)}));
  for (double unit : {2.0, -1.0}) {
    EXPECT_TRUE(Contains(Raised("part_emitter_delay", {Num(other), Num(emitter), Num(1), Num(2), Num(unit)}),
                         "part_emitter_delay invalid argument 5 expecting a time source unit"));
  }
  // The system has one emitter, so index 3 is out of range and the message again names the count,
  // 1. The system in argument 1 is accepted first.
  EXPECT_TRUE(Contains(Raised("part_emitter_clear", {Num(other), Num(3)}),
                       "part_emitter_clear argument 2 invalid reference to (particle emitter) - requested 3 max is 1"));
}

// The values go in through the script rows and are read back from the C++ objects. t and em are
// fetched once and read after later calls, so the setters must write into those same objects.
TEST_F(ParticleBuiltinTest, SettersWriteTheirFields) {
  const int32_t type = NewType();
  const CParticleType* t = ParticleType_Get(type);
  // The row takes the start and the end alpha, and the middle one is worked out: (1 + 0) / 2 =
  // 0.5.
  Call("part_type_alpha2", {Num(type), Num(1), Num(0)});
  EXPECT_EQ(t->alpha2, 0.5f);
  // This fills colour_params with 1 to 6. The two-colour call after it writes 7 and 8 over the
  // first two and changes the mode, so slot 2 still holds the 3 from here.
  Call("part_type_color_rgb", {Num(type), Num(1), Num(2), Num(3), Num(4), Num(5), Num(6)});
  Call("part_type_color2", {Num(type), Num(7), Num(8)});
  EXPECT_EQ(t->colour_mode, COLOUR_MODE_TWO);
  EXPECT_EQ(t->colour_params[1], 8);
  EXPECT_EQ(t->colour_params[2], 3) << "only [0] and [1] replaced";
  Call("part_type_sprite", {Num(type), Num(0), Num(1), Num(0), Num(0)});  // no sprites: raises, writes nothing
  Call("part_type_shape", {Num(type), Num(pt_shape_star)});
  EXPECT_EQ(t->sprite, -1);
  EXPECT_EQ(t->shape, pt_shape_star);
  // A negative number is stored as given, neither clamped to 0 nor made positive.
  Call("part_type_death", {Num(type), Num(-2), Num(type)});
  EXPECT_EQ(t->death_number, -2);

  const int32_t sys = NewSystem();
  const int32_t e = RValue_RefIndex(&Call("part_emitter_create", {Num(sys)}));
  // The four numbers after the emitter are xmin, xmax, ymin and ymax, not a corner with a size:
  // the 2 lands in xmax. The shape and the distribution come last.
  Call("part_emitter_region", {Num(sys), Num(e), Num(1), Num(2), Num(3), Num(4), Num(EMITTER_LINE), Num(DIST_GAUSSIAN)});
  const CParticleEmitter* em = ParticleSystem_GetEmitter(sys, e);
  EXPECT_EQ(em->xmax, 2);
  EXPECT_EQ(em->shape, EMITTER_LINE);
  Call("part_emitter_stream", {Num(sys), Num(e), Num(type), Num(2.9)});
  EXPECT_EQ(em->number, 2) << "truncated toward zero";
  // The negative case tells truncation from rounding down: -1.5 becomes -1, where a floor would
  // give -2.
  Call("part_emitter_stream", {Num(sys), Num(e), Num(type), Num(-1.5)});
  EXPECT_EQ(em->number, -1);
  // em is still read after this call, so the checks rely on the destroyed emitter's object staying
  // in place with enabled still true. Turning it off by its old index must change nothing, and the
  // exists row answers 0 for it.
  Call("part_emitter_destroy", {Num(sys), Num(e)});
  Call("part_emitter_enable", {Num(sys), Num(e), Num(0)});
  EXPECT_TRUE(em->enabled) << "a destroyed emitter is left alone";
  EXPECT_EQ(Call("part_emitter_exists", {Num(sys), Num(e)}).val, 0);
  // These particles are made without naming an emitter, after the only one the script made has
  // been destroyed, and the system's count still includes them.
  Call("part_particles_create", {Num(sys), Num(1), Num(2), Num(type), Num(4)});
  EXPECT_EQ(Call("part_particles_count", {Num(sys)}).val, 4);
}

// The steps build on one another: a system without emitters, then one emitter with a live type,
// then the same emitter naming a dead type, and last an asset beside a system made from it. Moving
// a step changes the counts and indices the later ones expect.
TEST_F(ParticleBuiltinTest, InfoDescribesARunningSystemAndAnAsset) {
  const int32_t sys = NewSystem();
  const RValue& bare = Call("part_system_get_info", {Ref(kParticleSystemTag, sys)});
  EXPECT_EQ(String(bare, "name"), "");
  EXPECT_EQ(Real(bare, "xorigin"), 0);
  ASSERT_NE(Member(bare, "emitters"), nullptr);
  EXPECT_EQ(RValue_GetKind(*Member(bare, "emitters")), static_cast<uint32_t>(VALUE_REAL)) << "the number 0";

  const int32_t type = NewType();
  // The colour is stored as a signed -1 and reported unsigned, so the info below gives 2^32 - 1 =
  // 4294967295 for color1.
  Call("part_type_colour1", {Num(type), Num(-1)});
  // The new emitter's type index is 0, which is the type just made. That is why the struct can
  // describe the type in full although no type was ever set on the emitter.
  Call("part_emitter_create", {Num(sys)});
  const RValue& one = Call("part_system_get_info", {Ref(kParticleSystemTag, sys)});
  const RValue* list = Member(one, "emitters");
  ASSERT_NE(list, nullptr);
  // The same member was a plain number while the system had no emitters and is an array now. A
  // reader of the struct must check the kind before indexing, as is done here.
  ASSERT_EQ(RValue_GetKind(*list), static_cast<uint32_t>(VALUE_ARRAY));
  ASSERT_EQ(Array_Length(list->pRefArray), 1);
  const RValue& e = *Array_ElementAt(list->pRefArray, 0);
  EXPECT_EQ(Real(e, "mode"), -1);
  EXPECT_EQ(Real(e, "delay_unit"), 1);
  EXPECT_EQ(String(e, "name"), "");
  const RValue* pt = Member(e, "parttype");
  ASSERT_NE(pt, nullptr);
  EXPECT_EQ(Real(*pt, "ind"), 0);
  // The life and gravity values were not set by the test, so this and the next line pin the
  // defaults of a new type.
  EXPECT_EQ(Real(*pt, "life_min"), 100);
  EXPECT_EQ(Real(*pt, "grav_dir"), 270);
  EXPECT_EQ(Real(*pt, "color1"), 4294967295.0);

  // An emitter naming no live type: "parttype" holds only its index.
  ParticleSystem_EmitterStream(sys, 0, 42, 1);
  const RValue& missing = Call("part_system_get_info", {Num(sys)});
  // This refers to the array of the newer struct. The test goes on without checking the list
  // again, because the emitter found above is still there.
  const RValue& me = *Array_ElementAt(Member(missing, "emitters")->pRefArray, 0);
  EXPECT_EQ(Real(*Member(me, "parttype"), "ind"), 42);
  // Null here means a struct without that member, since "ind" was just read from the same struct.
  EXPECT_EQ(Member(*Member(me, "parttype"), "life_min"), nullptr);

  // Asset mode: the asset's list in its order; running mode: the system's.
  for (int i = 0; i < 8; ++i) {
    // Each asset emitter carries its own index as its number, so a number read back later tells
    // which asset entry it came from.
    CParticleEmitter asset_emitter;
    asset_emitter.mode = 1;
    asset_emitter.number = static_cast<float>(i);
    asset_emitter.parttype = type;
    ParticleEmitterAsset_Add(asset_emitter);
  }
  CParticleSystemAsset asset;
  // The field is a plain char pointer, hence the cast. It points at a string literal, so nothing
  // may write through it or free it.
  asset.name = const_cast<char*>("ps_fountain");
  asset.xorigin = 7;
  // Three entries, none of them at its own position, so that a list position can't be mistaken for
  // an emitter index.
  asset.emitters = {5, 6, 7};
  const int32_t a = ParticleSystemAsset_Add(asset);
  // The tag chooses the mode: an asset reference describes the asset, and a system reference,
  // further down, the running system.
  const RValue& by_asset = Call("particle_get_info", {Ref(kParticleAssetTag, a)});
  EXPECT_EQ(String(by_asset, "name"), "ps_fountain");
  EXPECT_EQ(Real(by_asset, "xorigin"), 7);
  const RValue* al = Member(by_asset, "emitters");
  ASSERT_EQ(Array_Length(al->pRefArray), 3);
  EXPECT_EQ(Real(*Array_ElementAt(al->pRefArray, 0), "number"), 5);
  const int32_t made = RValue_RefIndex(&Call("part_system_create", {Ref(kParticleAssetTag, a)}));
  const RValue& running = Call("particle_get_info", {Ref(kParticleSystemTag, made)});
  EXPECT_EQ(String(running, "name"), "ps_fountain");
  const RValue* rl = Member(running, "emitters");
  ASSERT_EQ(Array_Length(rl->pRefArray), 3);
  // Emitter k comes from list entry n - 1 - k. With n = 3, emitter 0 takes entry 2, which names
  // asset emitter 7.
  EXPECT_EQ(Real(*Array_ElementAt(rl->pRefArray, 0), "number"), 7) << "system emitters are the list reversed";
  // A type reference fits neither mode, and the message then asks for the resource, not for an
  // instance.
  EXPECT_TRUE(Contains(Raised("particle_get_info", {Ref(kParticleTypeTag, 0)}),
                       "particle_get_info argument 1 incorrect type (particle type) expecting a particle system resource"));
}

TEST_F(ParticleBuiltinTest, SystemsAreMadeOnlyWithRoomLayers) {
  Layer_SetLayersInUse(false);
  // Without room layers there is nowhere to put the system, and the script gets the handle -1.
  EXPECT_EQ(RValue_RefIndex(&Call("part_system_create", {})), -1);
  Layer_SetLayersInUse(true);
  const int32_t sys = NewSystem();
  const double layer = Call("part_system_get_layer", {Num(sys)}).val;
  // Scripts see layer ids as reals, so the id is cast back before the lookup. The system made its
  // own layer in the room: a dynamic one at depth 0.
  const CLayer* l = Layer_FindById(&room_, static_cast<int32_t>(layer));
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->m_depth, 0);
  EXPECT_TRUE(l->m_dynamic);

  Named(50, 300, "Effects");
  // The layer is called "Effects" and is found by "effects", so the lookup ignores case. The
  // second argument, true, makes the system outlive the room, which the destroy_at_room_end check
  // below confirms.
  const int32_t on_layer = RValue_RefIndex(&Call("part_system_create_layer", {Text("effects"), Bool(true)}));
  EXPECT_EQ(Call("part_system_get_layer", {Num(on_layer)}).val, 50);
  EXPECT_FALSE(ParticleSystem_Get(on_layer)->destroy_at_room_end);
  // The system takes over the depth of the named layer, 300, instead of the 0 that a layer of its
  // own would have.
  EXPECT_EQ(ParticleSystem_Get(on_layer)->depth, 300);
  EXPECT_TRUE(Contains(Raised("part_system_create_layer", {Text("nothing")}),
                       "part_system_create_layer invalid argument 1 layer name (nothing) does not exist"));
  // The optional argument is an asset handle, so 3 is looked up as a system resource and refused.
  // Only that part of the message is matched.
  EXPECT_TRUE(Contains(Raised("part_system_create", {Num(3)}), "particle system resource"));
}

}  // namespace
}  // namespace particle_test
