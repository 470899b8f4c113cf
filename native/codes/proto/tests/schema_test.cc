// Holds the compiled schema against the hand-written expectation table.
//
// The lite runtime carries no descriptors, so this test reads the descriptor
// sets that protoc wrote beside the generated code, with the full runtime.
// It does not link the generated lite code.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "schema_expectations.h"
#include "test_support/temp_dir.h"

namespace {

namespace pb = google::protobuf;
using proto_test::ExpectedEnum;
using proto_test::ExpectedField;
using proto_test::ExpectedMessage;

// Ties a descriptor set file to the proto package it must declare. Both pointers refer to string
// literals, so nothing here owns memory.
struct PackageFile {
  const char* descriptor_set;
  const char* package;
};

// SetUp loads these in order into files_, and the proto3 test pairs files_[i] with kFiles[i], so
// the two must stay aligned by index. That test also expects exactly two entries.
const PackageFile kFiles[] = {
    {ORBION_PROTO_DESCRIPTOR_DIR "/orbion_data_ob_gs.desc", "orbion_data.ob_gs"},
    {ORBION_PROTO_DESCRIPTOR_DIR "/orbion_data_ob_ui.desc", "orbion_data.ob_ui"},
};

class SchemaTest : public ::testing::Test {
 protected:
  // Runs afresh before each test, since gtest builds a new fixture each time. A failed ASSERT here
  // ends SetUp and gtest then skips the test body, so the tests can rely on files_ being complete.
  void SetUp() override {
    for (const auto& f : kFiles) {
      pb::FileDescriptorSet set;
      ASSERT_TRUE(set.ParseFromString(test_support::ReadFile(f.descriptor_set))) << f.descriptor_set;
      // Only file(0) is built below, so a set that also carried imported files would be read in
      // part.
      ASSERT_EQ(set.file_size(), 1) << f.descriptor_set;
      // BuildFile returns null when the file does not validate, for example when it imports a file
      // the pool does not hold.
      const pb::FileDescriptor* file = pool_.BuildFile(set.file(0));
      ASSERT_NE(file, nullptr) << f.descriptor_set;
      files_.push_back(file);
    }
  }

  // Every message and enum the files declare, nested ones included.
  std::set<std::string> DeclaredMessages() const {
    std::set<std::string> names;
    for (const auto* file : files_) {
      for (int i = 0; i < file->message_type_count(); ++i) AddMessage(file->message_type(i), &names);
    }
    return names;
  }

  // Enums can sit at file level or inside a message at any depth, so the file's own come first and
  // a stack then walks the message tree. The visiting order does not matter, as the set sorts the
  // names.
  std::set<std::string> DeclaredEnums() const {
    std::set<std::string> names;
    for (const auto* file : files_) {
      for (int i = 0; i < file->enum_type_count(); ++i) names.insert(file->enum_type(i)->full_name());
      std::vector<const pb::Descriptor*> stack;
      for (int i = 0; i < file->message_type_count(); ++i) stack.push_back(file->message_type(i));
      while (!stack.empty()) {
        const pb::Descriptor* d = stack.back();
        stack.pop_back();
        for (int i = 0; i < d->enum_type_count(); ++i) names.insert(d->enum_type(i)->full_name());
        for (int i = 0; i < d->nested_type_count(); ++i) stack.push_back(d->nested_type(i));
      }
    }
    return names;
  }

  // Recurses before the siblings are visited; full names are dotted from the package down, so
  // equal short names under different parents stay apart.
  static void AddMessage(const pb::Descriptor* d, std::set<std::string>* names) {
    names->insert(d->full_name());
    for (int i = 0; i < d->nested_type_count(); ++i) AddMessage(d->nested_type(i), names);
  }

  static std::vector<ExpectedMessage> AllExpectedMessages() {
    auto all = proto_test::ExpectedGsMessages();
    for (auto& m : proto_test::ExpectedUiMessages()) all.push_back(std::move(m));
    return all;
  }

  // Owns every descriptor the tests look at; the pointers in files_ are valid only as long as it
  // lives.
  pb::DescriptorPool pool_;
  std::vector<const pb::FileDescriptor*> files_;
};

// Names in `a` that are not in `b`, for readable failures.
std::string Missing(const std::set<std::string>& a, const std::set<std::string>& b) {
  std::string out;
  for (const auto& name : a) {
    // With a = {A, B, C} and b = {B} this builds "A, C"; an empty result means that b covers a.
    if (!b.count(name)) out += (out.empty() ? "" : ", ") + name;
  }
  return out;
}

// For TYPE_INT32 and TYPE_ENUM this gives "int32 or enum".
std::string TypeNames(const std::vector<pb::FieldDescriptor::Type>& types) {
  std::string out;
  for (auto t : types) out += std::string(out.empty() ? "" : " or ") + pb::FieldDescriptor::TypeName(t);
  return out;
}

TEST_F(SchemaTest, BothFilesAreProto3ForTheLiteRuntime) {
  ASSERT_EQ(files_.size(), 2u);
  for (size_t i = 0; i < files_.size(); ++i) {
    SCOPED_TRACE(kFiles[i].package);
    EXPECT_EQ(files_[i]->package(), kFiles[i].package);
    EXPECT_EQ(files_[i]->syntax(), pb::FileDescriptor::SYNTAX_PROTO3);
    EXPECT_EQ(files_[i]->options().optimize_for(), pb::FileOptions::LITE_RUNTIME);
    // Having no imports is also what lets each descriptor set hold a single file.
    EXPECT_EQ(files_[i]->dependency_count(), 0);
    EXPECT_EQ(files_[i]->extension_count(), 0);
  }
}

TEST_F(SchemaTest, EveryMessageHasExactlyItsFields) {
  for (const ExpectedMessage& want : AllExpectedMessages()) {
    SCOPED_TRACE(want.full_name);
    const pb::Descriptor* d = pool_.FindMessageTypeByName(want.full_name);
    // Ends the whole test, as d is used below; later messages then go unchecked in that run.
    ASSERT_NE(d, nullptr) << "message missing";
    // The lookups by number below find missing fields, and this count finds extra ones.
    EXPECT_EQ(d->field_count(), static_cast<int>(want.fields.size()));
    // No oneof, and no proto3 `optional` (which makes a oneof of its own):
    // scalars have no presence.
    EXPECT_EQ(d->oneof_decl_count(), 0);
    EXPECT_EQ(d->extension_range_count(), 0);

    for (const ExpectedField& f : want.fields) {
      SCOPED_TRACE("field " + std::to_string(f.number) + " " + f.name);
      const pb::FieldDescriptor* got = d->FindFieldByNumber(f.number);
      ASSERT_NE(got, nullptr) << "no field with this number";
      EXPECT_EQ(got->name(), f.name);
      // The table may accept several types for one field; any one of them passes.
      EXPECT_TRUE(std::find(f.types.begin(), f.types.end(), got->type()) != f.types.end())
          << "type " << got->type_name() << ", expected " << TypeNames(f.types);
      EXPECT_EQ(got->is_repeated(), f.repeated);
      // Proto3 packs repeated numeric and enum fields by default, so this is true for them without
      // an option in the schema.
      EXPECT_EQ(got->is_packed(), f.packed);
      // A map field reports itself as a repeated message, so the checks above alone would not tell
      // it apart.
      EXPECT_FALSE(got->is_map());
      if (got->type() == pb::FieldDescriptor::TYPE_MESSAGE) {
        EXPECT_EQ(got->message_type()->full_name(), f.type_name);
      } else if (got->type() == pb::FieldDescriptor::TYPE_ENUM) {
        EXPECT_EQ(got->enum_type()->full_name(), f.type_name);
      }
    }
  }
}

TEST_F(SchemaTest, NoMessageBeyondTheTable) {
  std::set<std::string> expected;
  for (const auto& m : AllExpectedMessages()) {
    // insert gives false in second for a name already present.
    EXPECT_TRUE(expected.insert(m.full_name).second) << "listed twice: " << m.full_name;
  }
  const std::set<std::string> declared = DeclaredMessages();
  EXPECT_EQ(Missing(declared, expected), "") << "declared but not in the table";
  EXPECT_EQ(Missing(expected, declared), "") << "in the table but not declared";
}

TEST_F(SchemaTest, EveryEnumHasExactlyItsValues) {
  std::set<std::string> expected;
  for (const ExpectedEnum& want : proto_test::ExpectedEnums()) {
    SCOPED_TRACE(want.full_name);
    expected.insert(want.full_name);
    const pb::EnumDescriptor* e = pool_.FindEnumTypeByName(want.full_name);
    ASSERT_NE(e, nullptr) << "enum missing";
    std::map<int, std::string> got;
    // Keyed by number, so the order of declaration plays no part in the comparison.
    for (int i = 0; i < e->value_count(); ++i) got[e->value(i)->number()] = e->value(i)->name();
    const std::map<int, std::string> values(want.values.begin(), want.values.end());
    EXPECT_EQ(got, values);
    // Open enums need a zero first value.
    EXPECT_EQ(e->value(0)->number(), 0);
  }
  const std::set<std::string> declared = DeclaredEnums();
  // One direction is enough here: the lookup in the loop has already shown that each expected enum
  // is declared.
  EXPECT_EQ(Missing(declared, expected), "") << "declared but not in the table";
}

}  // namespace
