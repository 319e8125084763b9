// The file stream service.
#include "plugins/input_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/unit/test_util.h"

using namespace vsa;

namespace {

// Drives the stream plug-in through its function table, with every pointer passed as an integer.
// Setup has the plug-in fill the table and writes a 1000-byte file of known content. The tests
// then open that file by name, carry the returned handle through reads, seeks and queries, and
// close it. The read position belongs to the open handle, so the order of calls within a test
// matters. One test builds its own file of more than 5 GiB to exercise the two-word offsets.
class InputStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    memset(&table_, 0, sizeof table_);
    ASSERT_EQ(InputStreamPlugin()(0, PM_INIT, reinterpret_cast<intptr_t>(&table_), 0), 32);
    path_ = vsa_test::ScratchPath("stream.bin");
    std::vector<uint8_t> bytes(1000);
    // The value is the offset times 7, cut to a byte, so a read's content shows where it began:
    // offset 9 holds 63, and offset 995 holds 6965 mod 256 = 53. The pattern repeats every 256
    // bytes.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
    ASSERT_TRUE(vsa_test::WriteBytes(path_, bytes));
  }
  intptr_t Open(const char* name, uint32_t type, int32_t* result) {
    TextValue value = {reinterpret_cast<intptr_t>(name), type, 0};
    // A marker, not a handle: if it comes back unchanged, the open wrote nothing to the slot.
    intptr_t handle = 0x1234;
    *result = table_.stream.open(reinterpret_cast<intptr_t>(&handle), reinterpret_cast<intptr_t>(&value));
    return handle;
  }
  PluginTable table_;
  std::string path_;
};

TEST_F(InputStreamTest, OpenAcceptsMultibyteAndUtf8NamesButRefusesUtf16) {
  struct Case {
    uint32_t type;
    bool opens;
  };
  // The name's bytes are the same narrow string in each case and the file exists, so the type
  // alone decides whether the open is refused.
  for (Case c : {Case{TEXT_MBCS, true}, Case{TEXT_UTF8, true}, Case{TEXT_UTF16, false}, Case{0x02, false}}) {
    int32_t result = -1;
    intptr_t handle = Open(path_.c_str(), c.type, &result);
    EXPECT_EQ(result, c.opens ? 1 : 0) << "type " << c.type;
    if (c.opens) {
      // Fatal, so that the marker is never handed to close as if it were a handle.
      ASSERT_NE(handle, 0x1234);
      table_.stream.close(handle);
    } else {
      EXPECT_EQ(handle, 0x1234) << "a refused open leaves the slot alone";
    }
  }
  int32_t result = -1;
  EXPECT_EQ(Open(vsa_test::ScratchPath("missing.bin").c_str(), TEXT_MBCS, &result), 0x1234);
  EXPECT_EQ(result, 0);
}

TEST_F(InputStreamTest, ReadSeekAndQueries) {
  int32_t result = 0;
  intptr_t h = Open(path_.c_str(), TEXT_MBCS, &result);
  ASSERT_EQ(result, 1);

  uint8_t buf[16];
  EXPECT_EQ(table_.stream.read(h, reinterpret_cast<intptr_t>(buf), 10), 10);
  EXPECT_EQ(buf[9], static_cast<uint8_t>(9 * 7));
  EXPECT_EQ(table_.stream.seek(h, 995, 0, 0), 1);
  // Only 1000 - 995 = 5 bytes are left, so a request for 16 returns a short count rather than an
  // error.
  EXPECT_EQ(table_.stream.read(h, reinterpret_cast<intptr_t>(buf), 16), 5);
  EXPECT_EQ(buf[0], static_cast<uint8_t>(995 * 7));
  // Beyond the end: the move succeeds, the read finds nothing.
  EXPECT_EQ(table_.stream.seek(h, 5000, 0, 0), 1);
  EXPECT_EQ(table_.stream.read(h, reinterpret_cast<intptr_t>(buf), 16), 0);

  StreamQuery q;
  // Filled with 0xEE before each query, so a field that reads correctly must have been written by
  // that call.
  memset(&q, 0xEE, sizeof q);
  EXPECT_EQ(table_.stream.query(h, QUERY_SIZE, reinterpret_cast<intptr_t>(&q)), 1);
  EXPECT_EQ(q.what, QUERY_SIZE);
  EXPECT_EQ(q.answer.size, 1000u);

  memset(&q, 0xEE, sizeof q);
  EXPECT_EQ(table_.stream.query(h, QUERY_NAME, reinterpret_cast<intptr_t>(&q)), 1);
  EXPECT_EQ(q.answer.name.type, TEXT_MBCS);
  // The stream reports an empty name through a real pointer, not a null one. This check is fatal
  // because the next line reads the text.
  ASSERT_NE(q.answer.name.text, 0);
  EXPECT_STREQ(TextOf(q.answer.name), "");

  memset(&q, 0xEE, sizeof q);
  EXPECT_EQ(table_.stream.query(h, QUERY_FLAG, reinterpret_cast<intptr_t>(&q)), 1);
  EXPECT_EQ(q.answer.flag, 1u);

  StreamQuery before;
  memset(&q, 0xEE, sizeof q);
  // Keeps the filled state for comparison: an unknown query still stores its number in what and
  // returns 0, but must change nothing after it.
  memcpy(&before, &q, sizeof q);
  EXPECT_EQ(table_.stream.query(h, 5, reinterpret_cast<intptr_t>(&q)), 0);
  EXPECT_EQ(q.what, 5u);
  // The length is everything but what, so this comparison relies on reserved following what
  // directly in the struct.
  EXPECT_EQ(memcmp(&q.reserved, &before.reserved, sizeof q - sizeof q.what), 0) << "only what is set";

  EXPECT_EQ(table_.stream.openRequest(reinterpret_cast<intptr_t>(&q)), 0);
  table_.stream.close(h);
}

// Handle 0 gives 0 from read, seek and query, and close must simply return. The name request also
// passes 0 as its instance, so it needs no open stream.
TEST_F(InputStreamTest, NullHandlesAnswerZero) {
  uint8_t buf[4];
  StreamQuery q;
  EXPECT_EQ(table_.stream.read(0, reinterpret_cast<intptr_t>(buf), 4), 0);
  EXPECT_EQ(table_.stream.seek(0, 0, 0, 0), 0);
  EXPECT_EQ(table_.stream.query(0, QUERY_SIZE, reinterpret_cast<intptr_t>(&q)), 0);
  table_.stream.close(0);
  TextValue name = {0, 0, 0};
  EXPECT_EQ(InputStreamPlugin()(0, PM_GETNAME, reinterpret_cast<intptr_t>(&name), 0), 1);
  EXPECT_STREQ(TextOf(name), "InputStream");
}

}  // namespace

namespace {

// A sparse file of 5 GiB + 1 with a byte at 4 GiB + 7 (a 32-bit offset of 7 would wrap
// there) and one at its end.
TEST_F(InputStreamTest, SizesAndSeeksPastFourGigabytes) {
  const std::string big = vsa_test::ScratchPath("stream-big.bin");
  // wrap is 4294967303, whose low 32 bits are 7; far is 5368709120, whose low 32 bits are
  // 1073741824.
  const uint64_t far = 5ull << 30, wrap = (4ull << 30) + 7;
  FileHandle f = CreateFileForUpdate(big.c_str());
  ASSERT_NE(f, kInvalidFile);
  ASSERT_TRUE(SeekFile(f, wrap) && WriteFile(f, "W", 1) == 1);
  ASSERT_TRUE(SeekFile(f, far) && WriteFile(f, "E", 1) == 1);
  ASSERT_TRUE(CloseFile(f));
  int32_t result = 0;
  intptr_t h = Open(big.c_str(), TEXT_MBCS, &result);
  ASSERT_EQ(result, 1);
  StreamQuery q;
  memset(&q, 0, sizeof q);
  ASSERT_EQ(table_.stream.query(h, QUERY_SIZE, reinterpret_cast<intptr_t>(&q)), 1);
  // The last byte sits at offset far, hence the extra one. A size cut to 32 bits would read
  // 1073741825 instead.
  EXPECT_EQ(q.answer.size, far + 1);
  uint8_t c = 0;
  for (uint64_t at : {wrap, far}) {
    // The offset goes in as low word, then high word: wrap becomes 7 and 1, far becomes 0x40000000
    // and 1. A seek that dropped the high word would land in a hole and read 0.
    ASSERT_EQ(table_.stream.seek(h, static_cast<uint32_t>(at), static_cast<uint32_t>(at >> 32), 0), 1);
    ASSERT_EQ(table_.stream.read(h, reinterpret_cast<intptr_t>(&c), 1), 1);
    EXPECT_EQ(c, at == wrap ? 'W' : 'E');
  }
  // The same low word as wrap with a high word of 0, so the two positions must give different
  // bytes.
  ASSERT_EQ(table_.stream.seek(h, 7, 0, 0), 1);
  ASSERT_EQ(table_.stream.read(h, reinterpret_cast<intptr_t>(&c), 1), 1);
  EXPECT_EQ(c, 0) << "offset 7 itself is a hole";
  table_.stream.close(h);
  // Deleted only after the stream is closed, since Windows may refuse to delete a file that is
  // still open.
  EXPECT_TRUE(DeleteFileAt(big.c_str()));
}

}  // namespace
