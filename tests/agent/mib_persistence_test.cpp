// The agent's persistence driver: init() loading every context, save_all(),
// the final save of each context, save and load through numbered formats,
// persistence switched off, and the boot counter file.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "mib/mib_group_test_support.h"
#include "support/log_capture.h"
#include "tessal/agent/mib.h"
#include "tessal/snmp/constants.h"

namespace tessal {
namespace {

using testing::file_exists;
using testing::int_leaf;
using testing::int_of;
using testing::ScratchDir;

// The leaf OID is the group OID plus 1.0, so the leaf falls inside the group's subtree.
constexpr const char* kGroupOid = "1.3.6.1.4.1.32473.30";
constexpr const char* kLeafOid = "1.3.6.1.4.1.32473.30.1.0";

// A Mib with the persistent group "testGroup" (one Integer32 leaf) in the
// default context and in "ctx1", holding the values given.
struct Agent {
  // No file is read here. The two values are what a test sees unless init() or load() later
  // replaces them with stored ones, so tests that expect stored values construct with others,
  // mostly 0.
  Agent(const std::string& path, int32_t in_default, int32_t in_ctx1) : mib(OctetStr(path.c_str())) {
    default_leaf = register_group(OctetStr(""), in_default);
    ctx1_leaf = register_group(OctetStr("ctx1"), in_ctx1);
  }

  // Getting the same pointer back from add() shows that the context accepted the group. The group
  // and leaf are not deleted here, and the leaf is handed out as a plain pointer, to be used only
  // while the Mib lives.
  MibLeaf* register_group(const OctetStr& context, int32_t v) {
    auto* group = new MibGroup(Oidx(kGroupOid), OctetStr("testGroup"));
    auto* leaf = static_cast<MibLeaf*>(group->add(int_leaf(kLeafOid, v)));
    EXPECT_EQ(mib.add(context, group), group);
    return leaf;
  }

  Mib mib;
  MibLeaf* default_leaf;
  MibLeaf* ctx1_leaf;
};

TEST(MibPersistence, InitLoadsWhatSaveAllStoredPerContext) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  {
    // The inner block ends this agent before the second one opens the same directory, as a restart
    // would.
    Agent a(dir.prefix(), 11, 21);
    ASSERT_EQ(a.mib.init(), 1);  // nothing stored yet: values stay
    EXPECT_EQ(int_of(a.default_leaf), 11);
    EXPECT_EQ(int_of(a.ctx1_leaf), 21);
    // 12 and 22 differ from the constructor values of both agents, so agent b can show them only
    // if they came from the files.
    a.default_leaf->set_value(12ul);
    a.ctx1_leaf->set_value(22ul);
    a.mib.save_all();
    EXPECT_TRUE(file_exists(dir.file("testGroup.")));  // default context: name ends in the dot
    EXPECT_TRUE(file_exists(dir.file("testGroup.ctx1")));
  }
  Agent b(dir.prefix(), 0, 0);
  ASSERT_EQ(b.mib.init(), 1);
  EXPECT_EQ(int_of(b.default_leaf), 12);
  EXPECT_EQ(int_of(b.ctx1_leaf), 22);
}

TEST(MibPersistence, DestroyingTheMibSavesWhatInitLoaded) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  {
    // There is no save_all() in this block: 5 and 6 are set in memory after init() and reach the
    // files only when the Mib is destroyed at the closing brace.
    Agent a(dir.prefix(), 1, 2);
    ASSERT_EQ(a.mib.init(), 1);
    a.default_leaf->set_value(5ul);
    a.ctx1_leaf->set_value(6ul);
  }
  Agent b(dir.prefix(), 0, 0);
  ASSERT_EQ(b.mib.init(), 1);
  EXPECT_EQ(int_of(b.default_leaf), 5);
  EXPECT_EQ(int_of(b.ctx1_leaf), 6);
}

TEST(MibPersistence, SwitchedOffLoadsAndSavesNothing) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  {
    // Puts 40 and 41 on disk first, so that both an unwanted load (1 becoming 40) and an unwanted
    // save (40 becoming 1) would show up.
    Agent stored(dir.prefix(), 40, 41);
    stored.mib.save_all();
  }
  {
    Agent a(dir.prefix(), 1, 2);
    EXPECT_TRUE(a.mib.is_persistency_activated());
    // A null path is the off switch. The directory given to the constructor is forgotten as well,
    // since the getter then reports the default.
    a.mib.set_persistent_objects_path(nullptr);
    EXPECT_FALSE(a.mib.is_persistency_activated());
    EXPECT_EQ(a.mib.get_persistent_objects_path(), OctetStr("config/"));
    // init() still succeeds and still sets up the thread pool; only the loading of stored values
    // is left out.
    ASSERT_EQ(a.mib.init(), 1);
    EXPECT_NE(a.mib.get_thread_pool(), nullptr);
    EXPECT_EQ(int_of(a.default_leaf), 1);
    EXPECT_EQ(int_of(a.ctx1_leaf), 2);
    a.mib.save_all();
  }
  // Neither save_all nor the destructor wrote: the stored values are intact.
  Agent b(dir.prefix(), 0, 0);
  ASSERT_EQ(b.mib.init(), 1);
  EXPECT_EQ(int_of(b.default_leaf), 40);
  EXPECT_EQ(int_of(b.ctx1_leaf), 41);
}

TEST(MibPersistence, PathCanBeChangedBeforeInit) {
  // The first directory stays empty and the second holds 70 and 71. Reading those two values
  // instead of the 0 from the constructor shows that init() uses the path in force when it is
  // called.
  ScratchDir first, second;
  ASSERT_TRUE(first.ok() && second.ok());
  {
    Agent stored(second.prefix(), 70, 71);
    stored.mib.save_all();
  }
  Agent a(first.prefix(), 0, 0);
  const OctetStr other(second.prefix().c_str());
  a.mib.set_persistent_objects_path(&other);
  EXPECT_EQ(a.mib.get_persistent_objects_path(), other);
  ASSERT_EQ(a.mib.init(), 1);
  EXPECT_EQ(int_of(a.default_leaf), 70);
  EXPECT_EQ(int_of(a.ctx1_leaf), 71);
}

TEST(MibPersistence, SaveAndLoadThroughTheBerFormat) {
  ScratchDir dir, elsewhere;
  ASSERT_TRUE(dir.ok() && elsewhere.ok());
  // init() is not called in this test: save() and load() work on registered groups without it, and
  // take their directory from the argument instead of the Mib's own path.
  Agent a(dir.prefix(), 3, 4);
  const OctetStr path(elsewhere.prefix().c_str());
  EXPECT_EQ(a.mib.save(1, path), 1);
  EXPECT_TRUE(file_exists(elsewhere.file("testGroup.")));
  EXPECT_TRUE(file_exists(elsewhere.file("testGroup.ctx1")));
  EXPECT_FALSE(file_exists(dir.file("testGroup.")));  // only where asked

  // Overwrites the saved values in memory, so that the load has something to restore: the default
  // leaf goes 3, 30 and back to 3.
  a.default_leaf->set_value(30ul);
  a.ctx1_leaf->set_value(40ul);
  EXPECT_EQ(a.mib.load(1, path), 1);
  EXPECT_EQ(int_of(a.default_leaf), 3);
  EXPECT_EQ(int_of(a.ctx1_leaf), 4);

  // No such format: nothing done.
  a.default_leaf->set_value(30ul);
  // The save aims at the directory that is still empty, so a file written by mistake would be
  // seen. The loads aim at the one with stored files, where a mistaken load would turn 30 back
  // into 3.
  EXPECT_EQ(a.mib.save(2, OctetStr(dir.prefix().c_str())), 0);
  EXPECT_EQ(a.mib.load(2, path), 0);
  EXPECT_EQ(a.mib.load(0, path), 0);
  EXPECT_FALSE(file_exists(dir.file("testGroup.")));
  EXPECT_EQ(int_of(a.default_leaf), 30);
}

// A format that fails for the context named "bad" and counts its calls.
class CountingFormat : public MibConfigFormat {
 public:
  int save(MibContext* context, const OctetStr&) override { return record(context); }
  int load(MibContext* context, const OctetStr&) override { return record(context); }
  MibConfigFormat* clone() override { return new CountingFormat(*this); }
  int calls = 0;

 private:
  // Counts before it decides, so a failing context is included in the total. 0 stands for failure
  // and 1 for success, as in the results of Mib::save() and Mib::load().
  int record(MibContext* context) {
    ++calls;
    return context->get_name() == OctetStr("bad") ? 0 : 1;
  }
};

TEST(MibPersistence, OneFailingContextFailsTheWholeRunButAllAreTried) {
  Mib mib(OctetStr("unused/"));
  auto* format = new CountingFormat();
  // A null result means that number 2 was free. The plain pointer is kept to read the counter
  // while the Mib uses the format.
  EXPECT_EQ(mib.add_config_format(2, format), nullptr);
  EXPECT_EQ(mib.save(2, OctetStr("x/")), 1);  // only the default context so far
  EXPECT_EQ(format->calls, 1);

  ASSERT_NE(mib.add_context(OctetStr("bad")), nullptr);
  ASSERT_NE(mib.add_context(OctetStr("good")), nullptr);
  // The default context, "bad" and "good" make three calls. The counter is set back before each
  // run so that save and load are counted apart.
  format->calls = 0;
  EXPECT_EQ(mib.save(2, OctetStr("x/")), 0);
  EXPECT_EQ(format->calls, 3);
  format->calls = 0;
  EXPECT_EQ(mib.load(2, OctetStr("x/")), 0);
  EXPECT_EQ(format->calls, 3);
}

TEST(MibPersistence, ConfigFormatNumbering) {
  testing::LogCapture cap;
  Mib mib;
  ASSERT_NE(dynamic_cast<MibConfigBER*>(mib.get_config_format(1)), nullptr);
  EXPECT_EQ(mib.get_config_format(0), nullptr);
  EXPECT_EQ(mib.get_config_format(2), nullptr);

  auto* third = new CountingFormat();
  EXPECT_EQ(mib.add_config_format(3, third), nullptr);
  EXPECT_EQ(mib.get_config_format(2), nullptr);  // the gap stays empty
  EXPECT_EQ(mib.get_config_format(3), third);
  EXPECT_EQ(mib.get_config_format(4), nullptr);

  // Replacing hands the previous format back to the caller.
  auto* replacement = new CountingFormat();
  // The caller now owns the replaced BER format and has to delete it.
  MibConfigFormat* previous = mib.add_config_format(1, replacement);
  EXPECT_NE(dynamic_cast<MibConfigBER*>(previous), nullptr);
  delete previous;
  EXPECT_EQ(mib.get_config_format(1), replacement);

  // Numbers outside 1 .. kMaxConfigFormats are refused: the format comes back.
  auto* stray = new CountingFormat();
  // A refused format stays with the caller, which is why one object can be offered three times and
  // is deleted here. The last number is the largest 32-bit value, where adding one would wrap to
  // 0. Each refusal logs one message, three in all.
  EXPECT_EQ(mib.add_config_format(0, stray), stray);
  EXPECT_EQ(mib.add_config_format(kMaxConfigFormats + 1, stray), stray);
  EXPECT_EQ(mib.add_config_format(0xFFFFFFFFu, stray), stray);
  delete stray;
  EXPECT_EQ(cap.count("Mib: configuration format number out of range", ERROR_LOG | 1), 3);
  auto* last = new CountingFormat();
  // The upper limit itself is a valid number.
  EXPECT_EQ(mib.add_config_format(kMaxConfigFormats, last), nullptr);
  EXPECT_EQ(mib.get_config_format(kMaxConfigFormats), last);
}

TEST(MibPersistence, BootCounterGrowsAcrossLifetimesInOneDirectory) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  // Engine ids hold zero octets: built from their full length.
  constexpr std::string_view kEngine("\x80\x00\x7e\x99\x04tessal", 11);
  // Five leading octets and the five letters of the name make the length of 10.
  constexpr std::string_view kOther("\x80\x00\x7e\x99\x04other", 10);
  const OctetStr engine(kEngine);
  const OctetStr other_engine(kOther);
  // Acts out one agent start: a new Mib reads the counter, then stores one more. The caller's
  // variable ends up equal to the stored value, and the result of the read is returned.
  const auto start = [&](unsigned int& boots) {
    Mib mib(OctetStr(dir.prefix().c_str()));
    EXPECT_EQ(mib.get_boot_counter_file(), dir.file("snmpv3_boot_counter"));
    const int got = mib.get_boot_counter(engine, boots);
    EXPECT_EQ(mib.set_boot_counter(engine, boots + 1), SNMPv3_USM_OK);
    ++boots;
    return got;
  };
  // 77 must not survive the first start. The failed read sets the variable to 0, so 1 is stored;
  // had it been left alone, the result would be 78.
  unsigned int boots = 77;
  EXPECT_EQ(start(boots), SNMPv3_USM_FILEOPEN_ERROR);  // first start: no file yet
  EXPECT_EQ(boots, 1u);
  EXPECT_TRUE(file_exists(dir.file("snmpv3_boot_counter")));
  EXPECT_EQ(start(boots), SNMPv3_USM_OK);
  EXPECT_EQ(boots, 2u);
  EXPECT_EQ(start(boots), SNMPv3_USM_OK);
  EXPECT_EQ(boots, 3u);

  // A fourth Mib only reads, which shows the 3 stored by the last start without raising it.
  Mib mib(OctetStr(dir.prefix().c_str()));
  unsigned int stored = 0;
  EXPECT_EQ(mib.get_boot_counter(engine, stored), SNMPv3_USM_OK);
  EXPECT_EQ(stored, 3u);
  // An engine missing from the file also resets the output: it held 3 from the read before and is
  // now 0.
  EXPECT_EQ(mib.get_boot_counter(other_engine, stored), SNMPv3_USM_UNKNOWN_ENGINEID);
  EXPECT_EQ(stored, 0u);
}

TEST(MibPersistence, BootCounterWithPersistenceOffUsesTheDefaultPath) {
  Mib mib(OctetStr("somewhere/"));
  // With persistence off the path from the constructor no longer counts, and the file name is
  // built on the default directory.
  mib.set_persistent_objects_path(nullptr);
  EXPECT_EQ(mib.get_boot_counter_file(), "config/snmpv3_boot_counter");
}

}  // namespace
}  // namespace tessal
