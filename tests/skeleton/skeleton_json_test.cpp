// Skeleton files: the fixture's data, the same data from another writer,
// and a table of broken files.
#include "skeleton_fixtures.h"

#include "skeleton/runtime/skin.h"

namespace skeleton_test {
namespace {

// Feeds skeleton JSON to SkeletonJson and checks what comes out: the fixture field by field, the
// same skeleton from python3, a scaled read, a table of damaged texts, a very large generated file
// and two loaders that need no atlas. The base fixture clears ErrorLog and installs its hook
// before each test, so counts and texts seen here belong to the running test. Attachments point at
// regions inside the atlas, so each test declares the atlas before the data and the data is
// destroyed first.
class SkeletonJsonTest : public SkeletonTest {};

TEST_F(SkeletonJsonTest, ReadsTheFixture) {
  AtlasPtr atlas = fixtureAtlas();
  std::string error;
  DataPtr data = readSkeleton(atlas.get(), fixtureSkeletonText(), &error);
  ASSERT_TRUE(data) << error;
  EXPECT_EQ(data->version, "4.1.24");
  EXPECT_EQ(data->hash, "fixture-1");
  EXPECT_EQ(data->imagesPath, "./images/");
  EXPECT_FLOAT_EQ(data->x, -50);
  EXPECT_FLOAT_EQ(data->height, 200);

  ASSERT_EQ(data->bones.size(), 5u);
  const skel::BoneData& arm = *data->findBone("arm");
  // Bones keep the file's order: root 0, hip 1, arm 2.
  EXPECT_EQ(arm.index, 2);
  // Links are compared as pointers: a parent must be the very BoneData held by this data, not an
  // equal copy.
  EXPECT_EQ(arm.parent, data->findBone("hip"));
  EXPECT_FLOAT_EQ(arm.x, 40);
  EXPECT_FLOAT_EQ(arm.rotation, -90);
  EXPECT_FLOAT_EQ(arm.length, 30);
  EXPECT_FLOAT_EQ(arm.scaleX, 1.5f);
  // The file gives the arm no scaleY, so this checks the default.
  EXPECT_FLOAT_EQ(arm.scaleY, 1);
  EXPECT_FLOAT_EQ(arm.shearY, 10);
  EXPECT_FLOAT_EQ(arm.color.g, 0);
  EXPECT_EQ(data->findBone("hand")->inherit, skel::Inherit::NoScale);
  EXPECT_TRUE(data->findBone("hand")->skinRequired);
  EXPECT_EQ(data->findBone("root")->parent, nullptr);

  ASSERT_EQ(data->slots.size(), 5u);
  const skel::SlotData& armSlot = *data->findSlot("arm");
  EXPECT_EQ(armSlot.boneData, &arm);
  EXPECT_EQ(armSlot.blendMode, skel::BlendMode::Additive);
  EXPECT_EQ(data->findSlot("hand")->blendMode, skel::BlendMode::Screen);
  // The body slot names no blend mode, so Normal is the default being checked.
  EXPECT_EQ(data->findSlot("body")->blendMode, skel::BlendMode::Normal);
  // Colours are hex bytes in the order red, green, blue, alpha, divided by 255. In the arm slot's
  // colour green is 80, which is 128, and alpha is C0, which is 192. The dark colour 102030 has no
  // alpha, and its blue 30 is 48.
  EXPECT_NEAR(armSlot.color.g, 128 / 255.0f, 1e-6);
  EXPECT_NEAR(armSlot.color.a, 192 / 255.0f, 1e-6);
  EXPECT_TRUE(armSlot.hasDarkColor);
  EXPECT_NEAR(armSlot.darkColor.b, 48 / 255.0f, 1e-6);
  EXPECT_FALSE(data->findSlot("body")->hasDarkColor);
  EXPECT_EQ(armSlot.attachmentName, "arm");
  EXPECT_EQ(data->findSlot("nothing"), nullptr);

  const skel::IkConstraintData& ik = *data->findIkConstraint("reach");
  EXPECT_EQ(ik.bones.size(), 2u);
  EXPECT_EQ(ik.target, data->findBone("aim"));
  // "bendPositive": false is stored as a sign, -1, not as a flag.
  EXPECT_EQ(ik.bendDirection, -1);
  EXPECT_FLOAT_EQ(ik.mix, 0.5f);
  EXPECT_EQ(ik.order, 1);
  const skel::TransformConstraintData& follow = *data->findTransformConstraint("follow");
  EXPECT_FLOAT_EQ(follow.offsetRotation, 15);
  EXPECT_FLOAT_EQ(follow.mixRotate, 0);
  EXPECT_FLOAT_EQ(follow.mixY, 0);      // follows mixX
  EXPECT_FLOAT_EQ(follow.mixScaleY, 0);  // follows mixScaleX

  ASSERT_EQ(data->skins.size(), 3u);
  skel::Skin* base = data->findSkin("default");
  ASSERT_EQ(data->defaultSkin, base);
  EXPECT_EQ(data->findSkin("none"), nullptr);
  // A skin finds an attachment by slot index and name together, so the indices are taken from the
  // slots instead of being written as numbers.
  int body = data->findSlot("body")->index, armIndex = armSlot.index;
  // The cast is unchecked and getAttachment gives only the base type. The null check and the
  // type() check come before the fields of the derived type are read.
  auto* region = static_cast<skel::RegionAttachment*>(base->getAttachment(body, "body"));
  ASSERT_TRUE(region);
  EXPECT_EQ(region->type(), skel::AttachmentType::Region);
  EXPECT_EQ(region->region, atlas->findRegion("body"));
  EXPECT_FLOAT_EQ(region->x, 10);
  EXPECT_FLOAT_EQ(region->rotation, -90);
  auto* mesh = static_cast<skel::MeshAttachment*>(base->getAttachment(armIndex, "arm"));
  ASSERT_TRUE(mesh);
  EXPECT_EQ(mesh->type(), skel::AttachmentType::Mesh);
  EXPECT_TRUE(mesh->weighted());
  // Lengths count coordinates, not vertices: 4 vertices of x and y give 8. The hull of 4 vertices
  // below likewise becomes 8.
  EXPECT_EQ(mesh->worldVerticesLength, 8);
  // Each of the 4 vertices stores its bone count and then that many bone indices. With two bones
  // apiece that is 3 entries each, 12 in all.
  EXPECT_EQ(mesh->bones.size(), 12u);
  // The weights lie apart from the bone indices, as x, y and weight for each influence: 4 vertices
  // * 2 bones * 3 values = 24.
  EXPECT_EQ(mesh->vertices.size(), 24u);
  EXPECT_EQ(mesh->triangles.size(), 6u);
  EXPECT_EQ(mesh->hullLength, 8);
  auto* linked = static_cast<skel::MeshAttachment*>(base->getAttachment(armIndex, "arm-linked"));
  ASSERT_TRUE(linked);
  EXPECT_EQ(linked->parentMesh, mesh);
  // A linked mesh has no geometry of its own in the file; it gets its parent's vertices.
  EXPECT_EQ(linked->vertices.size(), mesh->vertices.size());
  EXPECT_EQ(linked->timelineAttachment, linked);  // "timelines": false
  auto* blueArm = static_cast<skel::MeshAttachment*>(data->findSkin("blue")->getAttachment(armIndex, "arm"));
  ASSERT_TRUE(blueArm);
  // The blue skin's "arm" names "arm" of the default skin as its parent. The same name in two
  // skins must not make the mesh its own parent.
  EXPECT_EQ(blueArm->parentMesh, mesh);
  // Without a "timelines" key the link shares its parent's timelines, unlike "arm-linked" above.
  // Only the region differs here.
  EXPECT_EQ(blueArm->timelineAttachment, mesh);
  EXPECT_EQ(blueArm->region, atlas->findRegion("body-blue"));
  int hitbox = data->findSlot("hitbox")->index;
  auto* box = base->getAttachment(hitbox, "hitbox");
  ASSERT_TRUE(box);
  EXPECT_EQ(box->type(), skel::AttachmentType::BoundingBox);
  auto* tip = static_cast<skel::PointAttachment*>(base->getAttachment(hitbox, "tip"));
  ASSERT_TRUE(tip);
  EXPECT_FLOAT_EQ(tip->rotation, 45);
  auto* clip = static_cast<skel::ClippingAttachment*>(base->getAttachment(data->findSlot("clip")->index, "clip"));
  ASSERT_TRUE(clip);
  EXPECT_EQ(clip->type(), skel::AttachmentType::Clipping);
  EXPECT_EQ(clip->endSlot, &armSlot);
  // 3 clipping vertices * 2 coordinates.
  EXPECT_EQ(clip->worldVerticesLength, 6);
  skel::Skin* red = data->findSkin("red");
  EXPECT_EQ(red->bones().size(), 1u);
  EXPECT_EQ(red->getAttachment(body, "body")->name, "body-red");
  EXPECT_EQ(red->getAttachment(body, "body-red"), nullptr);  // keyed by the placeholder name

  ASSERT_EQ(data->events.size(), 2u);
  const skel::EventData& step = *data->findEvent("step");
  EXPECT_EQ(step.intValue, 3);
  EXPECT_FLOAT_EQ(step.floatValue, 0.5f);
  EXPECT_EQ(step.stringValue, "left");
  // The escape for e with an acute accent must arrive as its two UTF-8 bytes, and the escaped
  // quotes and newline as plain characters.
  EXPECT_EQ(data->findEvent("shout")->stringValue, "caf\xc3\xa9 \"hey\"\n");
  EXPECT_EQ(ErrorLog::count, 0);
}

// Needs /usr/bin/python3 and a writable test data directory. A failed run gives an empty text and
// fails the test instead of skipping it. The script and its output take their file names from the
// second argument, so another test using the same name would overwrite them.
TEST_F(SkeletonJsonTest, PythonWrittenFileGivesTheSameData) {
  std::string json = pythonSkeleton(kPythonDescription, "fixture_python");
  ASSERT_FALSE(json.empty()) << "python3 did not write the fixture";
  // Another writer's forms really are in the file.
  EXPECT_NE(json.find("1e-07"), std::string::npos);
  // These checks guard the comparison: if the writer stopped producing exponents, escapes and
  // floats for whole numbers, equal data would no longer show that the reader accepts them.
  EXPECT_NE(json.find("\\u00e9"), std::string::npos);
  EXPECT_NE(json.find("50.0"), std::string::npos);
  AtlasPtr atlas = fixtureAtlas();
  std::string error;
  DataPtr fromPython = readSkeleton(atlas.get(), json, &error);
  ASSERT_TRUE(fromPython) << error;
  DataPtr byHand = readSkeleton(atlas.get(), fixtureSkeletonText());
  ASSERT_TRUE(byHand);
  // Python writes its keys sorted, so both descriptions are sorted by line before comparing. A
  // difference in order alone goes unseen, but a line that is missing, changed or repeated still
  // shows.
  EXPECT_EQ(sortedLines(describe(*fromPython)), sortedLines(describe(*byHand)));
}

TEST_F(SkeletonJsonTest, ScaleAppliesToLengthsAndPositions) {
  AtlasPtr atlas = fixtureAtlas();
  skel::SkeletonJson reader(atlas.get());
  // Set before reading, on a reader made here, because the readSkeleton helper builds its own
  // reader and leaves the scale alone. Distances double (y 50 to 100, length 40 to 80), while a
  // bone's scaleX is a ratio and stays 1.5.
  reader.scale = 2;
  DataPtr data(reader.readSkeletonData(fixtureSkeletonText()));
  ASSERT_TRUE(data) << reader.error();
  EXPECT_FLOAT_EQ(data->findBone("hip")->y, 100);
  EXPECT_FLOAT_EQ(data->findBone("hip")->length, 80);
  EXPECT_FLOAT_EQ(data->findBone("arm")->scaleX, 1.5f);
  // Slot 2 is "hitbox", after body 0 and arm 1. Its first coordinate is -10 in the file, so -20
  // here.
  auto* box = static_cast<skel::VertexAttachment*>(data->defaultSkin->getAttachment(2, "hitbox"));
  EXPECT_FLOAT_EQ(box->vertices[0], -20);
}

// One broken file per row: the fixture with one text replaced (or a whole
// text), and a part of the error text expected.
struct BrokenFile {
  // Shown in the failure trace to tell which row failed.
  const char* name;
  // Must match the fixture's text exactly, spaces included; only the first place it occurs is
  // replaced.
  const char* from;  // null: `to` is the whole file
  // Never null, since the test builds a string from it. An empty text deletes what `from` matched,
  // or stands for an empty file.
  const char* to;
  // Any part of the message will do, so a row can leave out the path or the position.
  const char* error;
};

// Most rows change one thing and keep the rest valid JSON, so the reader gets as far as the rule
// under test. For "bones not an array" the old array moves to a key "x" to keep the brackets
// paired. Positions count from 1: in "trailing text" the object ends at column 32, a space
// follows, and the stray x is column 34. Version "4.10" shows that the minor number is compared
// whole, not by its first digit. Triangle index 4 is the first one past four vertices.
const BrokenFile kBroken[] = {
    {"empty", nullptr, "", "line 1, column 1: the text ends inside a value"},
    {"bad json", nullptr, "{\n\"skeleton\": {\"spine\": \"4.1.0\"},\n  \"bones\": [ {\"name\": \"root\"} \"x\" ]\n}",
     "line 3, column"},
    {"unfinished", nullptr, "{\"skeleton\": {\"spine\": \"4.1.0\"}, \"bones\": [", "the text ends inside a value"},
    {"trailing text", nullptr, "{\"skeleton\": {\"spine\": \"4.1.0\"}} x", "line 1, column 34: text after the end"},
    {"not an object", nullptr, "[1, 2]", "not a JSON object"},
    {"no version", "\"spine\": \"4.1.24\",", "", "skeleton: the file gives no format version"},
    {"version 3", "\"4.1.24\"", "\"3.8.99\"", "format version not read (versions 4.0 and 4.1 are) \"3.8.99\""},
    {"version 4.2", "\"4.1.24\"", "\"4.2.01\"", "format version not read"},
    {"version 4.10", "\"4.1.24\"", "\"4.10\"", "format version not read"},
    {"version a number", "\"4.1.24\"", "4.1", "skeleton.spine: not a string"},
    {"bones not an array", "\"bones\": [", "\"bones\": 3, \"x\": [", "bones: not an array"},
    {"bone without name", "{ \"name\": \"aim\",", "{", "bones[4].name: missing"},
    {"number as text", "\"length\": 40", "\"length\": \"40\"", "bones[1].length: not a number"},
    {"boolean as number", "\"skin\": true", "\"skin\": 1", "bones[3].skin: not true or false"},
    {"unknown parent", "\"parent\": \"root\", \"x\": 60", "\"parent\": \"nobody\", \"x\": 60",
     "bones[4]: unknown parent bone \"nobody\""},
    {"parent later", "\"name\": \"hip\", \"parent\": \"root\"", "\"name\": \"hip\", \"parent\": \"aim\"",
     "bones[1]: parent comes after the bone \"aim\""},
    {"duplicate bone", "\"name\": \"aim\"", "\"name\": \"hip\"", "bones[4]: duplicate bone name \"hip\""},
    {"unknown inherit", "\"noScale\"", "\"noSuchMode\"", "bones[3].transform: unknown inherit mode \"noSuchMode\""},
    {"bad colour", "\"ff0000ff\"", "\"ff00zzff\"", "bones[2].color: not a colour"},
    {"NaN", "\"y\": 50", "\"y\": NaN", "bones[1].y: not a finite number"},
    {"infinity", "\"y\": 50", "\"y\": 1e999", "bones[1].y: not a finite number"},
    {"slot unknown bone", "\"bone\": \"hip\", \"attachment\": \"body\"",
     "\"bone\": \"thigh\", \"attachment\": \"body\"", "slots[0].bone: unknown bone \"thigh\""},
    {"duplicate slot", "{ \"name\": \"hand\", \"bone\"", "{ \"name\": \"body\", \"bone\"",
     "slots[4]: duplicate slot name \"body\""},
    {"unknown blend", "\"screen\"", "\"overlay\"", "slots[4].blend: unknown blend mode"},
    {"duplicate skin", "\"name\": \"blue\"", "\"name\": \"red\"", "skins[2]: duplicate skin name \"red\""},
    {"duplicate attachment", "\"tip\": {", "\"hitbox\": {", "duplicate key \"hitbox\""},
    {"duplicate event", "\"shout\": {", "\"step\": {", "duplicate key \"step\""},
    {"skin unknown slot", "\"hand\": { \"hand\": { \"width\"", "\"foot\": { \"hand\": { \"width\"",
     "skins[1].attachments.foot: unknown slot \"foot\""},
    {"missing region", "\"path\": \"body-blue\", \"width\"", "\"path\": \"body-green\", \"width\"",
     "region not found in atlas: body-green"},
    {"unknown type", "\"type\": \"point\"", "\"type\": \"sphere\"", "unknown attachment type \"sphere\""},
    {"ik target is its bone", "\"target\": \"aim\"", "\"target\": \"arm\"",
     "ik[0]: constraint target depends on its own bones \"arm\""},
    {"ik target below its bones", "\"target\": \"aim\"", "\"target\": \"hand\"", "depends on its own bones"},
    {"transform cycle", "\"bones\": [ \"aim\" ], \"target\": \"root\"", "\"bones\": [ \"root\" ], \"target\": \"aim\"",
     "transform[0]: constraint target depends on its own bones \"aim\""},
    {"ik unknown bone", "[ \"hip\", \"arm\" ]", "[ \"hip\", \"elbow\" ]", "ik[0].bones[1]: unknown bone \"elbow\""},
    {"ik three bones", "[ \"hip\", \"arm\" ]", "[ \"root\", \"hip\", \"arm\" ]", "one or two bones"},
    {"ik bones not a chain", "[ \"hip\", \"arm\" ]", "[ \"hip\", \"aim\" ]", "not a child of the first"},
    {"ik without bones", "[ \"hip\", \"arm\" ]", "[ ]", "ik[0]: constraint has no bones"},
    {"triangle past vertices", "[ 0, 1, 2, 0, 2, 3 ]", "[ 0, 1, 2, 0, 2, 4 ]",
     "skins[0].attachments.arm.arm.triangles: index reaches past the vertices"},
    {"triangle not whole", "[ 0, 1, 2, 0, 2, 3 ]", "[ 0, 1, 2, 0, 2 ]", "not a whole number of triangles"},
    {"triangle index fraction", "[ 0, 1, 2, 0, 2, 3 ]", "[ 0, 1, 2, 0, 2, 2.5 ]", "index reaches past"},
    {"uvs and vertices disagree", "[ 0, 1, 1, 1, 1, 0, 0, 0 ]", "[ 0, 1, 1, 1, 1, 0, 0, 0, 0.5, 0.5 ]",
     "vertices: the vertices do not match the vertex count"},
    {"odd uvs", "[ 0, 1, 1, 1, 1, 0, 0, 0 ]", "[ 0, 1, 1, 1, 1, 0, 0 ]", "uvs: odd number of coordinates"},
    {"weights past the array", "2, 1, 10, -5, 0.25, 2, 0, 5, 0.75 ]", "2, 1, 10, -5, 0.25, 2, 0, 5 ]",
     "weighted vertices run past the array"},
    {"weights name a missing bone", "2, 1, 10, -5, 0.25, 2, 0, 5, 0.75 ]", "2, 1, 10, -5, 0.25, 9, 0, 5, 0.75 ]",
     "weighted vertices name a missing bone"},
    {"weights bad count", "2, 1, 10, -5, 0.25, 2, 0, 5, 0.75 ]", "0, 1, 10, -5, 0.25, 2, 0, 5, 0.75 ]",
     "weighted vertices: bad bone count"},
    {"linked mesh parent missing", "\"parent\": \"arm\", \"path\": \"arm\"", "\"parent\": \"leg\", \"path\": \"arm\"",
     "skins[0].attachments.arm.arm-linked: linked mesh: parent mesh missing \"leg\""},
    {"linked mesh unknown skin", "\"skin\": \"default\"", "\"skin\": \"green\"", "linked mesh: unknown skin \"green\""},
    {"linked mesh cycle", "\"parent\": \"arm\", \"path\": \"arm\"", "\"parent\": \"arm-linked\", \"path\": \"arm\"",
     "linked meshes name each other in a cycle"},
    {"bone listed twice", "[ \"hip\", \"arm\" ]", "[ \"hip\", \"hip\" ]", "ik[0].bones[1]: bone listed twice"},
    {"duplicate constraint", "\"name\": \"follow\"", "\"name\": \"reach\"", "duplicate constraint name \"reach\""},
    {"clipping end missing", "\"end\": \"arm\"", "\"end\": \"leg\"", "attachments.clip.clip.end: unknown slot \"leg\""},
    {"huge vertex count", "\"vertexCount\": 4", "\"vertexCount\": 1000000000", "vertexCount: not an integer in range"},
    {"vertex count off", "\"vertexCount\": 4", "\"vertexCount\": 5", "the vertices do not match the vertex count"},
    {"huge event int", "\"int\": 3", "\"int\": 30000000000", "events.step.int: not an integer in range"},
    {"skins as an object", "\"skins\": [", "\"skins\": { \"default\": {} }, \"x\": [", "format 3 are not read"},
    {"deep nesting", nullptr,
     "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["
     "]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]",
     "nesting too deep"},
};

TEST_F(SkeletonJsonTest, BrokenFilesGiveNullAndTheirError) {
  AtlasPtr atlas = fixtureAtlas();
  std::string base = fixtureSkeletonText();
  for (const BrokenFile& row : kBroken) {
    SCOPED_TRACE(row.name);
    std::string text = row.to;
    if (row.from) {
      size_t at = base.find(row.from);
      // Stops the whole test when a row no longer fits the fixture; replacing at npos would throw.
      ASSERT_NE(at, std::string::npos) << "the fixture lacks: " << row.from;
      // Each row starts from a fresh copy, so the damage of one row never reaches the next.
      text = base;
      text.replace(at, std::strlen(row.from), row.to);
    }
    // Neighbouring rows can expect the same message, so a text left from the row before could hide
    // a hook that was not called.
    ErrorLog::last.clear();
    std::string error;
    DataPtr data = readSkeleton(atlas.get(), text, &error);
    EXPECT_FALSE(data);
    EXPECT_NE(error.find(row.error), std::string::npos) << error;
    // The hook must receive the same full text that the reader's error() returns.
    EXPECT_EQ(ErrorLog::last, error);
  }
}

// No time is measured. Work that grew with the square of these counts would show as a test that
// takes very long to end.
TEST_F(SkeletonJsonTest, LargeFilesReadAndPoseInLinearTime) {
  // A chain of 50,000 bones, a slot with 20,000 attachments and a chain of
  // linked meshes, each linked to the one before.
  constexpr int kBones = 50000, kAttachments = 20000, kLinks = 2000;
  std::string json = R"({"skeleton": {"spine": "4.1.0"}, "bones": [{"name": "b0"})";
  // Each bone names the one before it as parent, which keeps the rule that parents come first and
  // gives a chain as deep as the bone count.
  for (int i = 1; i < kBones; ++i)
    json += ",{\"name\": \"b" + std::to_string(i) + "\", \"parent\": \"b" + std::to_string(i - 1) +
            "\", \"x\": 1, \"rotation\": 0.01}";
  // "b49999" is the last bone and has to follow kBones if that changes. The constraint's target b0
  // is an ancestor of the constrained bone, not one of its descendants, so it is not refused as
  // depending on its own bones.
  json += R"(], "slots": [{"name": "s", "bone": "b49999", "attachment": "a7"}], "ik": [{"name": "ik",
    "bones": ["b49999"], "target": "b0"}], "skins": [{"name": "default", "attachments": {"s": {)";
  for (int i = 0; i < kAttachments; ++i)
    json += (i ? ",\"a" : "\"a") + std::to_string(i) + "\": {\"type\": \"point\"}";
  // Six uv values and six vertex values make three plain vertices without weights.
  json += R"(, "m0": {"type": "mesh", "uvs": [0, 0, 1, 0, 0, 1], "triangles": [0, 1, 2], "vertices": [0, 0, 1, 0, 0, 1]})";
  // m1 links to m0, m2 to m1, up to m1999, so the last mesh gets its geometry only once the whole
  // chain is resolved.
  for (int i = 1; i < kLinks; ++i)
    json += ",\"m" + std::to_string(i) + "\": {\"type\": \"linkedmesh\", \"path\": \"m0\", \"parent\": \"m" +
            std::to_string(i - 1) + "\"}";
  json += "}}}]}";
  // Makes meshes without looking for a region, since no atlas holds "m0". The file's other
  // attachments are points, which need no region, so the atlas loader can make them with a null
  // atlas.
  struct Plain : skel::AttachmentLoader {
    skel::Attachment* createAttachment(skel::Skin*, skel::AttachmentType type, std::string_view name,
                                       std::string_view path) override {
      if (type == skel::AttachmentType::Mesh || type == skel::AttachmentType::LinkedMesh)
        return skel::create<skel::MeshAttachment>(name);
      skel::AtlasAttachmentLoader none(nullptr);
      return none.createAttachment(nullptr, type, name, path);
    }
  } loader;
  skel::SkeletonJson reader(&loader);
  DataPtr data(reader.readSkeletonData(json));
  ASSERT_TRUE(data) << reader.error();
  auto* last = static_cast<skel::MeshAttachment*>(data->defaultSkin->getAttachment(0, "m1999"));
  ASSERT_TRUE(last);
  EXPECT_EQ(last->vertices.size(), 6u);
  // With no "timelines" key in any link, the timeline attachment passes down the chain: it is m0
  // at the start, not the direct parent m1998.
  EXPECT_EQ(last->timelineAttachment, data->defaultSkin->getAttachment(0, "m0"));
  SkeletonPtr skeleton(skel::Skeleton::create(*data));
  skeleton->updateWorldTransform();
  // Every bone once, plus the one IK constraint: 50,001 entries.
  EXPECT_EQ(skeleton->updateList.size(), size_t(kBones) + 1);
  // The slot's setup attachment is looked up by name among the 20,000 points and the meshes.
  EXPECT_EQ(skeleton->findSlot("s")->attachment()->name, "a7");
}

TEST_F(SkeletonJsonTest, AnotherLoaderMakesTheAttachments) {
  // A loader that counts and makes plain attachments without an atlas.
  struct Plain : skel::AttachmentLoader {
    int made = 0;
    skel::Attachment* createAttachment(skel::Skin*, skel::AttachmentType type, std::string_view name,
                                       std::string_view path) override {
      // Counted before the types part ways, so every request is included, whichever branch makes
      // the attachment.
      ++made;
      skel::AtlasAttachmentLoader none(nullptr);
      if (type == skel::AttachmentType::Region) {
        auto* r = skel::create<skel::RegionAttachment>(name);
        // The region attachment keeps the path but gets no atlas region; reading must still
        // succeed.
        r->path.assign(path);
        return r;
      }
      if (type == skel::AttachmentType::Mesh || type == skel::AttachmentType::LinkedMesh)
        return skel::create<skel::MeshAttachment>(name);
      // Bounding boxes, points and clipping polygons come here; none of them needs a region from
      // the null atlas.
      return none.createAttachment(nullptr, type, name, path);
    }
  } loader;
  skel::SkeletonJson reader(&loader);
  DataPtr data(reader.readSkeletonData(fixtureSkeletonText()));
  ASSERT_TRUE(data) << reader.error();
  // Default has 6 (clip, tip, hitbox, arm-linked, arm, body), red 2 (hand, body) and blue 2 (arm,
  // body). Linked meshes are requested from the loader like the others.
  EXPECT_EQ(loader.made, 10);
}

}  // namespace
}  // namespace skeleton_test
